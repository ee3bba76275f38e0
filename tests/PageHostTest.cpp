// The page host tool as the page's browser tests use it: a scripted session over its standard
// streams, with the real processor playing a kick loop behind it.

#include "processor/PluginProcessor.h"
#include "web/WebJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Runs the page host binary as a child process with pipes on its stdin and stdout. send writes
// request lines, readLine and readUntil parse reply lines as JSON, and waitForExit or the
// destructor reap the child. pid stays -1 if a pipe cannot be made and is negative if fork fails,
// which the tests check first.
class PageHost
{
public:
    PageHost()
    {
        // in carries requests to the child's stdin, and out carries its stdout back. Index 0 of
        // each pair is the read end and index 1 the write end.
        int in[2], out[2];
        if (pipe (in) != 0 || pipe (out) != 0)
            return;
        pid = fork();
        // In the child, the pipe ends are moved onto stdin and stdout and all four originals are
        // closed. This way, closing the parent's write end later gives the host an end of input,
        // with no copy of that end left open in the child.
        if (pid == 0)
        {
            dup2 (in[0], STDIN_FILENO);
            dup2 (out[1], STDOUT_FILENO);
            for (int fd : { in[0], in[1], out[0], out[1] })
                close (fd);
            // The host is started at 120 bpm, which the onset count in the first test relies on.
            // If execl fails, _exit(127) ends the child without running the parent's cleanup.
            execl (GRUMBOLT_PAGEHOST_BINARY, GRUMBOLT_PAGEHOST_BINARY, "--bpm", "120", (char*) nullptr);
            _exit (127);
        }
        // The parent closes the ends it does not use, so a read on fromHost sees end of output
        // once the child has gone.
        close (in[0]);
        close (out[1]);
        toHost = in[1];
        fromHost = out[0];
    }

    ~PageHost()
    {
        // Closing input first lets the host end on its own. If waitForExit has not reaped it, it
        // is killed and waited on so no zombie is left behind.
        closeInput();
        if (pid > 0 && ! exited)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        if (fromHost >= 0)
            close (fromHost);
    }

    void send (const juce::String& line)
    {
        const auto text = line + "\n";
        // ASSERT_EQ in a void member only returns from send, so a short write fails the test, but
        // the calling test keeps running.
        ASSERT_EQ (write (toHost, text.toRawUTF8(), text.getNumBytesAsUTF8()), (ssize_t) text.getNumBytesAsUTF8());
    }

    void closeInput()
    {
        if (toHost >= 0)
            close (toHost);
        // Resetting to -1 makes the second call, from the destructor, do nothing.
        toHost = -1;
    }

    // The next line as JSON; void after the timeout or at the end of output.
    juce::var readLine (int timeoutMs = 5000)
    {
        // One deadline covers the whole call, so several partial reads still end within timeoutMs.
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            // Buffered text is used before waiting for more. One read can carry several lines, and
            // the rest stay in pending for later calls.
            if (const auto newline = pending.find ('\n'); newline != std::string::npos)
            {
                const auto line = pending.substr (0, newline);
                pending.erase (0, newline + 1);
                const auto parsed = WebJson::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
                // A line that fails to parse comes back as the string <not JSON> rather than void,
                // so callers that stop on void keep reading past it.
                return parsed ? *parsed : juce::var ("<not JSON>");
            }
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline)
                return {};
            pollfd fd { fromHost, POLLIN, 0 };
            // poll waits at most the time left. A timeout or an error gives void.
            if (poll (&fd, 1, (int) (deadline - now)) <= 0)
                return {};
            char buffer[65536];
            const auto n = read (fromHost, buffer, sizeof (buffer));
            // A zero-byte read means the host closed its output. A partial line still in pending
            // is then never returned.
            if (n <= 0)
                return {};
            pending.append (buffer, (size_t) n);
        }
    }

    // Reads until a line satisfies `match`; void when none does in time.
    template <typename Match>
    juce::var readUntil (Match match, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        // Each readLine gets only the time left, so the whole search ends by the deadline. A void
        // line ends the search early because it means a timeout or the end of output.
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            const auto line = readLine ((int) (deadline - juce::Time::getMillisecondCounter()));
            if (line.isVoid())
                break;
            if (match (line))
                return line;
        }
        return {};
    }

    int waitForExit (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            int status = 0;
            // WNOHANG makes this a poll. An exit other than a normal one gives -1, and -2 means
            // the host was still running when time ran out.
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            }
            readLine (10); // keeps its output flowing until it ends
        }
        return -2;
    }

    // Public so that tests can check the start worked before using the host.
    pid_t pid = -1;

