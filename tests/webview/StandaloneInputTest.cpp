// The Standalone app played with a real pointer and keyboard (XTEST through xdotool) on a virtual
// X display: a drag on a value box of the page moves the processor's parameter, and keys reach
// the page only while it needs them. Nothing inside the app is asked: the parameter is read back
// from the state the app saves into its settings file when it quits, the keyboard from where X
// sends it and from what the page visibly does.

#include "PagePoints.h"
#include "XSession.h"
#include "processor/PluginProcessor.h"
#include "web/WebViewLog.h"

#include <gtest/gtest.h>

namespace
{
// Generous for a loaded two-core machine.
constexpr double startSeconds = 60.0;
constexpr double eventSeconds = 20.0;

using namespace pagepoints;

bool xdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    return tool.start (command, 0) && tool.waitForProcessToFinish (10000) && tool.getExitCode() == 0;
}

// Share of the pixels that differ clearly between two grabs of the same area.
double changedShare (const juce::Image& a, const juce::Image& b)
{
    int changed = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            changed += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 48
                           ? 1
                           : 0;
        }
    return (double) changed / std::max (1, a.getWidth() * a.getHeight());
}

// Below: the same picture; above: another overlay state, or other text in a list.
constexpr double sameShare = 0.01, otherShare = 0.2, textShare = 0.01;

// The app as a user starts it, sharing the tests' temporary HOME; killed if a test leaves it
// running.
struct StandaloneApp
{
    StandaloneApp() { process.start (juce::StringArray { GRUMBOLT_STANDALONE_BINARY }, 0); }

    ~StandaloneApp()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (10000);
    }

    // Closes its window as a user does: the framework's app saves the plug-in's state and quits.
    bool close (xsession::Window window)
    {
        xsession::requestClose (window);
        return process.waitForProcessToFinish ((int) (eventSeconds * 1000)) && process.getExitCode() == 0;
    }

    juce::ChildProcess process;
};

// The settings file the framework's Standalone app keeps its state in.
juce::File appSettingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Grumbolt Lite";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options.getDefaultFile();
}

// The parameter's normalised value in the plug-in state the app saved, or -1.
float savedNormalisedValue (const char* parameterId)
{
    juce::PropertiesFile settings (appSettingsFile(), {});
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (settings.getValue ("filterState")) || state.getSize() == 0)
        return -1.0f;
    GrumboltLiteAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    auto* parameter = processor.getState().getParameter (parameterId);
    return parameter != nullptr ? parameter->getValue() : -1.0f;
}

class StandaloneInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xsession::available())
            GTEST_SKIP() << "no X display (the test script starts one)";
        appSettingsFile().deleteFile();
        WebViewLog::file().deleteFile();
    }
};
} // namespace

