// The bundle's editor embedded in a host's window as DAWs embed it on X11 (EmbeddingHost.h),
// played with a real pointer and keyboard (XTEST through xdotool) on the virtual display the
// host-editor test starts. There, without a window manager, the host keeps the X focus on its
// own top-level window itself, as a DAW's window does once the user has clicked it; the
// host-editor-wm test runs the keyboard cases again under one (openbox) that gives the host's
// window the focus at every click into it, as a DAW's desktop does. What is checked is what
// the host sees: the keys its window receives, where X puts the focus, the sizes of its window
// and of the windows inside it, the screen, and the processes left after closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

#include "EmbeddingHost.h"
#include "HostSupport.h"
#include "editor/EditorSizeKeeper.h"
#include "webview/XSession.h"

namespace embeddinghost
{
void PrintTo (const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }
} // namespace embeddinghost

using namespace hostsupport;
using embeddinghost::Host;
using embeddinghost::ResizeAnswer;
using embeddinghost::Size;

namespace
{
// Generous for a loaded two-core machine.
constexpr double startSeconds = 60.0, eventSeconds = 20.0;

constexpr Size pageS { 984, 554 }, pageM { 1279, 720 }; // the page's sizes S and M
constexpr double scaleM = 1.3;
// Long enough for the plug-in to have given up on a host that does not answer.
constexpr double answerSeconds = EditorSizeKeeper::hostAnswerMs / 1000.0 + 1.0;

// Where things sit on the page at size S, relative to its top-left corner: the title, the
// FILTER foot's "Reso" value box, the preset name (it opens the preset browser, whose search
// field takes the focus), that search field, the mascot's habitat (it opens the settings panel)
// and the panel's UI size cells; areas that show whether the browser's list changed.
// SAVE AS opens the save dialog with its name field focused; the dialog's name field, where
// typed text shows in it, and its (orange) SAVE button.
const juce::Point<int> title { 400, 70 }, resoBox { 666, 461 }, presetName { 220, 97 }, searchField { 514, 69 }, habitat { 138, 39 },
    sizeCellS { 551, 288 }, sizeCellM { 630, 288 }, saveAs { 552, 97 }, nameField { 600, 143 };
const juce::Rectangle<int> resoArea { 621, 451, 90, 20 }, presetResults { 385, 95, 380, 360 }, nameText { 433, 132, 80, 22 },
    saveButton { 608, 424, 42, 18 };

juce::File webViewLog()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TARVO/Grumbolt Lite/webview.log");
}

// Share of the pixels that differ clearly between two grabs of the same area.
double changedShare (const juce::Image& a, const juce::Image& b)
{
    int changed = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            changed += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 48;
        }
    return (double) changed / std::max (1, a.getWidth() * a.getHeight());
}

// The editor open in the host's window at the screen's top-left corner, the page drawn.
class EmbeddedEditor
{
public:
    explicit EmbeddedEditor (ResizeAnswer answer = ResizeAnswer::atOnce) : host (pluginPath().toStdString())
    {
        host.setResizeAnswer (answer);
        webViewLog().deleteFile();
    }

    bool open()
    {
        if (! host.openEditor (0, 0)
            || ! host.pumpUntil ([] { return webViewLog().loadFileAsString().contains ("page loaded: juce://juce.backend/"); }, startSeconds))
            return false;
        // Drawn once the value box shows its number; then the page rests.
        const juce::Image blank (juce::Image::RGB, resoArea.getWidth(), resoArea.getHeight(), true);
        const bool drawn = host.pumpUntil ([&] { return changedShare (grab (resoArea), blank) > 0.05; }, eventSeconds);
        host.pumpFor (1.0);
        return drawn;
    }

    // A point of the page at size S, on the screen, with the page at that scale.
    juce::Point<int> at (juce::Point<int> p, double scale = 1.0) const
    {
        const auto area = host.screenPositionOf (host.getPluginArea());
        return { area.x + juce::roundToInt (p.x * scale), area.y + juce::roundToInt (p.y * scale) };
    }
    // A point of the host's window (its strip above the plug-in's area), on the screen.
    juce::Point<int> onHost (juce::Point<int> p) const
    {
        const auto top = host.screenPositionOf (host.getTopLevel());
        return { top.x + p.x, top.y + p.y };
    }
    juce::Image grab (juce::Rectangle<int> area) const { return xsession::grab (area + at ({ 0, 0 })); }

