// The editor of the built bundle in a window, as a host opens it: the page appears inside it and
// the web view helper ends when the host closes the editor. It needs an X display; the ctest
// entry host-editor starts a virtual one (the plain host tests run without a display and skip
// this).

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "HostSupport.h"
#include "webview/XSession.h"

using namespace hostsupport;

TEST (HostEditor, ShowsThePageInItsWindowAndEndsItsHelperOnClose)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! xsession::available())
        GTEST_SKIP() << "no X display (the host-editor test runs this on a virtual one)";

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 48000.0, 512);

    // The plug-in's web view log, in its data folder under the tests' temporary HOME.
    const auto log = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                         .getChildFile ("TARVO")
                         .getChildFile ("Grumbolt Lite")
                         .getChildFile ("webview.log");
    log.deleteFile();

    std::vector<int> helperProcesses;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (60, 60);
        editor->addToDesktop (0);
        editor->setVisible (true);

        ASSERT_TRUE (xsession::pumpUntil ([&] { return log.loadFileAsString().contains ("page loaded: juce://juce.backend/"); }, 60.0))
            << log.loadFileAsString();
        EXPECT_TRUE (log.loadFileAsString().contains ("web view window embedded"));

        helperProcesses = xsession::descendantsOf (getpid());
        EXPECT_TRUE (std::any_of (helperProcesses.begin(), helperProcesses.end(),
                                  [] (int pid) { return xsession::commandOf (pid) == "grumbolt-webvie"; }));

        // The plug-in's area shows the page's controls (once its first data has arrived), not
        // one plain colour and never the toolkit's white.
        const auto share = [] (const juce::Image& image, std::function<bool (juce::Colour)> test) {
            int hits = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    hits += test (image.getPixelAt (x, y)) ? 1 : 0;
            return (double) hits / (image.getWidth() * image.getHeight());
        };
        const auto plain = [&share] (const juce::Image& image) {
            const auto corner = image.getPixelAt (image.getWidth() / 2, image.getHeight() - 1);
            return share (image, [corner] (juce::Colour c) { return c == corner; }) > 0.95;
        };
        EXPECT_TRUE (xsession::pumpUntil ([&] { return ! plain (xsession::grab (editor->getScreenBounds())); }, 20.0));
        xsession::pumpFor (1.0);
        const auto image = xsession::grab (editor->getScreenBounds());
        xsession::savePng (image, "host-editor");
        EXPECT_LT (share (image, [] (juce::Colour c) { return c == juce::Colours::white; }), 0.02);
    }

    EXPECT_TRUE (xsession::pumpUntil (
        [&] {
            return std::none_of (helperProcesses.begin(), helperProcesses.end(), [] (int pid) { return xsession::isAlive (pid); });
        },
        20.0));
    plugin->releaseResources();
}