private:
    int toHost = -1, fromHost = -1;
    bool exited = false;
    // Bytes already read but not yet split into lines; they persist between readLine calls.
    std::string pending;
};

// Page events arrive under an event property. A line without one yields void here and in isEvent
// below.
juce::var eventOf (const juce::var& line) { return line.getProperty ("event", {}); }

bool isEvent (const juce::var& line, const char* eventId) { return eventOf (line).getProperty ("eventId", {}) == juce::var (eventId); }

// Sends a request and reads up to its answer (the `kind` line with the request's id); the lines
// before it are kept in `before`.
juce::var ask (PageHost& host, const juce::String& request, const char* kind, std::vector<juce::var>* before = nullptr)
{
    // The id is read back from the request's own JSON, so every request passed to ask must parse
    // and carry an id.
    const auto id = WebJson::parse (request)->getProperty ("id", {});
    host.send (request);
    return host.readUntil ([&] (const juce::var& l) {
        // Lines of another kind or id are kept in before when it is given, so a test can inspect
        // events that arrived ahead of the answer. On a timeout the result's kind property is
        // void.
        if (l.hasProperty (kind) && l[kind]["id"] == id)
            return true;
        if (before != nullptr)
            before->push_back (l);
        return false;
    })[kind];
}
} // namespace