    // The windows inside the host's area: the framework's wrapper, the plug-in's container and
    // the web view helper's window.
    std::vector<xsession::Window> windows() const
    {
        std::vector<xsession::Window> chain;
        for (auto w = host.getPluginArea(); w != 0;)
        {
            const auto children = host.childrenOf (w);
            w = children.size() == 1 ? children.front() : 0;
            if (w != 0)
                chain.push_back (w);
        }
        return chain;
    }
    xsession::Window plug() const
    {
        const auto chain = windows();
        return chain.size() >= 3 ? chain[2] : 0;
    }

    // "area 984x554, wrapper ..., container ..., web view ...".
    std::string describeSizes() const
    {
        std::string text = "area " + describe (host.sizeOf (host.getPluginArea()));
        const char* names[] = { "wrapper", "container", "web view" };
        const auto chain = windows();
        for (size_t i = 0; i < chain.size() && i < 3; ++i)
            text += std::string (", ") + names[i] + " " + describe (host.sizeOf (chain[i]));
        return text;
    }
    static std::string describe (Size s) { return std::to_string (s.width) + "x" + std::to_string (s.height); }

    bool hasSizes (Size size) const
    {
        const auto chain = windows();
        return chain.size() >= 3 && host.sizeOf (host.getPluginArea()) == size
               && std::all_of (chain.begin(), chain.begin() + 3, [&] (auto w) { return host.sizeOf (w) == size; });
    }

    // Whether the host's own background shows in its area instead of the page, once what moved
    // has been drawn.
    bool showsNoHostBackground()
    {
        return host.pumpUntil ([&] { return hostBackgroundShare() < 0.001; }, eventSeconds);
    }

    double hostBackgroundShare() const
    {
        const auto size = host.sizeOf (host.getPluginArea());
        const auto image = xsession::grab ({ at ({ 0, 0 }).x, at ({ 0, 0 }).y, size.width, size.height });
        int hits = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                hits += image.getPixelAt (x, y).getARGB() == (0xff000000u | Host::areaColour);
        return (double) hits / std::max (1, image.getWidth() * image.getHeight());
    }

    // A click as the user makes it: once it returns, a window manager has handled it too (it
    // has told the host to take the focus).
    bool click (juce::Point<int> screen)
    {
        const auto offers = host.getFocusOffers();
        if (! clickUnhandled (screen))
            return false;
        return ! host.isManaged() || host.pumpUntil ([&] { return host.getFocusOffers() > offers; }, eventSeconds);
    }
    bool clickUnhandled (juce::Point<int> screen)
    {
        // Away first: xdotool waits for a move that never comes when the pointer is already there.
        xsession::movePointerTo (screen + juce::Point<int> (30, 0));
        return xsession::clickAt (screen);
    }

    bool focusIsOnHost() const { return host.hasInputFocus(); }
    bool focusIsInPage() const { return plug() != 0 && xsession::isInside (xsession::inputFocus(), plug()); }

    // After a click the page takes the keyboard and, unless it needs it, hands it back.
    bool settleAfterClick()
    {
        host.pumpUntil ([&] { return focusIsInPage(); }, 1.0);
        return host.pumpUntil ([&] { return focusIsOnHost(); }, eventSeconds);
    }

    bool hostReceives (const char* key)
    {
        host.clearKeys();
        if (! xsession::pressKey (key))
            return false;
        return host.pumpUntil ([&] { return std::find (host.getKeys().begin(), host.getKeys().end(), key) != host.getKeys().end(); },
                               eventSeconds);
    }

