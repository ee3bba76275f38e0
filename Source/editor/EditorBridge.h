#pragma once

#include "EditorStreams.h"
#include "web/WebBrowserComponent.h"
#include "web/WebControlParameterIndexReceiver.h"
#include "web/WebParameterAttachments.h"

#include <functional>
#include <memory>
#include <vector>

class GrumboltLiteAudioProcessor;

// Everything of the editor that needs no window: the page's browser with its relays, native
// functions and listeners, the parameter attachments, and the streams the editor timer sends
// (EditorStreams). The editor component owns one and lends it what only a window can do through
// the three hooks. Message thread only.
class EditorBridge
{
public:
    // Shows the plug-in's own page and nothing else: every other navigation is refused.
    class SinglePageBrowser : public tarvo::WebBrowserComponent
    {
    public:
        using tarvo::WebBrowserComponent::WebBrowserComponent;
        bool pageAboutToLoad (const juce::String& newURL) override;
    };

    static constexpr int minEditorSize = 320, maxEditorSize = 2400;
    static constexpr int numBands = EditorStreams::numBands;
    static constexpr int maxScopeColumns = EditorStreams::maxScopeColumns;

    explicit EditorBridge (GrumboltLiteAudioProcessor& processor);
    ~EditorBridge();

    SinglePageBrowser& getBrowser() { return *browser; }
    int getControlParameterIndex() const { return controlParameterIndexReceiver.getControlParameterIndex(); }

    // The timer's streams, in this order: meter, spectrum, scope, envelopes, kick trace.
    void tick() { streams.tick(); }

    // Sends one envelope's knots as "msegState"; an index outside the envelope list does nothing.
    void pushMsegState (int index) { streams.pushMsegState (index); }

    tarvo::WebBrowserComponent::Options buildWebOptions();

    // What the window does: pin and resize to the page's size, show a theme change, and hand
    // the keyboard to the page (true) or the host (false). Unset, only the settings file changes.
    std::function<void (int width, int height)> onEditorSize;
    std::function<void (bool white)> onThemeChange;
    std::function<void (bool pageOwnsKeyboard)> onKeyboardOwner;

    int getNumEnvelopes() const { return streams.getNumEnvelopes(); }
    bool isSpectrumStreamOn() const { return streams.isSpectrumStreamOn(); }
    bool isScopeStreamOn() const { return streams.isScopeStreamOn(); }

private:
    void createRelays();
    void createAttachments();
    void emit (const juce::Identifier& eventId, const juce::var& payload);
    void emitPresetState();

    GrumboltLiteAudioProcessor& processor;
    EditorStreams streams;

    std::vector<std::unique_ptr<tarvo::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<tarvo::WebComboBoxRelay>> comboBoxRelays;
    std::vector<std::unique_ptr<tarvo::WebToggleButtonRelay>> toggleRelays;
    tarvo::WebControlParameterIndexReceiver controlParameterIndexReceiver;

    std::unique_ptr<SinglePageBrowser> browser;

    std::vector<std::unique_ptr<tarvo::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<tarvo::WebComboBoxParameterAttachment>> comboBoxAttachments;
    std::vector<std::unique_ptr<tarvo::WebToggleButtonParameterAttachment>> toggleAttachments;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EditorBridge)
    JUCE_DECLARE_NON_COPYABLE (EditorBridge)
};
