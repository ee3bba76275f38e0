/*
 * Hosts the web page in the plug-in window and carries out what the page asks of the window. The
 * constructor creates an EditorBridge, wires its three hooks to pinSize, applyTheme and
 * requestKeyboardOwner, adds the bridge's browser and points it at the resource root. It then
 * restores the theme and size from the stored UI settings. A repeating timer checks the browser
 * for a display problem, tints the native web view once a window peer exists, retries a pending
 * keyboard hand-off and lets the bridge send its streams. The destructor stops the timer before
 * releasing the bridge, because timerCallback uses the bridge without checking it.
 */
#include "PluginEditor.h"

#include "PluginProcessor.h"
#include "UiSettings.h"
#include "web/WebViewBackdrop.h"

GrumboltLiteAudioProcessorEditor::GrumboltLiteAudioProcessorEditor (GrumboltLiteAudioProcessor& p)
    : AudioProcessorEditor (p), audioProcessor (p)
{
    bridge = std::make_unique<EditorBridge> (p);
    bridge->onEditorSize = [this] (int width, int height) { pinSize (width, height); };
    bridge->onThemeChange = [this] (bool white) { applyTheme (white); };
    bridge->onKeyboardOwner = [this] (bool pageOwns) { requestKeyboardOwner (pageOwns); };

    auto& browser = bridge->getBrowser();
    addAndMakeVisible (browser);
    browser.goToURL (tarvo::WebBrowserComponent::getResourceProviderRoot());

    setConstrainer (&constrainer);
    // The host may resize the window, but the constrainer that pinSize sets holds it to the page's
    // chosen size.
    setResizable (true, false);
    setOpaque (true);

    const auto settings = UiSettings::loadUiSettings();
    // Any theme value other than exactly "white", including a missing one, gives the dark
    // background.
    whiteTheme = settings.getProperty ("theme", "dark").toString() == "white";
    // A stored value that is not finite falls back to the default, and the result is clamped to
    // 320..2400. For example, an editorW of 5000 gives 2400, and NaN gives defaultWidth.
    const auto sizeSetting = [&settings] (const char* key, int fallback) {
        const auto d = (double) settings.getProperty (key, fallback);
        return (int) juce::jlimit ((double) EditorBridge::minEditorSize, (double) EditorBridge::maxEditorSize,
                                   std::isfinite (d) ? d : (double) fallback);
    };
    pinSize (sizeSetting ("editorW", defaultWidth), sizeSetting ("editorH", defaultHeight));

    startTimer (timerPeriodMs);
}

GrumboltLiteAudioProcessorEditor::~GrumboltLiteAudioProcessorEditor()
{
    stopTimer();
    // The bridge is released explicitly once the timer has stopped, so no tick reaches a bridge
    // that is being destroyed.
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
    if (bridge != nullptr)
        bridge->getBrowser().setBounds (getLocalBounds());
}

int GrumboltLiteAudioProcessorEditor::getControlParameterIndex (juce::Component&)
{
    return bridge != nullptr ? bridge->getControlParameterIndex() : -1;
}

void GrumboltLiteAudioProcessorEditor::timerCallback()
{
    // The problem text is compared on every tick, so the window repaints only when the text
    // changes.
    if (const auto problem = bridge->getBrowser().getWebViewProblem(); problem != shownProblem)
    {
        shownProblem = problem;
        repaint();
    }

    // The flag is set only when the tint reports success, so if there is no peer yet or the tint
    // fails, later ticks try again.
    if (! backgroundTinted)
        if (auto* peer = getPeer())
            backgroundTinted = tarvo::tintWebViewBackground (peer->getNativeHandle(), whiteTheme);

    // The pending flag stays set while the native call fails, so the hand-off is retried on every
    // tick.
    if (keyboardOwnerPending)
        tryKeyboardOwner();

    bridge->tick();
}

void GrumboltLiteAudioProcessorEditor::pinSize (int width, int height)
{
    // Minimum and maximum equal: a resize by the host is constrained back to the page's size.
    constrainer.setSizeLimits (width, height, width, height);
    if (getWidth() != width || getHeight() != height)
        setSize (width, height);
}

void GrumboltLiteAudioProcessorEditor::applyTheme (bool white)
{
    whiteTheme = white;
    repaint();
    // Without a peer, only the background colour changes here. If the timer has not tinted the web
    // view yet, it tints it later with the new theme.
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
    if (keyboardCallInProgress || peer == nullptr)
        return;

    const bool wasInProgress = keyboardCallInProgress;
    keyboardCallInProgress = true;
    // When the host is to get the keyboard, the browser gives up its focus before the native owner
    // is switched.
    if (! keyboardOwnerWanted)
        bridge->getBrowser().giveAwayKeyboardFocus();
    // Success clears the pending flag. Failure leaves it set, and timerCallback retries with the
    // last wanted owner.
    keyboardOwnerPending = ! tarvo::setWebViewKeyboardOwner (peer->getNativeHandle(), keyboardOwnerWanted);
    keyboardCallInProgress = wasInProgress;
}
