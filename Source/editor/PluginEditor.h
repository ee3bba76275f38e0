#pragma once

#include "EditorBridge.h"
#include "EditorSizeKeeper.h"
#include "web/WebViewBackdrop.h"

#include <juce_audio_processors/juce_audio_processors.h>

class GrumboltLiteAudioProcessor;

// The plug-in's window: one web browser filling it, showing the plug-in's own page. The page
// owns the size (hosts are told the editor cannot be resized, and a host's resize is undone);
// the timer streams the live data and keeps retrying the platform glue (background tint,
// keyboard owner) until it works.
class GrumboltLiteAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    static constexpr int defaultWidth = 984, defaultHeight = 554;
    static constexpr int timerPeriodMs = 33;
    static constexpr juce::uint32 whiteBackground = tarvo::whiteThemeBackground;
    static constexpr float problemFontHeight = 16.0f;
    static constexpr int problemMargin = 24, problemMaxLines = 8;

    explicit GrumboltLiteAudioProcessorEditor (GrumboltLiteAudioProcessor& processor);
    ~GrumboltLiteAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    int getControlParameterIndex (juce::Component& component) override;

    EditorBridge& getBridge() { return *bridge; }
    bool isWhiteTheme() const { return whiteTheme; }
    const juce::String& getShownProblem() const { return shownProblem; }

    // Public so tests can tick it without a message loop.
    void timerCallback() override;

private:
    std::optional<juce::Rectangle<int>> hostArea() const;
    void applyTheme (bool white);
    void requestKeyboardOwner (bool pageOwns);
    void tryKeyboardOwner();

    EditorSizeKeeper sizeKeeper { *this, [this] { return hostArea(); } };

    bool backgroundTinted = false;
    bool keyboardOwnerWanted = false;
    bool keyboardOwnerPending = false;
    bool keyboardCallInProgress = false;
    bool whiteTheme = false;
    juce::String shownProblem; // why the page cannot be shown, as last painted

    std::unique_ptr<EditorBridge> bridge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrumboltLiteAudioProcessorEditor)
};
