// grumbolt-render: runs audio through the plug-in's processor offline, as a host would, and
// writes the result with a short summary.

#include "RenderOptions.h"
#include "RenderPresets.h"
#include "modules/rumble/KWeight.h"
#include "processor/PluginProcessor.h"
#include "storage/SafeFile.h"
#include "tools/common/FixedTempoPlayHead.h"
#include "tools/common/KickSynth.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <iostream>
#include <unistd.h>

namespace
{
// The one failure exit status, shared by command-line errors and by any RenderError during the
// render; success returns 0.
constexpr int exitBadInput = 2;

// Thrown by the helpers below and caught only in main, which prints the message.
struct RenderError
{
    juce::String message;
};

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// `what` names the file in messages ("input" or "side-chain"); the sample rate is kept as read,
// never converted.
Audio readAudio (const juce::File& file, const char* what)
{
    if (! file.existsAsFile())
        throw RenderError { juce::String (what) + " file not found: " + file.getFullPathName() };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw RenderError { juce::String (what) + " file is not a readable WAV or AIFF file: " + file.getFullPathName() };
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderError { juce::String (what) + " file must be mono or stereo: " + file.getFullPathName() };
    // AudioBuffer sizes are int, so longer files are refused before the casts below.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        throw RenderError { juce::String (what) + " file is too long: " + file.getFullPathName() };

    Audio audio;
    audio.sampleRate = reader->sampleRate;
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

// Applies the --set pairs in command-line order, so a later value for the same ID wins.
void applySettings (GrumboltLiteAudioProcessor& processor, const RenderOptions& options)
{
    for (const auto& [id, text] : options.sets)
    {
        auto* param = processor.getState().getParameter (id);
        if (param == nullptr)
            throw RenderError { "unknown parameter ID: " + id };

        const auto value = parseNumber (text);
        if (! value)
            throw RenderError { "value for " + id + " is not a number: \"" + text + "\"" };

        // The comparison stays in double, but the value set is the float clamp; for example, a
        // range of 0..1 given "1.5" prints a note and sets 1.
        const auto& range = param->getNormalisableRange();
        // Compared in double: most decimal values (0.4) have no exact float, yet are in range.
        const float clamped = juce::jlimit (range.start, range.end, (float) *value);
        if (*value < (double) range.start || *value > (double) range.end)
            std::cerr << "note: " << id << "=" << text << " is outside " << range.start << ".." << range.end
                      << ", clamped to " << clamped << "\n";

        // setValueNotifyingHost takes a normalised 0..1 value, so the clamped value in the
        // parameter's units is converted first.
        param->setValueNotifyingHost (range.convertTo0to1 (clamped));
    }
}

// Skips parameters without a range; the default is printed both in the parameter's own units and
// as the parameter's own text.
void listParameters (GrumboltLiteAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (param == nullptr)
            continue;
        const auto& range = param->getNormalisableRange();
        std::cout << param->getParameterID() << "\t" << param->getName (100) << "\t" << range.start << ".."
                  << range.end << "\tdefault " << range.convertFrom0to1 (param->getDefaultValue()) << " ("
                  << param->getText (param->getDefaultValue(), 100) << ")\t"
                  << (param->isAutomatable() ? "automatable" : "not automatable") << "\n";
    }
}

struct Summary
{
    int frames = 0;
    double sampleRate = 0.0;
    int channels = 0;
    double peakDbfs = 0.0, rmsDbfs = 0.0;
    // For example, stereo with weighted mean squares of 0.25 each sums to 0.5, giving -0.691 -
    // 3.01 = about -3.70.
    double kLoudnessDb = 0.0; // K-weighted, ungated: -0.691 + 10 log10 of the summed channel mean squares
    int onsets = 0;
    int latencySamples = 0;
    double realtimeFactor = 0.0;

    // These property names are the keys of the --summary-json object and of the line printed after
    // the render.
    juce::var toVar() const
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("frames", frames);
        object->setProperty ("sample_rate", sampleRate);
        object->setProperty ("channels", channels);
        object->setProperty ("peak_dbfs", peakDbfs);
        object->setProperty ("rms_dbfs", rmsDbfs);
        object->setProperty ("k_loudness_db", kLoudnessDb);
        object->setProperty ("onsets", onsets);
        object->setProperty ("latency_samples", latencySamples);
        object->setProperty ("realtime_factor", realtimeFactor);
        return juce::var (object);
    }
};

