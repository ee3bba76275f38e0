// grumbolt-pagehost: the plug-in's processor and editor bridge behind a page that talks over
// standard input and output, one compact JSON object per line. The back end of the page's
// browser tests, and a way to run the page against the real plug-in without a host.
//
//   stdout, first line   {"init": "<start-up script>"}
//   stdin                {"eventId": "...", "payload": ...}       as the page posts it
//                        {"resource": "/index.html", "id": 7}     a page file
//                        {"navigation": {"id": 3, "url": "..."}}  may the page go there?
//   stdout               {"event": {"eventId": "...", "payload": <value>}}
//                        {"resource": {"id": 7, "status": 200, "mime": "text/html", "base64": "...", "policy": "..."}}
//                        {"resource": {"id": 8, "status": 404}}
//                        {"navigation": {"id": 3, "allow": false}}  the editor's pageAboutToLoad
// A file's "policy" is the Content-Security-Policy the web view serves it with (a browser test
// serves it so too).
//
// What a host sees and does, for tests that watch the page from outside:
//   stdin                {"param": "flt_cutoff", "id": 9}                  read a parameter
//                        {"setParam": "flt_cutoff", "value": 0.5, "id": 10}   set it normalised,
//                        {"setParam": "flt_cutoff", "scaled": 800, "id": 11}  or in its own units
//                        {"undoState": true, "id": 12}
//                        {"program": 4, "id": 15}      choose a program (a factory preset) in the host's menu
//                        {"hostLoad": true, "id": 16}  the host saves the state and loads it back, as a
//                                                      host preset or a session restore does
//   stdout               {"param": {"id": 9, "status": 200, "name": "flt_cutoff", "value": <0..1>, "scaled": <units>}}
//                        {"param": {"id": 13, "status": 404, "name": "nope"}}     no such parameter
//                        {"param": {"id": 14, "status": 400, "name": "flt_cutoff"}}  no numeric value
//                        {"undoState": {"id": 12, "canUndo": false, "canRedo": false}}
//                        {"program": {"id": 15, "current": 4}}
//                        {"hostLoad": {"id": 16}}
// A choice's scaled value is its index, a switch's 0 or 1. A set is one automation gesture
// (begin, set and notify, end) on the message thread, as a host's automation would arrive, and
// its answer carries the value read back afterwards; events it causes are written before it.
//
// Nothing else is written to stdout. End of input ends the program.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "tools/common/FixedTempoPlayHead.h"
#include "tools/common/KickSynth.h"
#include "tools/webview/PagePolicy.h"
#include "web/WebJson.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int exitBadInput = 2;
constexpr int httpOk = 200, httpBadRequest = 400, httpNotFound = 404;

struct Options
{
    double bpm = 120.0;
    double rate = 48000.0;
    int block = 512;
    juce::File wav;
};

void printUsage()
{
    std::cerr << "usage: grumbolt-pagehost [--bpm N] [--rate HZ] [--block N] [--wav FILE]\n"
                 "  --bpm N     host tempo; the transport plays from position 0 (default 120)\n"
                 "  --rate HZ   sample rate of the generated kick loop (default 48000)\n"
                 "  --block N   block size handed to the processor (default 512)\n"
                 "  --wav FILE  loop this file instead of the generated kick loop (its own rate)\n"
                 "One JSON object per line each way: page messages and requests on stdin, the start-up\n"
                 "script, events and answers on stdout. Requests (each answered by one line with its id):\n"
                 "  {\"resource\": \"/index.html\", \"id\": 1}               a page file\n"
                 "  {\"param\": \"flt_cutoff\", \"id\": 2}                   a parameter: normalised and in its units\n"
                 "  {\"setParam\": \"flt_cutoff\", \"value\": 0.5, \"id\": 3}  set it as automation would (\"value\"\n"
                 "                                                     normalised, or \"scaled\" in its units)\n"
                 "  {\"undoState\": true, \"id\": 4}                       canUndo and canRedo\n";
}

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--bpm" && hasValue)
            options.bpm = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--rate" && hasValue)
            options.rate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--block" && hasValue)
            options.block = juce::String (argv[++i]).getIntValue();
        else if (arg == "--wav" && hasValue)
            options.wav = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            return false;
    }
    return options.bpm >= 20.0 && options.bpm <= 400.0 && options.rate >= 8000.0 && options.rate <= 384000.0
           && options.block >= 16 && options.block <= 8192;
}

// Our lines go to the original standard output; everything else that writes to fd 1 (framework
// messages, stray prints) is sent to stderr instead, so the line protocol stays clean.
class LineOutput
{
public:
    LineOutput()
    {
        out = fdopen (dup (STDOUT_FILENO), "w");
        dup2 (STDERR_FILENO, STDOUT_FILENO);
    }

