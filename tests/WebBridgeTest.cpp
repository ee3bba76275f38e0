// The bridge layer on its own: JSON as the page parses it, message handling, relays and their
// parameter attachments against the protocol "juce.js" speaks, and the start-up script.

#include "processor/PluginProcessor.h"
#include "tests/support/PageRecorder.h"
#include "tools/webview/LineJson.h"
#include "web/WebJson.h"
#include "web/WebParameterAttachments.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <thread>

using tarvo::WebBrowserComponent;

namespace
{
juce::String repeated (const char* text, int times) { return juce::String::repeatedString (text, times); }

// A browser with one relay of each kind bound to real parameters of the real processor.
struct RelayRig : private juce::AudioProcessorListener
{
    RelayRig()
    {
        auto options = WebBrowserComponent::Options {}
                           .withNativeIntegrationEnabled()
                           .withOptionsFrom (slider)
                           .withOptionsFrom (combo)
                           .withOptionsFrom (toggle)
                           .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto done) { done (args); })
                           .withNativeFunction ("forgetful", [] (const juce::Array<juce::var>&, auto) {});
        browser = std::make_unique<WebBrowserComponent> (options);
        browser->setVisible (true);
        auto& state = processor.getState();
        sliderAttachment = std::make_unique<tarvo::WebSliderParameterAttachment> (*state.getParameter ("flt_cutoff"), slider);
        comboAttachment = std::make_unique<tarvo::WebComboBoxParameterAttachment> (*state.getParameter ("verb_type"), combo);
        toggleAttachment = std::make_unique<tarvo::WebToggleButtonParameterAttachment> (*state.getParameter ("kick_clip_on"), toggle);
        page = std::make_unique<PageRecorder> (*browser);
        processor.addListener (this);
    }

    ~RelayRig() override { processor.removeListener (this); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.getState().getParameter (id); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestures.add ("end " + juce::String (index)); }

    GrumboltLiteAudioProcessor processor;
    tarvo::WebSliderRelay slider { "flt_cutoff" };
    tarvo::WebComboBoxRelay combo { "verb_type" };
    tarvo::WebToggleButtonRelay toggle { "kick_clip_on" };
    std::unique_ptr<WebBrowserComponent> browser;
    std::unique_ptr<tarvo::WebSliderParameterAttachment> sliderAttachment;
    std::unique_ptr<tarvo::WebComboBoxParameterAttachment> comboAttachment;
    std::unique_ptr<tarvo::WebToggleButtonParameterAttachment> toggleAttachment;
    std::unique_ptr<PageRecorder> page;
    juce::StringArray gestures;
};

juce::var eventType (const PageRecorder::Event& e) { return e.payload.getProperty ("eventType", {}); }
} // namespace

