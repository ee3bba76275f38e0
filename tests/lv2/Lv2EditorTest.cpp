// The LV2's editor in Debian's jalv (its GTK 3 front end embeds X11 plug-in UIs through suil)
// on a virtual display, on a JACK server with its dummy driver: the page appears in jalv's
// window, a drag on one of its value boxes reaches jalv as the parameter's new value, the
// page's larger size resizes jalv's window, and closing jalv's window ends the web view helper
// and its WebKit processes with it. The ctest
// entry lv2-editor runs this under Xvfb with LV2_PATH set; without both it is skipped.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <unistd.h>

#include "webview/PagePoints.h"
#include "webview/XSession.h"

namespace
{
constexpr double startSeconds = 90.0; // jalv, the helper and WebKit on a loaded two-core machine
constexpr double eventSeconds = 20.0;

// A program the test starts, its output going to a file; killed if the test leaves it running.
struct Program
{
    Program (const juce::StringArray& command, const juce::File& outputFile) : output (outputFile)
    {
        juce::StringArray shell { "sh", "-c", "exec \"$0\" \"$@\" >\"$GRUMBOLT_PROGRAM_OUTPUT\" 2>&1" };
        shell.addArray (command);
        setenv ("GRUMBOLT_PROGRAM_OUTPUT", output.getFullPathName().toRawUTF8(), 1);
        process.start (shell, 0);
    }

    ~Program()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (10000);
    }

    juce::String text() const { return output.loadFileAsString(); }

    juce::ChildProcess process;
    juce::File output;
};

bool run (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    return tool.start (command, 0) && tool.waitForProcessToFinish (20000) && tool.getExitCode() == 0;
}

bool xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    return run (command);
}

// The values jalv received for a parameter from the plug-in (its --dump output shows every
// message the plug-in sends its UI), in order.
std::vector<float> valuesShown (const juce::String& dump, const juce::String& id)
{
    std::vector<float> values;
    const auto key = "patch:property <urn:tarvo:grumbolt-lite:" + id + "> ;";
    for (int at = dump.indexOf (key); at >= 0; at = dump.indexOf (at + 1, key))
        values.push_back (dump.substring (at).fromFirstOccurrenceOf ("patch:value \"", false, false).getFloatValue());
    return values;
}

// This test's descendant processes with these short command names.
std::vector<int> processesNamed (const juce::StringArray& names)
{
    std::vector<int> found;
    for (const auto pid : xsession::descendantsOf (getpid()))
        if (names.contains (xsession::commandOf (pid)))
            found.push_back (pid);
    return found;
}

// The deepest window below `window` that is large enough to be the page (inside the plug-in's
// window inside jalv's); the toolkits keep small helper windows of their own beside them.
xsession::Window pageWindow (xsession::Window window)
{
    for (bool deeper = true; deeper;)
    {
        deeper = false;
        for (const auto child : xsession::childrenOf (window))
        {
            const auto bounds = xsession::screenBoundsOf (child);
            if (bounds.getWidth() >= 320 && bounds.getHeight() >= 320)
            {
                window = child;
                deeper = true;
                break;
            }
        }
    }
    return window;
}

double dominantShare (const juce::Image& image)
{
    std::map<juce::uint32, int> counts;
    int most = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            most = std::max (most, ++counts[image.getPixelAt (x, y).getARGB()]);
    return (double) most / std::max (1, image.getWidth() * image.getHeight());
}
} // namespace

