#pragma once

#include "modules/MeterState.h"
#include "modules/rumble/MsegData.h"
#include "presets/PresetManager.h"
#include "web/WebBrowserComponent.h"
#include "web/WebControlParameterIndexReceiver.h"
#include "web/WebParameterAttachments.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class GrumboltLiteAudioProcessor;

// Everything of the editor that needs no window: the page's browser with its relays, native
// functions and listeners, the parameter attachments, and the streams the editor timer sends
// (meters, spectrum, scope, envelopes, kick trace). The editor component owns one and lends it
// what only a window can do through the three hooks. Message thread only.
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
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBands = 48;
    static constexpr int maxScopeColumns = 768;

    explicit EditorBridge (GrumboltLiteAudioProcessor& processor);
    ~EditorBridge();

    SinglePageBrowser& getBrowser() { return *browser; }
    int getControlParameterIndex() const { return controlParameterIndexReceiver.getControlParameterIndex(); }

    // The timer's streams, in this order: meter, spectrum, scope, envelopes, kick trace.
    void tick();

    // Sends one envelope's knots as "msegState"; an index outside the envelope list does nothing.
    void pushMsegState (int index);

    tarvo::WebBrowserComponent::Options buildWebOptions();

    // What the window does: pin and resize to the page's size, show a theme change, and hand
    // the keyboard to the page (true) or the host (false). Unset, only the settings file changes.
    std::function<void (int width, int height)> onEditorSize;
    std::function<void (bool white)> onThemeChange;
    std::function<void (bool pageOwnsKeyboard)> onKeyboardOwner;

    int getNumEnvelopes() const { return (int) envelopes.size(); }
    bool isSpectrumStreamOn() const { return spectrumStreamOn; }
    bool isScopeStreamOn() const { return scopeStreamOn; }

private:
    struct MeterCache
    {
        float lane = 0, kick = 0, clip = 0, clipOver = 0, in = 0, kin = 0, kinPk = 0, suggestDb = 0, autoDb = 0;
        int32_t onset = 0;
        bool playing = false;
        bool sent = false;
    };

    void createRelays();
    void createAttachments();
    void emit (const juce::Identifier& eventId, const juce::var& payload);

    void tickMeter();
    void tickSpectrum();
    void tickScope();
    void tickEnvelopes();
    void tickKickTrace();

    // Native functions and listeners
    void setEditorSize (const juce::Array<juce::var>& args);
    void setUiSetting (const juce::Array<juce::var>& args);
    void setScopeView (const juce::var& payload);
    void setFftView (const juce::var& payload);
    void addPresetFunctions (tarvo::WebBrowserComponent::Options& options);
    void addUndoFunctions (tarvo::WebBrowserComponent::Options& options);
    void emitPresetState();
    juce::var savePreset (const juce::Array<juce::var>& args);
    static tarvo::PresetManager::CycleFilter filterFrom (const juce::var& object);

    GrumboltLiteAudioProcessor& processor;
    MeterState& meter;

    std::vector<mseg::Data*> envelopes;
    int32_t lastTraceGeneration = 0;

    MeterCache meterCache;

    std::vector<float> lastBands;
    bool spectrumSilent = false;
    bool spectrumAnalysed = false;
    uint32_t lastAnalysedCount = 0;

    std::vector<float> lastPhases, lastBeats;
    float lastBpm = -1.0f;

    bool scopeStreamOn = false, scopeListenerRegistered = false, scopeEventSent = false, spectrumStreamOn = true;
    int32_t lastScopeCount = 0, scopeBaseCount = 0;
    std::vector<float> scopeColumns;

    std::vector<std::unique_ptr<tarvo::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<tarvo::WebComboBoxRelay>> comboBoxRelays;
    std::vector<std::unique_ptr<tarvo::WebToggleButtonRelay>> toggleRelays;
    tarvo::WebControlParameterIndexReceiver controlParameterIndexReceiver;

    juce::dsp::FFT fft { fftOrder };
    std::vector<float> fftBuffer;
    std::vector<float> window;

    std::unique_ptr<SinglePageBrowser> browser;

    std::vector<std::unique_ptr<tarvo::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<tarvo::WebComboBoxParameterAttachment>> comboBoxAttachments;
    std::vector<std::unique_ptr<tarvo::WebToggleButtonParameterAttachment>> toggleAttachments;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EditorBridge)
    JUCE_DECLARE_NON_COPYABLE (EditorBridge)
};