TEST (WebJson, WritesTextThePageCanParseAndEmbed)
{
    struct Case
    {
        juce::var value;
        const char* expected;
    };
    auto* withHoles = new juce::DynamicObject();
    withHoles->setProperty ("a", juce::var());
    withHoles->setProperty ("b", std::numeric_limits<double>::infinity());
    withHoles->setProperty ("c", juce::Array<juce::var> { juce::var(), 1 });

    const Case cases[] {
        { juce::String ("bell\x07"
                        "tab\t"),
          R"("bell\u0007tab\t")" },
        { juce::String ("quote\" back\\ </script>"), R"("quote\" back\\ <\/script>")" },
        { juce::String (juce::CharPointer_UTF8 ("line\xe2\x80\xa8"
                                                "para\xe2\x80\xa9"
                                                "\xc3\xa9")),
          "\"line\\u2028para\\u2029\xc3\xa9\"" },
        // Escapes next to plain runs, "</" split across them, characters beyond ASCII between.
        { juce::String (juce::CharPointer_UTF8 ("a/b x</ \xc3\xa9</\x7f<\n/")), "\"a/b x<\\/ \xc3\xa9<\\/\x7f<\\n/\"" },
        { juce::var (withHoles), R"({"b":null,"c":[null,1]})" },
        { 0.1, "0.1" },
        { 984.0, "984" },
        { (juce::int64) 1 << 40, "1099511627776" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WebJson::toCompactString (c.value), juce::String (juce::CharPointer_UTF8 (c.expected)));

    // The page parses what we write back to the same value.
    const juce::String awkward ("\x01\x1f\"\\/</ok>");
    auto parsed = WebJson::parse ("[" + WebJson::quote (awkward) + "]");
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ ((*parsed)[0].toString(), awkward);
}

TEST (WebJson, RefusesNestingBeyondTheLimitWhateverTheQuotes)
{
    const auto nest = [] (int depth, const char* inner) { return repeated ("[", depth) + inner + repeated ("]", depth); };
    EXPECT_TRUE (WebJson::parse (nest (WebJson::maxDepth, "1")).has_value());
    EXPECT_FALSE (WebJson::parse (nest (WebJson::maxDepth + 1, "1")).has_value());
    EXPECT_FALSE (WebJson::parse (nest (200000, "")).has_value()); // would exhaust the stack

    // A single-quoted string holding a double quote must not hide the brackets after it.
    EXPECT_FALSE (WebJson::parse ("['\"'," + nest (200000, "") + "]").has_value());
    // Brackets inside strings are text.
    EXPECT_TRUE (WebJson::parse ("[\"" + repeated ("[", 1000) + "\"]").has_value());
    EXPECT_FALSE (WebJson::parse ("{not json").has_value());
}

// Whatever number is written reads back as what was written, including the ones the
// framework's reader would change: -0 and numbers below 1e-308 are written as 0.
TEST (WebJson, EveryNumberWrittenReadsBackAsWritten)
{
    const double numbers[] { -0.0, 1e-310, -4.9406564584124654e-324, 9.9999999999999e-309, 1e-308,
                             2.2250738585072014e-308, 0.1, -1.0 / 3.0, 1e20, 1.7976931348623157e308 };
    for (const auto v : numbers)
    {
        const auto text = WebJson::toCompactString (juce::Array<juce::var> { v });
        const auto parsed = WebJson::parse (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_EQ (WebJson::toCompactString (*parsed), text) << v;
        if (std::abs (v) >= 1e-308)
            EXPECT_EQ ((double) (*parsed)[0], v) << text;
        else
            EXPECT_EQ (text, "[0]") << v;
    }
}

// Integers beyond the 64-bit range, which JavaScript writes in plain digits from 1e21 down
// (JSON.stringify(1e19) is "10000000000000000000"), are read as doubles; what JavaScript never
// writes (exponents of ten digits, broken bytes) is refused.
TEST (WebJson, ReadsLongIntegersAsDoublesAndRefusesWhatTheParserCannotTake)
{
    struct Case
    {
        juce::String text;
        bool accepted;
        double value; // of the first element, when accepted
    };
    const auto bytes = [] (const char* utf8) { return juce::String::fromUTF8 (utf8, (int) std::strlen (utf8)); };
    const Case cases[] {
        { "[9223372036854775807]", true, 9223372036854775807.0 },
        { "[-9223372036854775807]", true, -9223372036854775807.0 },
        { "[1.2345678901234567890123456789]", true, 1.2345678901234568 },
        { "[1e+308]", true, 1e308 },
        { "[2.5e-0000000000003]", true, 2.5e-3 },
        { "[\"99999999999999999999999\"]", true, 0.0 },
        { "[\"-\", \"-1\"]", true, 0.0 },
        { "[9223372036854775808]", true, 9223372036854775808.0 },
        { "[-9223372036854775808]", true, -9223372036854775808.0 },
        { "[10000000000000000000,1]", true, 1e19 },
        { "[18446744073709551615]", true, 18446744073709551615.0 },
        { "[123456789012345678901234.5]", true, 123456789012345678901234.5 },
        { "[-123456789012345678901.25e-3]", true, -123456789012345678901.25e-3 },
        { "[12345678901234567890E+2]", true, 12345678901234567890e2 },
        { "[1e1234567890]", false, 0.0 },
        { "[1E-99999999999]", false, 0.0 },
        { "[- 5]", false, 0.0 },
        { bytes ("[-\xf4\x8f\xbf\xbf"
                 "9999999999999]"),
          false, 0.0 },
        { bytes ("[\"\xc9"), false, 0.0 },
        { bytes ("[\"caf\xe9\"]"), false, 0.0 },
        // A malformed sequence after the value is text after it, not the end of the text.
        { bytes ("[-1000000000.0]\xf0"), false, 0.0 },
        { bytes ("[1]\xe0\x80, 2]"), false, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto parsed = WebJson::parse (c.text);
        EXPECT_EQ (parsed.has_value(), c.accepted) << c.text;
        if (parsed && c.value != 0.0)
        {
            EXPECT_DOUBLE_EQ ((double) (*parsed)[0], c.value) << c.text;
        }
    }

    // In objects and after strings too; text inside strings is left alone.
    const auto inObject = WebJson::parse ("{\"a\":[99999999999999999999]}");
    ASSERT_TRUE (inObject);
    EXPECT_DOUBLE_EQ ((double) inObject->getProperty ("a", {})[0], 1e20);
    const auto afterString = WebJson::parse ("[\"1234567890123456789012\",-12345678901234567890123]");
    ASSERT_TRUE (afterString);
    EXPECT_EQ ((*afterString)[0].toString(), "1234567890123456789012");
    EXPECT_DOUBLE_EQ ((double) (*afterString)[1], -12345678901234567890123.0);
    // Beyond the range of a double, as in JavaScript, the number is infinite (and written as null).
    const auto huge = WebJson::parse ("[" + repeated ("9", 400) + "]");
    ASSERT_TRUE (huge);
    EXPECT_TRUE (std::isinf ((double) (*huge)[0]));
}

// A line from the web view is one JSON value or nothing: text after the value, trailing commas
// and what only the framework's lenient reader takes must not pass, or a page that makes the
// helper cut a long line could pass its tail off as a line of the helper's own.
TEST (WebJson, TakesExactlyOneValueAndNothingElse)
{
    const char* const refused[] {
        "",
        "  ",
        "\"text\"",
        "7",
        "null",
        "{\"a\":1} x",
        "{\"a\":1}{\"b\":2}",
        "[1]]",
        "[1][2]",
        "[1,]",
        "{\"a\":1,}",
        "[,1]",
        "[1,,2]",
        "{\"a\" 1}",
        "{'a':1}",
        "['a']",
        "{a:1}",
        "{\"\":1}",
        "[01]",
        "[-01]",
        "[000000000000000000000000012]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[0x10]",
        "[NaN]",
        "[Infinity]",
        "[tru]",
        "[nulll]",
        "[\"\\a\"]",
        "[\"\\u12\"]",
        "[\"\\u0000\"]",
        "[\"tab\there\"]",
        "{\"eventId\":\"x\",\"payload\":[]}  {\"focus\":\"request\",\"ready\":{\"window\":4242}}]}",
    };
    for (const auto* text : refused)
        EXPECT_FALSE (WebJson::parse (text).has_value()) << text;

    const auto spaced = WebJson::parse (" \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n ");
    ASSERT_TRUE (spaced.has_value());
    EXPECT_EQ (WebJson::toCompactString (*spaced), R"({"a":[1,2]})");
}

// A character beyond the basic plane escaped as JSON.stringify and Python write it, as two
// UTF-16 halves, is one character, and what is written from it is a line the helper takes; a
// lone half is no character, and the helper refuses it too.
TEST (WebJson, JoinsEscapedSurrogatePairsAndRefusesLoneHalves)
{
    const juce::String grin (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80"));
    for (const auto* text : { R"({"author":"\ud83d\ude00"})", R"({"author":"\uD83D\uDE00"})" })
    {
        const auto parsed = WebJson::parse (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_EQ (parsed->getProperty ("author", {}).toString(), grin);
        const auto written = WebJson::toCompactString (*parsed);
        EXPECT_EQ (written, juce::String (juce::CharPointer_UTF8 ("{\"author\":\"\xf0\x9f\x98\x80\"}")));
        EXPECT_TRUE (linejson::parse (written.toStdString()).has_value()) << written;
    }
    for (const auto* text : { R"(["\ud83d"])", R"(["\ude00"])", R"(["\ud83d\u0041"])", R"(["\ud83dx"])", R"(["\ude00\ud83d"])" })
        EXPECT_FALSE (WebJson::parse (text).has_value()) << text;
}

// A host may set a locale whose decimal separator is a comma (a toolkit's start-up does);
// numbers on the bridge are JSON's all the same.
TEST (WebJson, NumbersIgnoreTheHostsLocale)
{
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is missing: run scripts/install-deps.sh";
    const auto written = WebJson::toCompactString (juce::Array<juce::var> { 0.5, 984.9, 1e-7 });
    const auto read = WebJson::parse ("[7.5,2.5e-3]");
    std::setlocale (LC_ALL, previous.c_str());

    EXPECT_EQ (written, "[0.5,984.9,1e-07]");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ ((double) (*read)[0], 7.5);
    EXPECT_EQ ((double) (*read)[1], 2.5e-3);
}

// A page call whose arguments hold such a number settles with them, as it does in JavaScript.
TEST (WebBrowser, CallWithAnIntegerBeyondSixtyFourBitsSettles)
{
    RelayRig rig;
    EXPECT_TRUE (rig.browser->handlePageMessage (
        R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[10000000000000000000,-9223372036854775809],"resultId":41}})"));
    const auto result = rig.page->resultOf (41);
    ASSERT_TRUE (result.settled);
    ASSERT_EQ (result.value.size(), 2);
    EXPECT_DOUBLE_EQ ((double) result.value[0], 1e19);
    EXPECT_DOUBLE_EQ ((double) result.value[1], -9223372036854775809.0);
}

TEST (WebBrowser, IgnoresAndCountsMalformedMessagesAndStillSettlesEveryCall)
{
    RelayRig rig;
    const juce::String bad[] {
        "not json",
        "[1,2]",
        "{\"payload\":{}}",
        "{\"eventId\":7,\"payload\":{}}",
        "{\"eventId\":\"\",\"payload\":{}}",
        "{\"eventId\":\"noSuchEvent\",\"payload\":{}}",
        "{\"eventId\":\"__juce__sliderno_such_param\",\"payload\":{\"eventType\":\"requestInitialUpdate\"}}",
        "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"echo\",\"params\":[]}}",
        "{\"eventId\":\"__juce__invoke\",\"payload\":" + repeated ("[", 100000) + "}",
        "",
    };
    for (const auto& line : bad)
    {
        EXPECT_FALSE (rig.browser->handlePageMessage (line)) << line.substring (0, 80);
        // The same line from a receiver that has read it already (the web view, the page host).
        EXPECT_FALSE (rig.browser->handleParsedPageMessage (WebJson::parse (line))) << line.substring (0, 80);
    }
    EXPECT_EQ (rig.browser->getIgnoredMessageCount(), 2 * (int) std::size (bad));
    EXPECT_TRUE (rig.page->events.empty());
    EXPECT_TRUE (rig.browser->handleParsedPageMessage (
        WebJson::parse (R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[3],"resultId":42}})")));
    const auto read = rig.page->resultOf (42);
    ASSERT_TRUE (read.settled);
    EXPECT_EQ (read.value, juce::var (juce::Array<juce::var> { 3 }));

    // Relay events of the wrong shape are dropped by the relay without touching the parameter.
    const auto before = rig.parameter ("flt_cutoff").getValue();
    rig.page->post ("__juce__sliderflt_cutoff", "valueChanged");
    rig.page->post ("__juce__sliderflt_cutoff", juce::var (new juce::DynamicObject()));
    EXPECT_EQ (rig.parameter ("flt_cutoff").getValue(), before);

    // Calls settle: with the result, with no value for an unknown name, and with no value when a
    // function drops its completion.
    const auto echo = rig.page->call ("echo", { 1, "two", repeated ("x", 1 << 20) });
    ASSERT_TRUE (echo.settled);
    EXPECT_EQ (echo.value.size(), 3);
    EXPECT_EQ (echo.value[2].toString().length(), 1 << 20);
    for (const auto* name : { "noSuchFunction", "forgetful" })
    {
        const auto result = rig.page->call (name);
        EXPECT_TRUE (result.settled) << name;
        EXPECT_TRUE (result.value.isVoid()) << name;
    }
}

TEST (WebBrowser, SendsEventsOnlyWhileVisibleButAlwaysSettlesCalls)
{
    RelayRig rig;
    rig.browser->setVisible (false);
    rig.browser->emitEventIfBrowserIsVisible ("meter", 1);
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"requestInitialUpdate"})"));
    EXPECT_TRUE (rig.page->events.empty());
    EXPECT_TRUE (rig.page->call ("echo", { 5 }).settled);

    rig.browser->setVisible (true);
    rig.browser->emitEventIfBrowserIsVisible ("meter", 1);
    EXPECT_EQ (rig.page->named ("meter").size(), 1u);
}

TEST (WebRelays, InitialUpdateSendsPropertiesThenValue)
{
    RelayRig rig;
    rig.parameter ("flt_cutoff").setValueNotifyingHost (rig.parameter ("flt_cutoff").convertTo0to1 (1000.0f));
    rig.parameter ("verb_type").setValueNotifyingHost (rig.parameter ("verb_type").convertTo0to1 (1.0f));
    rig.parameter ("kick_clip_on").setValueNotifyingHost (1.0f);

    struct Case
    {
        const char* eventId;
        const char* parameterId;
        juce::StringArray propertyKeys;
        juce::var value;
    };
    const auto& choices = dynamic_cast<juce::AudioParameterChoice&> (rig.parameter ("verb_type")).choices;
    const Case cases[] {
        { "__juce__sliderflt_cutoff", "flt_cutoff", { "eventType", "start", "end", "skew", "name", "label", "numSteps", "interval", "parameterIndex" }, 1000.0 },
        { "__juce__comboBoxverb_type", "verb_type", { "eventType", "name", "parameterIndex", "choices" }, 0.5 },
        { "__juce__togglekick_clip_on", "kick_clip_on", { "eventType", "name", "parameterIndex" }, true },
    };
    for (const auto& c : cases)
    {
        rig.page->clear();
        rig.page->post (c.eventId, juce::JSON::parse (R"({"eventType":"requestInitialUpdate"})"));
        ASSERT_EQ (rig.page->events.size(), 2u) << c.eventId;
        const auto& properties = rig.page->events[0].payload;
        EXPECT_EQ (eventType (rig.page->events[0]), "propertiesChanged") << c.eventId;
        juce::StringArray keys;
        for (const auto& p : properties.getDynamicObject()->getProperties())
            keys.add (p.name.toString());
        EXPECT_EQ (keys, c.propertyKeys) << c.eventId;
        EXPECT_EQ ((int) properties["parameterIndex"], rig.parameter (c.parameterId).getParameterIndex());

        EXPECT_EQ (eventType (rig.page->events[1]), "valueChanged") << c.eventId;
        EXPECT_NEAR ((double) rig.page->events[1].payload["value"], (double) c.value, 0.5) << c.eventId;
        EXPECT_EQ (rig.page->events[1].payload["value"].isBool(), c.value.isBool()) << c.eventId;
    }
    rig.page->clear();
    rig.page->post ("__juce__comboBoxverb_type", juce::JSON::parse (R"({"eventType":"requestInitialUpdate"})"));
    EXPECT_EQ (rig.page->events[0].payload["choices"].size(), choices.size());
    EXPECT_EQ (rig.page->events[0].payload["choices"][1].toString(), choices[1]);
    EXPECT_DOUBLE_EQ ((double) rig.page->events[1].payload["value"], 1.0 / (choices.size() - 1));
}

TEST (WebRelays, PageChangesReachTheParameterAsHostGestures)
{
    RelayRig rig;
    auto& cutoff = rig.parameter ("flt_cutoff");
    const auto index = juce::String (cutoff.getParameterIndex());

    // A drag: begin, values in parameter units, end; nothing echoes back to the page.
    rig.page->clear();
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"sliderDragStarted"})"));
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"valueChanged","value":2000})"));
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"valueChanged","value":2500})"));
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"sliderDragEnded"})"));
    EXPECT_NEAR (cutoff.convertFrom0to1 (cutoff.getValue()), 2500.0f, 0.5f);
    EXPECT_EQ (rig.gestures, juce::StringArray ("begin " + index, "end " + index));
    EXPECT_TRUE (rig.page->events.empty());

    // A lone change is a whole gesture; an unmatched end changes nothing.
    rig.gestures.clear();
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"valueChanged","value":"3000"})"));
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"sliderDragEnded"})"));
    EXPECT_NEAR (cutoff.convertFrom0to1 (cutoff.getValue()), 3000.0f, 0.5f);
    EXPECT_EQ (rig.gestures, juce::StringArray ("begin " + index, "end " + index));

    // Out of range: the parameter clamps and the page hears the value it really got.
    rig.page->post ("__juce__sliderflt_cutoff", juce::JSON::parse (R"({"eventType":"valueChanged","value":1e9})"));
    ASSERT_EQ (rig.page->named ("__juce__sliderflt_cutoff").size(), 1u);
    EXPECT_FLOAT_EQ ((float) (double) rig.page->events.back().payload["value"], cutoff.getNormalisableRange().end);

    // Combo boxes travel as index / (choices - 1), the nearest index wins.
    auto& verb = rig.parameter ("verb_type");
    const int numChoices = verb.getNumSteps();
    rig.page->post ("__juce__comboBoxverb_type", juce::var (juce::JSON::parse ("{\"eventType\":\"valueChanged\",\"value\":"
                                                                               + juce::String (0.9 / (numChoices - 1)) + "}")));
    EXPECT_EQ (juce::roundToInt (verb.convertFrom0to1 (verb.getValue())), 1);

    rig.page->post ("__juce__togglekick_clip_on", juce::JSON::parse (R"({"eventType":"valueChanged","value":false})"));
    EXPECT_EQ (rig.parameter ("kick_clip_on").getValue(), 0.0f);
    rig.page->post ("__juce__togglekick_clip_on", juce::JSON::parse (R"({"eventType":"valueChanged","value":true})"));
    EXPECT_EQ (rig.parameter ("kick_clip_on").getValue(), 1.0f);
}