// Loudness in the manner of broadcast meters, without their gating: every channel K-weighted,
// mean squares summed over channels.
double kLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        // A fresh weighting filter for each channel, so one channel's filter state never carries
        // into the next.
        KWeight weight;
        weight.prepare (sampleRate);
        double channelSum = 0.0;
        const auto* x = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double k = weight.process (x[i]);
            channelSum += k * k;
        }
        // Dividing by at least 1 makes an empty buffer add 0 instead of dividing by zero.
        sum += channelSum / juce::jmax (1, audio.getNumSamples());
    }
    // Near-silence is reported as -200 instead of taking the logarithm of zero.
    return sum > 1.0e-20 ? -0.691 + 10.0 * std::log10 (sum) : -200.0;
}

double toDbfs (double gain)
{
    // For example, a gain of 0.5 gives about -6.02; at or below 1e-10 (-200 dB) the floor is -200.
    return gain > 1.0e-10 ? 20.0 * std::log10 (gain) : -200.0;
}

// Writes through a temporary file beside the target, so a failure never leaves a partial file
// or damages an existing one.
void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Checked first so a missing folder gets its own message instead of a generic write failure.
    if (! target.getParentDirectory().isDirectory())
        throw RenderError { "output folder does not exist: " + target.getParentDirectory().getFullPathName() };

    juce::TemporaryFile temp (target);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            throw RenderError { "cannot write output file: " + target.getFullPathName() };

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            throw RenderError { "cannot write output file: " + target.getFullPathName() };
        // Released only once a writer exists: when createWriterFor fails it does not delete the
        // stream, so the unique_ptr must still free it.
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            throw RenderError { "cannot write output file: " + target.getFullPathName() };
    }
    // The scope above has destroyed the writer and its stream, which finishes the file before it
    // replaces the target; after any throw, the TemporaryFile destructor deletes the temporary
    // file.
    if (! temp.overwriteTargetFileWithTemporary())
        throw RenderError { "cannot write output file: " + target.getFullPathName() };
}

void writeText (const juce::File& target, const juce::String& text)
{
    if (! SafeFile::replaceWithText (target, text))
        throw RenderError { "cannot write summary file: " + target.getFullPathName() };
}

// The audio to render: the input (a file or synthesised kicks) and the optional side-chain.
struct Inputs
{
    Audio input;
    Audio side;
};

// A synthesised input uses --rate and --bpm; a file input keeps its own rate, so --rate has no
// effect with --in.
Inputs readInputs (const RenderOptions& options)
{
    Inputs inputs;
    if (options.in != juce::File())
        inputs.input = readAudio (options.in, "input");
    else
        inputs.input = { KickSynth::kickLoop (options.kickBars, options.bpm, options.rate, 1, options.kickStyle), options.rate };

    if (options.sidechain != juce::File())
    {
        inputs.side = readAudio (options.sidechain, "side-chain");
        // The side-chain is never resampled, so its rate must match the input's.
        if (! juce::approximatelyEqual (inputs.side.sampleRate, inputs.input.sampleRate))
            throw RenderError { "side-chain sample rate " + juce::String (inputs.side.sampleRate) + " differs from the input's "
                                + juce::String (inputs.input.sampleRate) };
    }
    return inputs;
}

// In the order a user expects: the state chunk, then the preset, then single parameters.
void loadSettings (GrumboltLiteAudioProcessor& processor, const RenderOptions& options)
{
    // Each step may override the one before it: a preset's values replace the chunk's, and --set
    // values replace both.
    if (options.stateFile != juce::File())
        if (const auto error = RenderPresets::loadState (processor, options.stateFile))
            throw RenderError { *error };
    if (options.preset.isNotEmpty())
        if (const auto error = RenderPresets::loadPreset (processor, options.preset))
            throw RenderError { *error };
    applySettings (processor, options);
}

// The main input as many channels as the input has, stereo out, the side-chain bus on only
// when there is a side-chain.
void setLayout (GrumboltLiteAudioProcessor& processor, const Inputs& inputs)
{
    auto layout = processor.getBusesLayout();
    // Bus 0 gets the input's own channel count: mono for a mono file or the kick loop, stereo for
    // a stereo file.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (inputs.input.samples.getNumChannels());
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    // Input bus 1 is the side-chain bus, the one processAll looks up for side-chain channels.
    layout.inputBuses.getReference (1) = inputs.side.samples.getNumChannels() > 0
                                             ? juce::AudioChannelSet::canonicalChannelSet (inputs.side.samples.getNumChannels())
                                             : juce::AudioChannelSet::disabled();
    if (! processor.setBusesLayout (layout))
        throw RenderError { "the processor refused the channel layout" };
}