TEST (PageHost, AnswersAScriptedSessionWithTheRealProcessorBehindIt)
{
    PageHost host;
    ASSERT_GT (host.pid, 0);

    // The host's first line is the init message, which lists the functions the page can invoke.
    const auto init = host.readLine();
    ASSERT_TRUE (init.hasProperty ("init"));
    EXPECT_TRUE (init["init"].toString().contains ("\"__juce__functions\":[\"setEditorSize\""));

    // A line that is not JSON goes first. The answers read below still arrive, so the session
    // carries on past it.
    host.send ("this is not JSON");
    host.send (R"({"eventId":"__juce__invoke","payload":{"name":"getPresetList","params":[],"resultId":0}})");
    host.send (R"({"eventId":"__juce__invoke","payload":{"name":"getBuildInfo","params":[],"resultId":1}})");
    host.send (R"({"eventId":"__juce__sliderflt_cutoff","payload":{"eventType":"requestInitialUpdate"}})");
    // Two resource requests: the root page exists, and the sub path is answered below with 404.
    host.send (R"({"resource":"/","id":7})");
    host.send (R"({"resource":"/sub/main.js","id":8})");
    host.send (R"({"navigation":{"id":3,"url":"juce://juce.backend/"}})");
    host.send (R"({"navigation":{"id":4,"url":"https://example.com/"}})");

    // Each invoke is answered by a __juce__complete event whose promiseId is the resultId sent.
    // getBuildInfo's result carries the version.
    for (int promiseId : { 0, 1 })
    {
        const auto done = host.readUntil ([promiseId] (const juce::var& l) {
            return isEvent (l, "__juce__complete") && (int) eventOf (l)["payload"]["promiseId"] == promiseId;
        });
        ASSERT_FALSE (done.isVoid()) << promiseId;
        if (promiseId == 1)
        {
            EXPECT_EQ (eventOf (done)["payload"]["result"]["version"], juce::var ("1.0.3"));
        }
    }

    // requestInitialUpdate on the cutoff slider brings two events, its properties first and then
    // its value, read in that order.
    const auto properties = host.readUntil ([] (const juce::var& l) { return isEvent (l, "__juce__sliderflt_cutoff"); });
    EXPECT_EQ (eventOf (properties)["payload"]["eventType"], juce::var ("propertiesChanged"));
    const auto value = host.readUntil ([] (const juce::var& l) { return isEvent (l, "__juce__sliderflt_cutoff"); });
    EXPECT_EQ (eventOf (value)["payload"]["eventType"], juce::var ("valueChanged"));
    EXPECT_TRUE (eventOf (value)["payload"]["value"].isDouble() || eventOf (value)["payload"]["value"].isInt());

    // Resource answers are read in request order: id 7 with the page as base64 HTML, then id 8
    // with 404 and no body.
    const auto page = host.readUntil ([] (const juce::var& l) { return l.hasProperty ("resource"); });
    EXPECT_EQ (page["resource"]["id"], juce::var (7));
    EXPECT_EQ (page["resource"]["status"], juce::var (200));
    EXPECT_EQ (page["resource"]["mime"], juce::var ("text/html"));
    juce::MemoryOutputStream html;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (html, page["resource"]["base64"].toString()));
    EXPECT_TRUE (html.toString().contains ("<html"));
    const auto missing = host.readUntil ([] (const juce::var& l) { return l.hasProperty ("resource"); });
    EXPECT_EQ (missing["resource"]["id"], juce::var (8));
    EXPECT_EQ (missing["resource"]["status"], juce::var (404));
    EXPECT_FALSE (missing["resource"].hasProperty ("base64"));

    // Navigation questions are answered by the editor's own gate: its page, and nothing else.
    for (const auto& [id, allowed] : { std::pair { 3, true }, std::pair { 4, false } })
    {
        const auto answer = host.readUntil ([] (const juce::var& l) { return l.hasProperty ("navigation"); });
        EXPECT_EQ (answer["navigation"]["id"], juce::var (id));
        EXPECT_EQ (answer["navigation"]["allow"], juce::var (allowed)) << id;
    }

    // A few seconds of a 120 bpm kick loop (two kicks a second): the meter's onset count rises while playing.
    int firstOnset = -1, lastOnset = -1;
    // Reading for 4 s at two kicks a second spans about 8 onsets. The check asks for at least 4
    // between the first and last meter reports seen.
    const auto deadline = juce::Time::getMillisecondCounter() + 4000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // The 1 s read timeout lets the loop recheck its deadline. Lines other than meter events
        // are skipped.
        const auto line = host.readLine (1000);
        if (isEvent (line, "meter"))
        {
            const auto& meter = eventOf (line)["payload"];
            EXPECT_TRUE ((bool) meter["playing"]);
            lastOnset = (int) meter["onset"];
            if (firstOnset < 0)
                firstOnset = lastOnset;
        }
    }
    EXPECT_GE (lastOnset - firstOnset, 4) << firstOnset << " .. " << lastOnset;

    // Closing the host's input ends the session, and the host is expected to exit with status 0
    // within 10 s.
    host.closeInput();
    EXPECT_EQ (host.waitForExit (10000), 0);
}

