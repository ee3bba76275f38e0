/*
 * Builds and tears down the page's side of the editor. It creates one relay per table row bound to
 * a control kind, then the browser, configured with those relays, listeners, native functions and
 * a resource provider, and then one attachment joining each relay to its state parameter. Events
 * to the page go through emit, which does nothing while the browser is null. Preset and undo
 * changes reach the page through callbacks set on the processor and cleared again in the
 * destructor.
 */
#include "EditorBridge.h"

#include "EditorNativeFunctions.h"
#include "EditorPresetCalls.h"
#include "PageResources.h"
#include "params/ParamTable.h"
#include "processor/PluginProcessor.h"

namespace
{
// relayIds already sorts by relay order, so the relays, and the option entries built from them,
// follow the table's relayOrder.
template <typename Relay>
void makeRelays (std::vector<std::unique_ptr<Relay>>& relays, RelayKind kind)
{
    // The page reaches what the table binds to a control; host_bypass and rmb_trim stay with the host.
    for (const auto* id : ParamTable::relayIds (kind))
        relays.push_back (std::make_unique<Relay> (id));
}

template <typename Attachment, typename Relay>
void attach (std::vector<std::unique_ptr<Attachment>>& attachments, std::vector<std::unique_ptr<Relay>>& relays,
             juce::AudioProcessorValueTreeState& state)
{
    // Each relay is matched to its parameter by the name it was created with, which is the table
    // ID. A relay whose ID is not in the state gets no attachment.
    for (auto& relay : relays)
        if (auto* parameter = state.getParameter (relay->getName()))
            attachments.push_back (std::make_unique<Attachment> (*parameter, *relay, nullptr));
}

template <typename T>
void destroyNewestFirst (std::vector<std::unique_ptr<T>>& items)
{
    // Popping from the back destroys the elements in reverse creation order, which clear() does
    // not promise.
    while (! items.empty())
        items.pop_back();
}

// Collects the non-null envelope data of every module, in module order and then by index within
// each module. This order is the envelope list EditorStreams indexes.
std::vector<mseg::Data*> envelopesOf (GrumboltLiteAudioProcessor& processor)
{
    std::vector<mseg::Data*> envelopes;
    for (auto& module : processor.getModules())
        for (int i = 0; i < module->getNumMsegs(); ++i)
            if (auto* data = module->getMsegData (i))
                envelopes.push_back (data);
    return envelopes;
}
} // namespace

//==============================================================================================
bool EditorBridge::SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    // Only the exact resource-root URL may load, so every other navigation the page attempts is
    // refused.
    return newURL == getResourceProviderRoot();
}

//==============================================================================================
EditorBridge::EditorBridge (GrumboltLiteAudioProcessor& p)
    : processor (p),
      streams (p, p.getMeterState(), envelopesOf (p),
               [this] (const juce::Identifier& eventId, const juce::var& payload) { emit (eventId, payload); })
{
    createRelays();
    // buildWebOptions reads the relay vectors, so createRelays must run first. The attachments are
    // created only after the browser exists.
    browser = std::make_unique<SinglePageBrowser> (buildWebOptions());
    createAttachments();

    if (auto* presets = processor.getPresetManager())
        presets->changeCallback = [this] { emitPresetState(); };
    processor.undoStateCallback = [this] (const juce::var& undoState) {
        // The Identifier is static, so it is built once and reused for every undo event.
        static const juce::Identifier eventId ("undoState");
        emit (eventId, undoState);
    };
}

EditorBridge::~EditorBridge()
{
    if (auto* presets = processor.getPresetManager())
        presets->changeCallback = nullptr;
    processor.undoStateCallback = nullptr;

    // Attachments before the browser, the browser before the relays: no relay outlives its
    // parameter listener, and no event reaches a destroyed relay.
    destroyNewestFirst (toggleAttachments);
    destroyNewestFirst (comboBoxAttachments);
    destroyNewestFirst (sliderAttachments);
    // The relays are members declared before the browser, so they are destroyed after this line,
    // during member destruction.
    browser.reset();
}

void EditorBridge::createRelays()
{
    makeRelays (sliderRelays, RelayKind::slider);
    makeRelays (comboBoxRelays, RelayKind::comboBox);
    makeRelays (toggleRelays, RelayKind::toggle);
}

void EditorBridge::createAttachments()
{
    auto& state = processor.getState();
    attach (sliderAttachments, sliderRelays, state);
    attach (comboBoxAttachments, comboBoxRelays, state);
    attach (toggleAttachments, toggleRelays, state);
}

void EditorBridge::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

void EditorBridge::emitPresetState()
{
    // The state object carries the whole list; it is not built for a hidden page.
    auto* presets = processor.getPresetManager();
    // A preset change while the page is hidden is dropped. The page can still fetch the list
    // through getPresetList.
    if (presets == nullptr || browser == nullptr || ! browser->isVisible())
        return;
    static const juce::Identifier eventId ("presetState");
    emit (eventId, presets->getStateForUI());
}

//==============================================================================================
tarvo::WebBrowserComponent::Options EditorBridge::buildWebOptions()
{
    auto options = tarvo::WebBrowserComponent::Options {}.withNativeIntegrationEnabled();

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : comboBoxRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);
    // Each relay adds its own options, and the receiver is what getControlParameterIndex later
    // reads.
    options = options.withOptionsFrom (controlParameterIndexReceiver);

    // msegPull resends every envelope. scopeView and fftView hand the page's payload to the
    // streams as it arrives.
    options = options.withEventListener ("msegPull", [this] (const juce::var&) { streams.pushAllMsegStates(); })
                  .withEventListener ("scopeView", [this] (const juce::var& payload) { streams.setScopeView (payload); })
                  .withEventListener ("fftView", [this] (const juce::var& payload) { streams.setFftView (payload); });

    EditorNativeFunctions::addWindowFunctions (options, *this);
    EditorPresetCalls::add (options, processor);
    EditorNativeFunctions::addKeyboardFunction (options, *this);
    EditorNativeFunctions::addUndoFunctions (options, processor);

    // Every resource request from the page is answered by PageResources::serve.
    return options.withResourceProvider ([] (const juce::String& path) { return PageResources::serve (path); });
}