    // Keys typed while the page has the keyboard: they change that area of the page (a field's
    // text, a filtered list) and none of them reaches the host.
    ::testing::AssertionResult typingShows (juce::Rectangle<int> area, double share, std::initializer_list<const char*> keys)
    {
        const auto before = grab (area);
        host.clearKeys();
        for (const auto* key : keys)
            if (! xsession::pressKey (key))
                return ::testing::AssertionFailure() << "could not press " << key;
        if (! host.pumpUntil ([&] { return changedShare (grab (area), before) > share; }, eventSeconds))
            return ::testing::AssertionFailure() << "the typed keys did not reach the page (changed " << changedShare (grab (area), before)
                                                 << ", host got " << host.getKeys().size() << " keys)";
        if (! host.getKeys().empty())
            return ::testing::AssertionFailure() << "the host got " << host.getKeys().front();
        return ::testing::AssertionSuccess();
    }

    // Escape closes what the page has open, and the host has its keys again.
    ::testing::AssertionResult escapeGivesTheKeysBack()
    {
        if (! xsession::pressKey ("Escape"))
            return ::testing::AssertionFailure() << "could not press Escape";
        if (! host.pumpUntil ([&] { return focusIsOnHost(); }, eventSeconds))
            return ::testing::AssertionFailure() << "focus " << xsession::inputFocus() << " is not the host's after Escape";
        if (! hostReceives ("space"))
            return ::testing::AssertionFailure() << "space did not reach the host after Escape";
        return ::testing::AssertionSuccess();
    }

    Host host;
};

class HostEditorEmbedded : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! xsession::available())
            GTEST_SKIP() << "no X display (the host-editor test runs this on a virtual one)";
    }
};
} // namespace

//==============================================================================================
TEST_F (HostEditorEmbedded, KeysBelongToTheHostUnlessThePageTypes)
{
    EmbeddedEditor editor;
    ASSERT_TRUE (editor.open()) << editor.host.getError() << "\n"
                                << webViewLog().loadFileAsString();
    ASSERT_TRUE (editor.focusIsOnHost());
    const auto strip = editor.onHost ({ 500, Host::stripHeight / 2 });

    // Clicks that need no keyboard, each followed by a key with the pointer where it ended.
    struct Case
    {
        const char* what;
        juce::Point<int> click; // on the page; none: the pointer moves to the host's strip
        bool clicks;
    };
    const Case cases[] {
        { "pointer on the host's strip, nothing clicked yet", strip, false },
        { "click on the page's title, pointer over the page", editor.at (title), true },
        { "click on a value box, pointer over the page", editor.at (resoBox), true },
        { "pointer back on the host's strip after the clicks", strip, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.clicks)
        {
            ASSERT_TRUE (editor.click (c.click));
            EXPECT_TRUE (editor.settleAfterClick()) << "focus " << xsession::inputFocus() << ", host " << editor.host.getTopLevel();
        }
        else
            ASSERT_TRUE (xsession::movePointerTo (c.click));
        EXPECT_TRUE (editor.hostReceives ("space"));
    }

    // SAVE AS: the dialog's name field has the focus as it opens. A click into it, as users click
    // before they type, is a click like any other to a window manager, which focuses the host's
    // window at it: the page must take the keyboard back as of that click. The typed text lands
    // in the field and the host gets none of it; Escape closes the dialog.
    const auto closed = editor.grab (saveButton);
    ASSERT_TRUE (editor.click (editor.at (saveAs)));
    ASSERT_TRUE (editor.host.pumpUntil ([&] { return changedShare (editor.grab (saveButton), closed) > 0.5; }, eventSeconds))
        << "no save dialog";
    ASSERT_TRUE (editor.host.pumpUntil ([&] { return editor.focusIsInPage(); }, eventSeconds)) << "focus " << xsession::inputFocus();
    ASSERT_TRUE (editor.click (editor.at (nameField)));
    EXPECT_TRUE (editor.host.pumpUntil ([&] { return editor.focusIsInPage(); }, eventSeconds)) << "focus " << xsession::inputFocus();
    EXPECT_TRUE (editor.typingShows (nameText, 0.02, { "x", "space", "y" })) << "in the name field";
    EXPECT_TRUE (editor.escapeGivesTheKeysBack()) << "in the save dialog";

    // The preset browser's search field: typed letters go to the page (the list filters down to
    // nothing) and not to the host; Escape closes the browser.
    ASSERT_TRUE (editor.click (editor.at (presetName)));
    ASSERT_TRUE (editor.host.pumpUntil ([&] { return editor.focusIsInPage(); }, eventSeconds)) << "focus " << xsession::inputFocus();
    editor.host.pumpFor (1.0);
    EXPECT_TRUE (editor.typingShows (presetResults, 0.01, { "z", "q", "x", "j" })) << "in the search field";
    EXPECT_TRUE (editor.escapeGivesTheKeysBack()) << "in the search field";
}