TEST (PageHost, ReadsAndSetsParametersAsAHostAndReportsTheUndoState)
{
    GrumboltLiteAudioProcessor reference; // defaults and ranges to compare with
    auto* cutoff = reference.getState().getParameter ("flt_cutoff");
    ASSERT_NE (cutoff, nullptr);

    PageHost host;
    ASSERT_GT (host.pid, 0);
    ASSERT_TRUE (host.readLine().hasProperty ("init"));

    // value is the normalised 0..1 position and scaled is the same position in the parameter's
    // units, checked through convertFrom0to1.
    const auto initial = ask (host, R"({"param":"flt_cutoff","id":1})", "param");
    EXPECT_EQ (initial["status"], juce::var (200));
    EXPECT_EQ (initial["name"], juce::var ("flt_cutoff"));
    EXPECT_NEAR ((double) initial["value"], cutoff->getDefaultValue(), 1e-6);
    EXPECT_NEAR ((double) initial["scaled"], cutoff->convertFrom0to1 (cutoff->getDefaultValue()), 1e-3);

    // Nothing has changed yet, so neither undo nor redo is available.
    const auto undoBefore = ask (host, R"({"undoState":true,"id":2})", "undoState");
    EXPECT_EQ (undoBefore["canUndo"], juce::var (false));
    EXPECT_EQ (undoBefore["canRedo"], juce::var (false));

    // The page marks an undo point, then the host's automation moves the cutoff: the page's relay
    // hears of it before the answer, and the change can be undone.
    host.send (R"({"eventId":"__juce__invoke","payload":{"name":"undoMark","params":[],"resultId":0}})");
    std::vector<juce::var> before;
    // before gathers the lines that arrive ahead of the answer, which is where the slider's
    // valueChanged relay is looked for.
    const auto set = ask (host, R"({"setParam":"flt_cutoff","value":0.25,"id":3})", "param", &before);
    EXPECT_EQ (set["status"], juce::var (200));
    // The reference processor receives the same write, so its getValue gives the figure the host's
    // answer is compared with.
    cutoff->setValueNotifyingHost (0.25f); // the value the parameter keeps (snapped to its interval)
    EXPECT_NEAR ((double) set["value"], cutoff->getValue(), 1e-6);
    EXPECT_NEAR ((double) set["scaled"], cutoff->convertFrom0to1 (cutoff->getValue()), 1e-3);
    const auto relayed = std::find_if (before.begin(), before.end(), [] (const juce::var& l) {
        return isEvent (l, "__juce__sliderflt_cutoff") && eventOf (l)["payload"]["eventType"] == juce::var ("valueChanged");
    });
    ASSERT_NE (relayed, before.end());
    // The relayed value is in the parameter's units, so it is compared with scaled rather than
    // value.
    EXPECT_NEAR ((double) eventOf (*relayed)["payload"]["value"], (double) set["scaled"], 1e-3);
    EXPECT_EQ (ask (host, R"({"undoState":true,"id":4})", "undoState")["canUndo"], juce::var (true));

    // Undo through the page's invoke returns the cutoff to its default and makes redo available.
    host.send (R"({"eventId":"__juce__invoke","payload":{"name":"undo","params":[],"resultId":1}})");
    const auto undone = ask (host, R"({"param":"flt_cutoff","id":5})", "param");
    EXPECT_NEAR ((double) undone["value"], cutoff->getDefaultValue(), 1e-6);
    EXPECT_EQ (ask (host, R"({"undoState":true,"id":6})", "undoState")["canRedo"], juce::var (true));

    struct Case
    {
        const char* request;
        int status;
        double value; // normalised, read back; negative: not checked
    };
    // scaled takes units, or an index for a choice. Out-of-range input ends at 0 or 1. A missing
    // or non-number value gives 400 and an unknown name gives 404, both answered without a value.
    const Case cases[] = {
        { R"({"setParam":"src_type","scaled":1,"id":10})", 200, 1.0 }, // a choice by its index
        { R"({"setParam":"src_type","scaled":0,"id":11})", 200, 0.0 },
        { R"({"setParam":"flt_cutoff","scaled":1e9,"id":12})", 200, 1.0 },  // units beyond the range
        { R"({"setParam":"flt_cutoff","value":-3,"id":13})", 200, 0.0 },    // normalised beyond 0..1
        { R"({"setParam":"flt_cutoff","value":"loud","id":14})", 400, -1 }, // no number: unchanged
        { R"({"setParam":"flt_cutoff","id":15})", 400, -1 },
        { R"({"param":"no_such_param","id":16})", 404, -1 },
        { R"({"setParam":"no_such_param","value":0.5,"id":17})", 404, -1 },
    };
    for (const auto& c : cases)
    {
        const auto answer = ask (host, c.request, "param");
        EXPECT_EQ (answer["status"], juce::var (c.status)) << c.request;
        if (c.value >= 0)
        {
            EXPECT_NEAR ((double) answer["value"], c.value, 1e-6) << c.request;
        }
        else
        {
            EXPECT_FALSE (answer.hasProperty ("value")) << c.request;
        }
    }
    // The cutoff stays at 0 from the value -3 case, because the two failed writes after it left it
    // unchanged.
    EXPECT_NEAR ((double) ask (host, R"({"param":"flt_cutoff","id":20})", "param")["value"], 0.0, 1e-6);

    host.closeInput();
    EXPECT_EQ (host.waitForExit (10000), 0);
}