    ~LineOutput()
    {
        if (out != nullptr)
            std::fclose (out);
    }

    bool ok() const { return out != nullptr; }

    void write (const juce::var& object)
    {
        const auto line = WebJson::toCompactString (object);
        const std::lock_guard<std::mutex> lock (mutex);
        std::fwrite (line.toRawUTF8(), 1, line.getNumBytesAsUTF8(), out);
        std::fputc ('\n', out);
        std::fflush (out);
    }

private:
    std::FILE* out = nullptr;
    std::mutex mutex;
};

using WebJson::makeObject;

class StdioTransport : public tarvo::WebPageTransport
{
public:
    explicit StdioTransport (LineOutput& o) : output (o) {}

    void sendEvent (const juce::String& eventId, const juce::var& payload) override
    {
        output.write (makeObject ({ { "event", makeObject ({ { "eventId", eventId }, { "payload", payload } }) } }));
    }

private:
    LineOutput& output;
};

// Feeds the loop through the processor block by block at the pace of real time.
class AudioThread : public juce::Thread
{
public:
    AudioThread (GrumboltLiteAudioProcessor& p, FixedTempoPlayHead& ph, juce::AudioBuffer<float> loopToPlay, double rate, int blockSize)
        : juce::Thread ("pagehost audio"), processor (p), playHead (ph), loop (std::move (loopToPlay)), sampleRate (rate),
          block (blockSize)
    {
    }

    void run() override
    {
        const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        const int mainInputs = processor.getMainBusNumInputChannels();
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        const double blockMs = 1000.0 * block / sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        int readPosition = 0;

        while (! threadShouldExit())
        {
            buffer.clear();
            for (int i = 0; i < block; ++i)
            {
                for (int ch = 0; ch < mainInputs; ++ch)
                    buffer.setSample (ch, i, loop.getSample (ch % loop.getNumChannels(), readPosition));
                readPosition = (readPosition + 1) % loop.getNumSamples();
            }
            processor.processBlock (buffer, midi);
            playHead.position += block;

            next += blockMs;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                wait_ms (wait);
            else
                next = juce::Time::getMillisecondCounterHiRes(); // fell behind: do not try to catch up
        }
    }

private:
    void wait_ms (double ms) { juce::Thread::sleep (juce::jmax (1, (int) ms)); }

    GrumboltLiteAudioProcessor& processor;
    FixedTempoPlayHead& playHead;
    juce::AudioBuffer<float> loop;
    double sampleRate;
    int block;
};

juce::var answerResource (const juce::var& request, const tarvo::WebBrowserComponent& browser)
{
    const auto path = request.getProperty ("resource", {});
    const auto resource = path.isString() ? browser.getResource (path.toString()) : std::nullopt;
    auto answer = makeObject ({ { "id", request.getProperty ("id", {}) }, { "status", resource ? httpOk : httpNotFound } });
    if (resource)
    {
        answer.getDynamicObject()->setProperty ("mime", resource->mimeType);
        answer.getDynamicObject()->setProperty ("base64", juce::Base64::toBase64 (resource->data.data(), resource->data.size()));
        answer.getDynamicObject()->setProperty ("policy", pagepolicy::contentSecurityPolicy);
    }
    return makeObject ({ { "resource", answer } });
}

bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

// Reads the parameter named by `key` and, for a set, first moves it as a host's automation
// would: one gesture around one notified change.
juce::var answerParam (const juce::var& request, const char* key, GrumboltLiteAudioProcessor& processor)
{
    const auto name = request.getProperty (key, {}).toString();
    auto* param = processor.getState().getParameter (name);
    auto answer = makeObject ({ { "id", request.getProperty ("id", {}) }, { "name", name } });
    auto* fields = answer.getDynamicObject();
    auto status = param != nullptr ? httpOk : httpNotFound;

    if (param != nullptr && juce::String (key) == "setParam")
    {
        const auto value = request.getProperty ("value", {});
        const auto scaled = request.getProperty ("scaled", {});
        if (isNumber (value) || isNumber (scaled))
        {
            const auto& range = param->getNormalisableRange();
            const auto normalised = isNumber (value)
                                        ? juce::jlimit (0.0f, 1.0f, (float) (double) value)
                                        : range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) (double) scaled));
            param->beginChangeGesture();
            param->setValueNotifyingHost (normalised);
            param->endChangeGesture();
        }
        else
        {
            status = httpBadRequest;
        }
    }

    fields->setProperty ("status", status);
    if (status == httpOk)
    {
        fields->setProperty ("value", param->getValue());
        fields->setProperty ("scaled", param->convertFrom0to1 (param->getValue()));
    }
    return makeObject ({ { "param", answer } });
}