// A percentage on the terminal for renders long enough to wait for.
struct Progress
{
    Progress (int totalFrames, double sampleRate)
        : total (totalFrames), shown (isatty (STDERR_FILENO) && totalFrames > sampleRate * 30.0)
    {
    }
    ~Progress()
    {
        // Overwrites the percentage with spaces so the lines printed next start on a clean line.
        if (shown)
            std::cerr << "\r              \r";
    }

    void update (int blockIndex, int start) const
    {
        // Every 200th block: with the default block of 512, once per 102,400 frames.
        if (shown && blockIndex % 200 == 0)
            std::cerr << "\rrendering " << (int) (100.0 * start / total) << " %" << std::flush;
    }

    const int total;
    const bool shown;
};

// The processor's input for the block at `start`: the main input (a mono input on every input
// channel) and the side-chain on its channels, silence beyond their ends.
void fillBlock (juce::AudioBuffer<float>& block, const Inputs& inputs, int nIn, int sideIndex, int start)
{
    const int n = block.getNumSamples();
    // Copies what `source` holds of [start, start + n) into the block's channel.
    auto feed = [&block, start, n] (int destChannel, const juce::AudioBuffer<float>& source, int sourceChannel) {
        // For example, with a 1000-sample source, start 768 and n 512, 232 samples are copied and
        // the rest stay silent; past the end the count clamps to 0.
        const int available = juce::jlimit (0, n, source.getNumSamples() - start);
        if (available > 0)
            block.copyFrom (destChannel, 0, source, sourceChannel, start, available);
    };

    // The buffer is reused and processBlock writes its output into it, so it must be cleared
    // before new input goes in.
    block.clear();
    for (int ch = 0; ch < nIn; ++ch)
        feed (ch, inputs.input.samples, juce::jmin (ch, inputs.input.samples.getNumChannels() - 1));
    if (sideIndex >= 0)
        for (int ch = 0; ch < inputs.side.samples.getNumChannels(); ++ch)
            feed (sideIndex + ch, inputs.side.samples, ch);
}

struct Rendered
{
    juce::AudioBuffer<float> output; // as long as the input
    double processSeconds = 0.0;     // spent in processBlock
};

// Runs the input through the prepared processor block by block, as a host would. With latency
// compensation the render runs `latency` samples longer on silence and the first `latency`
// output samples are dropped.
Rendered processAll (GrumboltLiteAudioProcessor& processor, const RenderOptions& options, const Inputs& inputs,
                     FixedTempoPlayHead& playHead)
{
    const int frames = inputs.input.samples.getNumSamples();
    // Latency is read after prepareToPlay, which render calls before this.
    const int skip = options.compensateLatency ? processor.getLatencySamples() : 0;
    const int renderFrames = frames + skip;
    const int nIn = processor.getMainBusNumInputChannels();
    const int nOut = processor.getMainBusNumOutputChannels();
    const int sideIndex = inputs.side.samples.getNumChannels() > 0 ? processor.getChannelIndexInProcessBlockBuffer (true, 1, 0) : -1;

    // One buffer carries both input and output, so it needs the larger of the two channel counts.
    juce::AudioBuffer<float> block (juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()),
                                    options.block);
    // Sized to the input length, not renderFrames: the skipped samples never reach it.
    Rendered rendered { juce::AudioBuffer<float> (nOut, frames) };
    juce::MidiBuffer midi;
    const Progress progress (renderFrames, inputs.input.sampleRate);

    for (int start = 0; start < renderFrames; start += options.block)
    {
        const int n = juce::jmin (options.block, renderFrames - start);
        // The last block may be shorter; avoidReallocating keeps the memory allocated at the full
        // block size.
        block.setSize (block.getNumChannels(), n, true, false, true);
        fillBlock (block, inputs, nIn, sideIndex, start);

        // The host position is set to the block's first sample before each call, so the processor
        // sees the transport start at 0.
        playHead.position = start;
        const auto t0 = std::chrono::steady_clock::now();
        processor.processBlock (block, midi);
        rendered.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();

        // Output sample j of this block lands at start + j - skip when that is inside the file.
        const int from = juce::jmax (0, skip - start);
        if (from < n)
            for (int ch = 0; ch < nOut; ++ch)
                rendered.output.copyFrom (ch, start + from - skip, block, ch, from, n - from);

        progress.update (start / options.block, start);
    }
    return rendered;
}