TEST (WebRelays, HostChangesReachThePage)
{
    RelayRig rig;
    rig.page->clear();

    auto& cutoff = rig.parameter ("flt_cutoff");
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (440.0f));
    auto& verb = rig.parameter ("verb_type");
    verb.setValueNotifyingHost (1.0f);
    rig.parameter ("kick_clip_on").setValueNotifyingHost (0.0f);
    runPendingMessages();

    const auto last = [&rig] (const char* id) { return rig.page->named (id).back().payload; };
    EXPECT_NEAR ((double) last ("__juce__sliderflt_cutoff")["value"], 440.0, 0.5);
    EXPECT_EQ (last ("__juce__sliderflt_cutoff")["eventType"], "valueChanged");
    EXPECT_DOUBLE_EQ ((double) last ("__juce__comboBoxverb_type")["value"], 1.0);
    EXPECT_EQ (last ("__juce__togglekick_clip_on")["value"], juce::var (false));

    // A change from another thread (automation) arrives through the message loop.
    rig.page->clear();
    std::thread ([&cutoff] { cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (880.0f)); }).join();
    runPendingMessages();
    ASSERT_EQ (rig.page->named ("__juce__sliderflt_cutoff").size(), 1u);
    EXPECT_NEAR ((double) last ("__juce__sliderflt_cutoff")["value"], 880.0, 0.5);
}