juce::var answerUndoState (const juce::var& request, GrumboltLiteAudioProcessor& processor)
{
    auto answer = processor.getUndoState();
    answer.getDynamicObject()->setProperty ("id", request.getProperty ("id", {}));
    return makeObject ({ { "undoState", answer } });
}

// What a host's program menu and its state calls do, on the message thread.
juce::var answerHostCall (const juce::var& request, GrumboltLiteAudioProcessor& processor)
{
    const auto id = request.getProperty ("id", {});
    if (request.getDynamicObject()->hasProperty ("program"))
    {
        processor.setCurrentProgram ((int) request.getProperty ("program", -1));
        return makeObject ({ { "program", makeObject ({ { "id", id }, { "current", processor.getCurrentProgram() } }) } });
    }
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return makeObject ({ { "hostLoad", makeObject ({ { "id", id } }) } });
}

// The editor's own gate decides: its page, and nothing else.
juce::var answerNavigation (const juce::var& line, tarvo::WebBrowserComponent& browser)
{
    const auto question = line.getProperty ("navigation", {});
    const auto url = question.getProperty ("url", {});
    const bool allow = url.isString() && browser.pageAboutToLoad (url.toString());
    return makeObject ({ { "navigation", makeObject ({ { "id", question.getProperty ("id", {}) }, { "allow", allow } }) } });
}

// The request an input line makes of the tool itself (rather than a page message), or nothing.
std::optional<juce::var> answerRequest (const juce::var& line, GrumboltLiteAudioProcessor& processor, tarvo::WebBrowserComponent& browser)
{
    auto* object = line.getDynamicObject();
    if (object == nullptr)
        return std::nullopt;
    if (object->hasProperty ("resource"))
        return answerResource (line, browser);
    if (object->hasProperty ("navigation"))
        return answerNavigation (line, browser);
    for (auto* key : { "param", "setParam" })
        if (object->hasProperty (key))
            return answerParam (line, key, processor);
    if (object->hasProperty ("undoState"))
        return answerUndoState (line, processor);
    if (object->hasProperty ("program") || object->hasProperty ("hostLoad"))
        return answerHostCall (line, processor);
    return std::nullopt;
}

// One input line, on the message thread.
void handleLine (const juce::String& line, GrumboltLiteAudioProcessor& processor, tarvo::WebBrowserComponent& browser, LineOutput& output)
{
    const auto parsed = WebJson::parse (line);
    if (parsed)
    {
        if (const auto answer = answerRequest (*parsed, processor, browser))
        {
            output.write (*answer);
            return;
        }
    }

    if (! browser.handleParsedPageMessage (parsed))
        std::cerr << "pagehost: ignored input line (" << browser.getIgnoredMessageCount()
                  << " so far): " << line.substring (0, 200) << "\n";
}

juce::AudioBuffer<float> loadLoop (const Options& options, double& rate)
{
    if (options.wav == juce::File())
    {
        rate = options.rate;
        return KickSynth::kickLoop (1, options.bpm, rate, 2);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.wav));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 28))
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parseOptions (argc, argv, options))
    {
        printUsage();
        return exitBadInput;
    }

    LineOutput output;
    if (! output.ok())
        return 1;

    juce::ScopedJuceInitialiser_GUI juceInit;

    double rate = options.rate;
    auto loop = loadLoop (options, rate);
    if (loop.getNumSamples() == 0)
    {
        std::cerr << "pagehost: cannot read " << options.wav.getFullPathName() << "\n";
        return exitBadInput;
    }

    GrumboltLiteAudioProcessor processor;
    FixedTempoPlayHead playHead (options.bpm, rate);
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (rate, options.block);
    processor.prepareToPlay (rate, options.block);

    std::unique_ptr<juce::AudioProcessorEditor> editorOwner (processor.createEditor());
    auto& browser = dynamic_cast<GrumboltLiteAudioProcessorEditor&> (*editorOwner).getBridge().getBrowser();
    StdioTransport transport (output);
    browser.setPageTransport (&transport);
    output.write (makeObject ({ { "init", browser.getStartupScript() } }));

    AudioThread audio (processor, playHead, std::move (loop), rate, options.block);
    // Real-time scheduling needs privileges; without them it runs as a normal thread.
    if (! audio.startRealtimeThread (juce::Thread::RealtimeOptions {}))
        audio.startThread (juce::Thread::Priority::highest);

    std::thread reader ([&processor, &browser, &output] {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto text = juce::String::fromUTF8 (line.data(), (int) line.size());
            juce::MessageManager::callAsync ([text, &processor, &browser, &output] { handleLine (text, processor, browser, output); });
        }
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    reader.join();
    audio.stopThread (2000);
    browser.setPageTransport (nullptr);
    editorOwner.reset();
    processor.releaseResources();
    processor.setPlayHead (nullptr);
    return 0;
}
