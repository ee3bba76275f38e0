/*
 * Connects host parameters to page relays in both directions, with one attachment type each for
 * sliders, combo boxes and toggles. Each constructor first publishes what the page needs to draw
 * the control (name, index, range or choices) as relay properties. It then registers itself as the
 * relay's listener and calls sendInitialUpdate, so the relay starts with the parameter's current
 * value. Parameter changes reach the relay through the callback given to the attachment member;
 * the combo box and toggle convert that value with convertTo0to1, while the slider passes it on
 * unchanged. Page changes come back through the listener methods, and each destructor unregisters
 * its attachment.
 */
#include "WebParameterAttachments.h"

namespace tarvo
{
namespace
{
// Longest text asked of the parameter, both for its name and for each step's text.
constexpr int maxNameLength = 100;

// An AudioParameterChoice gives its own list; any other parameter gives one text per step, asked
// for at evenly spaced normalised values.
juce::StringArray choicesOf (juce::RangedAudioParameter& parameter)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        return choice->choices;

    juce::StringArray texts;
    // At least two entries, so steps - 1 is never 0; a parameter reporting 0 or 1 steps gets texts
    // for 0.0 and 1.0. With 5 steps the values are 0, 0.25, 0.5, 0.75 and 1.
    const int steps = juce::jmax (2, parameter.getNumSteps());
    for (int i = 0; i < steps; ++i)
        texts.add (parameter.getText ((float) i / (float) (steps - 1), maxNameLength));
    return texts;
}
} // namespace

//==============================================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& r,
                                                            juce::UndoManager* undoManager)
    : relay (r), attachment (
                     parameter, [this] (float v) { relay.setValue (v); }, undoManager)
{
    // The range, labels and step details are sent once, so the page can map and label its slider
    // itself.
    const auto& range = parameter.getNormalisableRange();
    juce::NamedValueSet properties;
    properties.set ("start", range.start);
    properties.set ("end", range.end);
    properties.set ("skew", range.skew);
    properties.set ("name", parameter.getName (maxNameLength));
    properties.set ("label", parameter.getLabel());
    properties.set ("numSteps", parameter.getNumSteps());
    properties.set ("interval", range.interval);
    properties.set ("parameterIndex", parameter.getParameterIndex());
    relay.setProperties (properties);

    // Once registered, this object hears page changes; sendInitialUpdate then hands the relay the
    // parameter's current value through the callback above.
    relay.addListener (this);
    attachment.sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    // A drag still open when the attachment is destroyed gets its gesture closed, so a begin never
    // lacks an end.
    relay.removeListener (this);
    if (dragging)
        attachment.endGesture();
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay&)
{
    // Inside a drag, each change joins the open gesture; outside one, each change is a complete
    // gesture of its own.
    if (dragging)
        attachment.setValueAsPartOfGesture (relay.getValue());
    else
        attachment.setValueAsCompleteGesture (relay.getValue());
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay&)
{
    // A repeated drag start is ignored, so beginGesture runs once per drag; sliderDragEnded
    // likewise ignores an end with no start.
    if (dragging)
        return;
    dragging = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay&)
{
    if (! dragging)
        return;
    dragging = false;
    attachment.endGesture();
}

//==============================================================================================
WebComboBoxParameterAttachment::WebComboBoxParameterAttachment (juce::RangedAudioParameter& p, WebComboBoxRelay& r,
                                                                juce::UndoManager* undoManager)
    : parameter (p), relay (r),
      attachment (
          p, [this] (float v) { relay.setValue (parameter.convertTo0to1 (v)); }, undoManager)
{
    const auto choices = choicesOf (parameter);
    // Fixed here and used by comboBoxChanged to turn the page's normalised value into an index.
    numChoices = choices.size();

    juce::NamedValueSet properties;
    properties.set ("name", parameter.getName (maxNameLength));
    properties.set ("parameterIndex", parameter.getParameterIndex());
    properties.set ("choices", juce::var (choices));
    relay.setProperties (properties);

    relay.addListener (this);
    attachment.sendInitialUpdate();
}

WebComboBoxParameterAttachment::~WebComboBoxParameterAttachment() { relay.removeListener (this); }

void WebComboBoxParameterAttachment::comboBoxChanged (WebComboBoxRelay&)
{
    // The page's value is index / (choices - 1); the nearest index wins.
    const int last = juce::jmax (1, numChoices - 1);
    // With 3 choices, last is 2; a page value of 0.7 gives 1.4, rounded to index 1 and sent as
    // 0.5. With 0 or 1 choices, last is 1, so values snap to 0 or 1.
    const int index = juce::roundToInt (relay.getValue() * (float) last);
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 ((float) index / (float) last));
}

//==============================================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& p,
                                                                        WebToggleButtonRelay& r,
                                                                        juce::UndoManager* undoManager)
    : parameter (p), relay (r),
      attachment (
          p, [this] (float v) { relay.setToggleState (parameter.convertTo0to1 (v) >= 0.5f); }, undoManager)
{
    // The toggle needs only a name and an index; the callback above counts it as on when the
    // normalised value is 0.5 or more.
    juce::NamedValueSet properties;
    properties.set ("name", parameter.getName (maxNameLength));
    properties.set ("parameterIndex", parameter.getParameterIndex());
    relay.setProperties (properties);

    relay.addListener (this);
    attachment.sendInitialUpdate();
}

// Unregistering stops the relay from calling into this object after it is gone.
WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment() { relay.removeListener (this); }

void WebToggleButtonParameterAttachment::toggleStateChanged (WebToggleButtonRelay&)
{
    // On sets the top of the normalised range and off the bottom, each as one complete gesture.
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (relay.getToggleState() ? 1.0f : 0.0f));
}
} // namespace tarvo