// The levels come from the trimmed output, while the onsets and latency are read from the
// processor after the render.
Summary summarise (GrumboltLiteAudioProcessor& processor, const Rendered& rendered, double sampleRate)
{
    const auto& output = rendered.output;
    const int frames = output.getNumSamples();
    const int nOut = output.getNumChannels();

    Summary summary;
    summary.frames = frames;
    summary.sampleRate = sampleRate;
    summary.channels = nOut;
    double peak = 0.0, sumSquares = 0.0;
    for (int ch = 0; ch < nOut; ++ch)
    {
        const auto* x = output.getReadPointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            peak = std::max (peak, (double) std::abs (x[i]));
            sumSquares += (double) x[i] * x[i];
        }
    }
    summary.peakDbfs = toDbfs (peak);
    // The RMS pools every channel's samples into one mean.
    summary.rmsDbfs = toDbfs (frames > 0 && nOut > 0 ? std::sqrt (sumSquares / ((double) frames * nOut)) : 0.0);
    summary.kLoudnessDb = kLoudness (output, sampleRate);
    summary.onsets = processor.getMeterState().onsetCount.load();
    summary.latencySamples = processor.getLatencySamples();
    // Audio seconds divided by time spent in processBlock; for example, 10 s rendered in 0.5 s
    // gives 20.
    summary.realtimeFactor = rendered.processSeconds > 0.0 ? frames / sampleRate / rendered.processSeconds : 0.0;
    return summary;
}

// The audio file, then the summary file and the state chunk when asked for.
void writeResults (GrumboltLiteAudioProcessor& processor, const RenderOptions& options, const Rendered& rendered,
                   double sampleRate, const juce::String& summaryJson)
{
    // The WAV is written first, so a failed summary or state write still leaves the audio written.
    writeWav (options.out, rendered.output, sampleRate);
    if (options.summaryJson != juce::File())
        writeText (options.summaryJson, summaryJson + "\n");
    if (options.saveStateFile != juce::File())
        if (const auto error = RenderPresets::saveState (processor, options.saveStateFile))
            throw RenderError { *error };
}

// Listings return before any input is read; everything else needs the options that
// checkCombination required.
int render (const RenderOptions& options)
{
    GrumboltLiteAudioProcessor processor;

    if (options.listParams)
    {
        listParameters (processor);
        return 0;
    }
    if (options.listPresets)
    {
        RenderPresets::list (processor, std::cout);
        return 0;
    }
    // Checked before the render so a bad folder fails at once instead of after a long render.
    if (options.saveStateFile != juce::File() && ! options.saveStateFile.getParentDirectory().isDirectory())
        throw RenderError { "state file folder does not exist: " + options.saveStateFile.getParentDirectory().getFullPathName() };

    // The inputs come first because setLayout takes its channel counts from them, and the settings
    // are loaded before the layout is set.
    const auto inputs = readInputs (options);
    loadSettings (processor, options);
    setLayout (processor, inputs);

    const double sampleRate = inputs.input.sampleRate;
    FixedTempoPlayHead playHead (options.bpm, sampleRate);
    processor.setPlayHead (&playHead);
    // options.block is the largest block processAll hands over; the last one may be shorter.
    processor.setRateAndBufferSizeDetails (sampleRate, options.block);
    processor.prepareToPlay (sampleRate, options.block);
    const auto rendered = processAll (processor, options, inputs, playHead);
    processor.releaseResources();
    // The play head is a local that will go out of scope, so the processor must not keep the
    // pointer.
    processor.setPlayHead (nullptr);

    // The summary is built once and both written to the JSON file and printed, so the two are
    // identical.
    const auto json = juce::JSON::toString (summarise (processor, rendered, sampleRate).toVar(), false);
    writeResults (processor, options, rendered, sampleRate, json);
    std::cout << "wrote " << options.out.getFullPathName() << "\n"
              << json << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    RenderOptions options;
    // A parse error, or the help text, goes to stderr before any audio work starts.
    if (const auto error = RenderOptions::parse (argc, argv, options))
    {
        std::cerr << "grumbolt-render: " << *error << "\n";
        return exitBadInput;
    }

    try
    {
        // Only RenderError is caught; any other exception still escapes from main.
        return render (options);
    }
    catch (const RenderError& error)
    {
        std::cerr << "grumbolt-render: " << error.message << "\n";
        return exitBadInput;
    }
}
