#pragma once

#include "WebComboBoxRelay.h"
#include "WebSliderRelay.h"
#include "WebToggleButtonRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarvo
{
// Bind one host parameter to one relay, both ways: changes from the page become host gestures,
// and changes from the host (automation, state loads, other editors) reach the page. Each gives
// the relay its control's properties at once and the parameter's value, and must be destroyed
// before its relay.

class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager = nullptr);
    ~WebSliderParameterAttachment() override;

private:
    void sliderValueChanged (WebSliderRelay&) override;
    void sliderDragStarted (WebSliderRelay&) override;
    void sliderDragEnded (WebSliderRelay&) override;

    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;
    bool dragging = false;
};

class WebComboBoxParameterAttachment : private WebComboBoxRelay::Listener
{
public:
    WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameter, WebComboBoxRelay& relay,
                                    juce::UndoManager* undoManager = nullptr);
    ~WebComboBoxParameterAttachment() override;

private:
    void comboBoxChanged (WebComboBoxRelay&) override;

    juce::RangedAudioParameter& parameter;
    WebComboBoxRelay& relay;
    juce::ParameterAttachment attachment;
    int numChoices = 1;
};

class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameter, WebToggleButtonRelay& relay,
                                        juce::UndoManager* undoManager = nullptr);
    ~WebToggleButtonParameterAttachment() override;

private:
    void toggleStateChanged (WebToggleButtonRelay&) override;

    juce::RangedAudioParameter& parameter;
    WebToggleButtonRelay& relay;
    juce::ParameterAttachment attachment;
};
} // namespace tarvo
