/*
 * Hosts the page in a web browser that fills the window, loading the resource-provider root. Page
 * requests for size, theme and keyboard ownership reach the editor through bridge callbacks. A 33
 * ms timer repaints when the browser reports a new problem and retries background tinting and
 * keyboard hand-over until the platform calls succeed. It also ticks the size keeper and the
 * bridge. The remembered size is read from the UI settings and clamped before it is pinned.
 */
#include "PluginEditor.h"

#include "UiSettings.h"
#include "processor/PluginProcessor.h"
#include "web/WebViewBackdrop.h"

GrumboltLiteAudioProcessorEditor::GrumboltLiteAudioProcessorEditor (GrumboltLiteAudioProcessor& p)
    : AudioProcessorEditor (p)
{
    bridge = std::make_unique<EditorBridge> (p);
    // The callbacks capture this, so the bridge must not outlive the editor; the destructor resets
    // it explicitly after stopping the timer.
    bridge->onEditorSize = [this] (int width, int height) { sizeKeeper.pin (width, height); };
    bridge->onThemeChange = [this] (bool white) { applyTheme (white); };
    bridge->onKeyboardOwner = [this] (bool pageOwns) { requestKeyboardOwner (pageOwns); };

    auto& browser = bridge->getBrowser();
    addAndMakeVisible (browser);
    browser.goToURL (tarvo::WebBrowserComponent::getResourceProviderRoot());

    // Not resizable: hosts that see a resizable view let the user drag its window to any size
    // and hand that on without asking the constrainer.
    setConstrainer (&sizeKeeper.getConstrainer());
    setResizable (false, false);
    setOpaque (true);

    const auto settings = UiSettings::loadUiSettings();
    whiteTheme = settings.getProperty ("theme", "dark").toString() == "white";
    // A stored NaN or infinity becomes the fallback, then the value is clamped into EditorBridge's
    // min..max range and truncated to int.
    const auto sizeSetting = [&settings] (const char* key, int fallback) {
        const auto d = (double) settings.getProperty (key, fallback);
        return (int) juce::jlimit ((double) EditorBridge::minEditorSize, (double) EditorBridge::maxEditorSize,
                                   std::isfinite (d) ? d : (double) fallback);
    };
    sizeKeeper.pin (sizeSetting ("editorW", defaultWidth), sizeSetting ("editorH", defaultHeight));

    startTimer (timerPeriodMs);
}

GrumboltLiteAudioProcessorEditor::~GrumboltLiteAudioProcessorEditor()
{
    // The timer stops first because timerCallback dereferences bridge without a null check.
    stopTimer();
    bridge.reset();
}

void GrumboltLiteAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (whiteTheme ? juce::Colour (whiteBackground) : juce::Colours::black);

    // The web view covers all of this unless it cannot show the page; then say why.
    if (shownProblem.isEmpty())
        return;
    g.setColour (whiteTheme ? juce::Colours::black : juce::Colours::white);
    g.setFont (juce::Font (problemFontHeight));
    g.drawFittedText ("The page could not be shown: " + shownProblem + ".\nClose and open the editor again to retry.",
                      getLocalBounds().reduced (problemMargin), juce::Justification::centred, problemMaxLines);
}

void GrumboltLiteAudioProcessorEditor::resized()
{
    // bridge is null once the destructor has reset it, so a late resize only updates the size
    // keeper.
    if (bridge != nullptr)
        bridge->getBrowser().setBounds (getLocalBounds());
    sizeKeeper.editorResized();
}

int GrumboltLiteAudioProcessorEditor::getControlParameterIndex (juce::Component&)
{
    return bridge != nullptr ? bridge->getControlParameterIndex() : -1;
}

void GrumboltLiteAudioProcessorEditor::timerCallback()
{
    // Only a change of the problem text repaints; an empty text means the web view covers
    // everything.
    if (const auto problem = bridge->getBrowser().getWebViewProblem(); problem != shownProblem)
    {
        shownProblem = problem;
        repaint();
    }

    // There is no peer until the window is on screen, so tinting is retried each tick until it
    // succeeds once.
    if (! backgroundTinted)
        if (auto* peer = getPeer())
            backgroundTinted = tarvo::tintWebViewBackground (peer->getNativeHandle(), whiteTheme);

    if (keyboardOwnerPending)
        tryKeyboardOwner();

    sizeKeeper.tick();

    bridge->tick();
}

std::optional<juce::Rectangle<int>> GrumboltLiteAudioProcessorEditor::hostArea() const
{
    auto* outer = getParentComponent();
    auto* peer = outer != nullptr ? outer->getPeer() : nullptr;
    int width = 0, height = 0;
    // The host area is measured on the parent's native window, in physical pixels.
    if (peer == nullptr || ! tarvo::getHostAreaSize (peer->getNativeHandle(), width, height))
        return std::nullopt;
    // Converted to logical pixels: a 1968 x 1108 area at scale 2 gives 984 x 554.
    const auto scale = peer->getPlatformScaleFactor();
    return juce::Rectangle<int> (juce::roundToInt (width / scale), juce::roundToInt (height / scale));
}

void GrumboltLiteAudioProcessorEditor::applyTheme (bool white)
{
    whiteTheme = white;
    repaint();
    if (auto* peer = getPeer())
        tarvo::tintWebViewBackground (peer->getNativeHandle(), whiteTheme);
}

void GrumboltLiteAudioProcessorEditor::requestKeyboardOwner (bool pageOwns)
{
    keyboardOwnerWanted = pageOwns;
    keyboardOwnerPending = true;
    tryKeyboardOwner();
}

void GrumboltLiteAudioProcessorEditor::tryKeyboardOwner()
{
    // Focus callbacks can come back here while a call is under way.
    auto* peer = getPeer();
    // A re-entrant call or a missing peer returns early with keyboardOwnerPending still true, so
    // the timer tries again.
    if (keyboardCallInProgress || peer == nullptr)
        return;

    const bool wasInProgress = keyboardCallInProgress;
    keyboardCallInProgress = true;
    // When the host should own the keyboard, the browser gives up focus before ownership is handed
    // over.
    if (! keyboardOwnerWanted)
        bridge->getBrowser().giveAwayKeyboardFocus();
    // A failed platform call leaves the request pending for the next tick.
    keyboardOwnerPending = ! tarvo::setWebViewKeyboardOwner (peer->getNativeHandle(), keyboardOwnerWanted);
    keyboardCallInProgress = wasInProgress;
}