TEST_F (HostEditorEmbedded, AClickHandledLateTakesNoKeyboardFromAnotherProgramAndCloseLeavesNothing)
{
    EmbeddedEditor editor;
    ASSERT_TRUE (editor.open()) << editor.host.getError() << "\n"
                                << webViewLog().loadFileAsString();

    // The user switches to another program after a click into the page: before the plug-in gets
    // to the click (the host's loop is busy), or just after the page took the keyboard for it,
    // while the host could still move it as of that click and the page would take it back. The
    // page takes nothing from that program either way.
    struct Case
    {
        const char* what;
        juce::Point<int> click;
        bool hostBusy;
    };
    const Case cases[] {
        { "into the preset name (the browser opens, its search field focused), handled late", presetName, true },
        { "into the search field, another program chosen at once", searchField, false },
    };
    const auto other = xsession::createForeignWindow ({ 1000, 650, 200, 100 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.host.focusTopLevel();
        if (c.hostBusy)
        {
            ASSERT_TRUE (editor.clickUnhandled (editor.at (c.click)));
            juce::Thread::sleep (1000);
        }
        else
        {
            ASSERT_TRUE (editor.click (editor.at (c.click)));
            ASSERT_TRUE (editor.host.pumpUntil ([&] { return editor.focusIsInPage(); }, eventSeconds)) << "focus " << xsession::inputFocus();
        }
        xsession::setInputFocus (other);
        editor.host.pumpFor (2.0);
        EXPECT_EQ (xsession::inputFocus(), other) << "the page took the keyboard from another program's window";
    }
    xsession::destroyWindow (other);

    // Closed while the page owns the keyboard: when close returns, the helper and the engine's
    // processes have ended, and the keyboard is back with the host.
    editor.host.focusTopLevel();
    ASSERT_TRUE (editor.click (editor.at (searchField)));
    ASSERT_TRUE (editor.host.pumpUntil ([&] { return editor.focusIsInPage(); }, eventSeconds)) << "focus " << xsession::inputFocus();
    const auto processes = xsession::descendantsOf (getpid());
    juce::StringArray commands;
    for (const int pid : processes)
        commands.add (xsession::commandOf (pid));
    for (const auto* expected : { "grumbolt-webvie", "WebKitWebProces", "WebKitNetworkPr" })
        EXPECT_TRUE (commands.contains (expected)) << commands.joinIntoString (", ");

    const auto closing = juce::Time::getMillisecondCounterHiRes();
    editor.host.closeEditor();
    std::printf ("closing the editor took %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - closing);
    for (const int pid : processes)
        EXPECT_FALSE (xsession::isAlive (pid)) << xsession::commandOf (pid) << " (" << pid << ") outlived close";
    EXPECT_TRUE (editor.focusIsOnHost()) << "focus " << xsession::inputFocus();
}

TEST_F (HostEditorEmbedded, PageSizeReachesEveryHost)
{
    struct Case
    {
        const char* what;
        ResizeAnswer answer;
        Size afterM; // the size everything has once the page asked for M
    };
    const Case cases[] {
        { "host answers at once", ResizeAnswer::atOnce, pageM },
        { "host answers after 0.2 s, without onSize", ResizeAnswer::later, pageM },
        { "host answers after 2 s, long after the plug-in gave up waiting", ResizeAnswer::late, pageM },
        { "host never answers", ResizeAnswer::never, pageS },
        { "host refuses", ResizeAnswer::refuse, pageS },
    };
    // Past the latest answer, and past the plug-in's giving up on it.
    const double settleSeconds = std::max (answerSeconds, Host::lateAnswerMs / 1000.0 + 1.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EmbeddedEditor editor (c.answer);
        ASSERT_TRUE (editor.open()) << editor.host.getError() << "\n"
                                    << webViewLog().loadFileAsString();
        ASSERT_TRUE (editor.hasSizes (pageS)) << editor.describeSizes();

        // The settings panel's UI size M, then S again (where the panel then is).
        ASSERT_TRUE (editor.click (editor.at (habitat)));
        editor.host.pumpFor (1.0);
        const auto requestsBefore = editor.host.getResizeRequests().size();
        ASSERT_TRUE (editor.click (editor.at (sizeCellM)));
        EXPECT_TRUE (editor.host.pumpUntil ([&] { return ! editor.host.getResizeRequests().empty() && editor.host.getResizeRequests().back() == pageM; },
                                            eventSeconds));
        // The host's area while everything settles: from S straight to its final size, never back.
        std::vector<Size> areaSizes { pageS };
        const auto watchArea = [&] {
            if (const auto now = editor.host.sizeOf (editor.host.getPluginArea()); now != areaSizes.back())
                areaSizes.push_back (now);
        };
        EXPECT_TRUE (editor.host.pumpUntil ([&] { return watchArea(), editor.hasSizes (c.afterM); }, eventSeconds)) << editor.describeSizes();
        editor.host.pumpUntil ([&] { return watchArea(), false; }, settleSeconds);
        EXPECT_TRUE (editor.hasSizes (c.afterM)) << editor.describeSizes();
        const std::vector<Size> expectedAreas = c.afterM == pageS ? std::vector<Size> { pageS } : std::vector<Size> { pageS, pageM };
        EXPECT_EQ (areaSizes, expectedAreas) << "the host's area went through " << areaSizes.size() << " sizes";
        // One request, for the page's size: giving up waiting asks the host for nothing.
        const std::vector<Size> requests (editor.host.getResizeRequests().begin() + (long) requestsBefore, editor.host.getResizeRequests().end());
        EXPECT_EQ (requests, std::vector<Size> { pageM });
        EXPECT_TRUE (editor.showsNoHostBackground());
        xsession::savePng (xsession::grab ({ editor.onHost ({ 0, 0 }).x, editor.onHost ({ 0, 0 }).y, pageM.width, pageM.height + Host::stripHeight }),
                           "host-editor-size-m-" + juce::String ((int) c.answer));

        const auto scale = c.afterM == pageM ? scaleM : 1.0;
        ASSERT_TRUE (editor.click (editor.at (sizeCellS, scale)));
        EXPECT_TRUE (editor.host.pumpUntil ([&] { return editor.hasSizes (pageS); }, eventSeconds)) << editor.describeSizes();
        editor.host.pumpFor (settleSeconds);
        EXPECT_TRUE (editor.hasSizes (pageS)) << editor.describeSizes();
        EXPECT_TRUE (editor.showsNoHostBackground());
    }
}

TEST_F (HostEditorEmbedded, AHostsOwnResizeSnapsBackToThePage)
{
    EmbeddedEditor editor;
    ASSERT_TRUE (editor.open()) << editor.host.getError() << "\n"
                                << webViewLog().loadFileAsString();

    // What a host that asks sees: a view it cannot resize, whose size is the page's.
    EXPECT_FALSE (editor.host.canResize());
    EXPECT_EQ (editor.host.checkSizeConstraint ({ 1200, 700 }), pageS);
    EXPECT_EQ (editor.host.getSize(), pageS);

    // A host that does not ask (a user dragged its window) hands its size on all the same.
    for (const Size size : { Size { 1200, 700 }, Size { 800, 450 } })
    {
        SCOPED_TRACE (EmbeddedEditor::describe (size));
        editor.host.resizeAsUser (size);
        EXPECT_TRUE (editor.host.pumpUntil ([&] { return editor.hasSizes (pageS); }, eventSeconds)) << editor.describeSizes();
        EXPECT_EQ (editor.host.getResizeRequests().back(), pageS);
        EXPECT_TRUE (editor.showsNoHostBackground());
        EXPECT_EQ (editor.host.getSize(), pageS);
    }
}