TEST (Lv2Editor, JalvShowsThePageADragReachesItAndClosingEndsTheHelper)
{
    if (juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {}).isEmpty()
        || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! xsession::available())
        GTEST_SKIP() << "needs LV2_PATH and an X display (the lv2-editor ctest gives both)";

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-jalv", "", false);
    folder.createDirectory();
    const auto log = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                         .getChildFile ("TARVO/Grumbolt Lite/webview.log");
    log.deleteFile();

    // A JACK server of this test's own, asked to end (SIGTERM, so it cleans up) after jalv.
    const auto server = "grumbolt-test-" + juce::String (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
    setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
    Program jack ({ "jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "512" }, folder.getChildFile ("jackd.log"));
    ASSERT_TRUE (run ({ "jack_wait", "--wait", "--timeout", "20" })) << jack.text();
    const auto jackPids = processesNamed ({ "jackd" });
    ASSERT_EQ (jackPids.size(), 1u);

    std::vector<int> processes;
    {
        Program jalv ({ "jalv.gtk3", "--dump", "urn:tarvo:grumbolt-lite" }, folder.getChildFile ("jalv.log"));
        ASSERT_TRUE (xsession::pumpUntil (
            [&] { return log.loadFileAsString().contains ("page loaded: juce://juce.backend/") || ! jalv.process.isRunning(); },
            startSeconds));
        ASSERT_TRUE (jalv.process.isRunning())
            << log.loadFileAsString() << jalv.text().substring (0, 4000);
        const auto window = xsession::findTopLevel ("Grumbolt Lite");
        ASSERT_NE (window, 0u);
        const auto page = xsession::screenBoundsOf (pageWindow (window));
        EXPECT_EQ (page.getWidth(), 984);
        EXPECT_EQ (page.getHeight(), 554);

        // The page's controls, drawn once their values arrived: not one plain colour, and never
        // the toolkit's white.
        EXPECT_TRUE (xsession::pumpUntil ([&] { return dominantShare (xsession::grab (page)) < 0.9; }, eventSeconds));
        xsession::pumpFor (1.5);
        const auto image = xsession::grab (page);
        xsession::savePng (image, "lv2-editor-jalv");
        int white = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                white += image.getPixelAt (x, y) == juce::Colours::white ? 1 : 0;
        EXPECT_LT (white, image.getWidth() * image.getHeight() / 50);

        processes = processesNamed ({ "jalv.gtk3", "grumbolt-webvie", "WebKitWebProces", "WebKitNetworkPr" });
        const auto named = [&] (const char* name) {
            return std::count_if (processes.begin(), processes.end(), [name] (int pid) { return xsession::commandOf (pid) == name; });
        };
        EXPECT_EQ (named ("grumbolt-webvie"), 1);
        EXPECT_GE (named ("WebKitWebProces"), 1);

        // A drag up the "Reso" value box: jalv hears the new value of "High Cut Res" (0 to 1,
        // 0.15 by default) from the plug-in.
        const auto start = page.getPosition() + pagepoints::resoBox;
        ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y), "mousedown", "1" }));
        for (int step = 1; step <= 20; ++step)
        {
            juce::Thread::sleep (30);
            ASSERT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (start.x), juce::String (start.y - step * pagepoints::dragPixels / 20) }));
        }
        juce::Thread::sleep (300);
        ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
        const float expected = 0.15f + pagepoints::dragChange;
        EXPECT_TRUE (xsession::pumpUntil (
            [&] {
                const auto values = valuesShown (jalv.text(), "flt_res");
                return ! values.empty() && std::abs (values.back() - expected) < 0.03f;
            },
            eventSeconds))
            << "values jalv received: " << juce::String (valuesShown (jalv.text(), "flt_res").size());

        // The page's larger UI size (settings panel, "M"): jalv's window follows the editor.
        const auto jalvWindow = xsession::screenBoundsOf (window);
        ASSERT_TRUE (xsession::clickAt (page.getPosition() + pagepoints::habitat));
        xsession::pumpFor (1.5);
        ASSERT_TRUE (xsession::clickAt (page.getPosition() + pagepoints::sizeM));
        EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::screenBoundsOf (pageWindow (window)).getWidth() > page.getWidth(); }, eventSeconds));
        const auto larger = xsession::screenBoundsOf (pageWindow (window));
        EXPECT_NEAR (larger.getHeight(), larger.getWidth() * page.getHeight() / (double) page.getWidth(), 1.0) << larger.toString();
        // jalv's window follows once the toolkit has handled the editor's new size request.
        const int jalvWidth = jalvWindow.getWidth() + larger.getWidth() - page.getWidth();
        EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::screenBoundsOf (window).getWidth() == jalvWidth; }, eventSeconds))
            << xsession::screenBoundsOf (window).toString() << ", expected width " << jalvWidth;
        // The page fills it: the strip beyond the old width shows more than one colour.
        const juce::Rectangle<int> strip (larger.getX() + page.getWidth(), larger.getY(), larger.getWidth() - page.getWidth(), larger.getHeight());
        EXPECT_TRUE (xsession::pumpUntil ([&] { return dominantShare (xsession::grab (strip)) < 0.9; }, eventSeconds));
        xsession::savePng (xsession::grab (larger), "lv2-editor-jalv-m");

        // Closing jalv's window, as its user does, ends jalv and everything the editor started.
        xsession::requestClose (window);
        EXPECT_TRUE (jalv.process.waitForProcessToFinish ((int) (eventSeconds * 1000)));
    }
    EXPECT_TRUE (xsession::pumpUntil ([&] { return std::none_of (processes.begin(), processes.end(), xsession::isAlive); }, eventSeconds));
    kill (jackPids[0], SIGTERM);
    EXPECT_TRUE (jack.process.waitForProcessToFinish (10000));
    folder.deleteRecursively();
}