TEST_F (StandaloneInput, PointerDragMovesTheParameterAndKeysReachThePageOnlyForItsTextField)
{
    GrumboltLiteAudioProcessor fresh;
    const float before = fresh.getState().getParameter ("flt_res")->getValue();

    StandaloneApp app;
    ASSERT_TRUE (xsession::pumpUntil ([] { return WebViewLog::file().loadFileAsString().contains ("page loaded: juce://juce.backend/"); },
                                      startSeconds))
        << WebViewLog::file().loadFileAsString();
    const auto window = xsession::findTopLevel ("Grumbolt Lite");
    ASSERT_NE (window, 0u);
    const auto children = xsession::childrenOf (window);
    ASSERT_EQ (children.size(), 1u);
    const auto page = xsession::screenBoundsOf (children.front());
    const auto at = [&] (juce::Point<int> p) { return page.getPosition() + p; };
    const auto grab = [&] (juce::Rectangle<int> area) { return xsession::grab (area + page.getPosition()); };
    const auto focusOnAppWindow = [&] { return xsession::pumpUntil ([&] { return xsession::inputFocus() == window; }, eventSeconds); };
    const auto focusInPage = [&] {
        return xsession::pumpUntil ([&] { return xsession::isInside (xsession::inputFocus(), children.front()); }, eventSeconds);
    };

    // The area once it has stopped changing (an overlay's transition, a list being filled).
    const auto settled = [&] (juce::Rectangle<int> area) {
        auto last = grab (area);
        xsession::pumpUntil (
            [&] {
                juce::Thread::sleep (300);
                auto now = grab (area);
                const bool still = changedShare (now, last) == 0.0;
                last = now;
                return still;
            },
            eventSeconds);
        return last;
    };

    // The page is drawn once its controls have their values (the value box shows its number),
    // and stays still without audio.
    const juce::Rectangle<int> resoArea { resoBox.x - 45, resoBox.y - 10, 90, 20 };
    ASSERT_TRUE (xsession::pumpUntil (
        [&] { return changedShare (settled (resoArea), juce::Image (juce::Image::RGB, resoArea.getWidth(), resoArea.getHeight(), true)) > 0.05; },
        eventSeconds));
    juce::Thread::sleep (1500);
    xsession::setInputFocus (window);
    xsession::pumpFor (0.2);

    // A drag 100 px up on the value box; the click gives the keyboard to the page, which does
    // not need it and hands it back at release.
    const auto start = at (resoBox);
    ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y), "mousedown", "1" }));
    for (int step = 1; step <= 20; ++step)
    {
        juce::Thread::sleep (30);
        ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y - step * dragPixels / 20) }));
    }
    juce::Thread::sleep (300);
    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    EXPECT_TRUE (focusOnAppWindow()) << "focus " << xsession::inputFocus() << ", app window " << window;

    // The settings overlay has no text field: Escape, which would close it, stays with the app.
    const auto closed = grab (settingsSwatches);
    ASSERT_TRUE (xsession::clickAt (at (habitat)));
    ASSERT_TRUE (xsession::pumpUntil ([&] { return changedShare (grab (settingsSwatches), closed) > otherShare; }, eventSeconds));
    EXPECT_TRUE (focusOnAppWindow());
    const auto open = settled (settingsSwatches);
    ASSERT_TRUE (xsession::pressKey ("Escape"));
    xsession::pumpFor (1.5);
    EXPECT_LT (changedShare (grab (settingsSwatches), open), sameShare) << "the page received Escape";
    EXPECT_EQ (xsession::inputFocus(), window);
    // Away first: xdotool waits for a move that never comes when the pointer is already there.
    ASSERT_TRUE (xdotool ({ "mousemove", juce::String (at (habitat).x + 40), juce::String (at (habitat).y) }));
    ASSERT_TRUE (xsession::clickAt (at (habitat)));
    ASSERT_TRUE (xsession::pumpUntil ([&] { return changedShare (grab (settingsSwatches), closed) < sameShare; }, eventSeconds));

    // The preset browser focuses its search field: the keyboard goes to the page, and typed
    // letters filter the list down to nothing.
    ASSERT_TRUE (xsession::clickAt (at (presetName)));
    EXPECT_TRUE (focusInPage()) << "focus " << xsession::inputFocus() << ", page " << children.front();
    const auto list = settled (presetResults);
    for (const auto* key : { "z", "q", "x", "j" })
        ASSERT_TRUE (xsession::pressKey (key));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return changedShare (grab (presetResults), list) > textShare; }, eventSeconds))
        << "typed letters did not reach the search field";

    // Escape reaches the page and closes the browser, which hands the keyboard back.
    ASSERT_TRUE (xsession::pressKey ("Escape"));
    EXPECT_TRUE (focusOnAppWindow()) << "focus " << xsession::inputFocus() << ", app window " << window;

    // A plain click on the value box leaves the keyboard with the app window (and the value as
    // it is).
    ASSERT_TRUE (xsession::clickAt (start));
    xsession::pumpFor (1.0);
    EXPECT_TRUE (focusOnAppWindow());

    ASSERT_TRUE (app.close (window));
    const float after = savedNormalisedValue ("flt_res");
    EXPECT_NEAR (after, before + dragChange, 0.03f) << "before " << before;
}
