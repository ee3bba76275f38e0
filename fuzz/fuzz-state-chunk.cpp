// libFuzzer target: host state chunks into setStateInformation.
//
// Besides crashes and sanitizer reports it checks on every input: a chunk that is refused
// changes no parameter; one that is taken leaves every parameter finite and within its range,
// and the chunk saved from the state it left reloads to exactly the same bytes.
//
// One processor serves every input. Whether a chunk was taken shows in the parameter state
// being replaced (a refused chunk never gets that far), so a refused one costs only the reading;
// the round trip runs for every state not already shown to survive it.

#include "FuzzChecks.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
GrumboltLiteAudioProcessor* processor = nullptr;

std::unique_ptr<FuzzChecks::ParameterTable> parameters;

// Counts replacements of the parameter state: applying a chunk's tree is one.
struct ReplacementCounter : juce::ValueTree::Listener
{
    void valueTreeRedirected (juce::ValueTree&) override { ++count; }
    int count = 0;
} replacements;

juce::MemoryBlock verified; // the saved chunk of the current state, known to reload to itself

juce::MemoryBlock save()
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

void load (const void* data, std::size_t size)
{
    processor->setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));
}

// The chunk saved now reloads to the same bytes.
void checkRoundTrip()
{
    const auto first = save();
    if (first == verified)
        return;
    load (first.getData(), first.getSize());
    if (save() != first)
        __builtin_trap();
    verified = first;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance(); // this thread is the message thread: session restores run at once
    processor = new GrumboltLiteAudioProcessor();
    parameters = std::make_unique<FuzzChecks::ParameterTable> (*processor);
    processor->getState().state.addListener (&replacements);
    checkRoundTrip();

    // The chunk of a fresh instance is the natural seed: fuzz/corpus/fuzz-state-chunk/fresh-instance.chunk
    // is made this way (GRUMBOLT_FUZZ_SEED_DIR=<folder>, run with -runs=0).
    if (const auto* seeds = std::getenv ("GRUMBOLT_FUZZ_SEED_DIR"))
    {
        const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (seeds));
        folder.createDirectory();
        folder.getChildFile ("fresh-instance.chunk").replaceWithData (verified.getData(), verified.getSize());
    }

    std::atexit ([] {
        processor->getState().state.removeListener (&replacements);
        parameters.reset();
        delete processor;
        juce::shutdownJuce_GUI();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const int replacedBefore = replacements.count;
    const auto before = parameters->values();
    load (data, size);

    if (replacements.count == replacedBefore)
    {
        if (parameters->values() != before)
            __builtin_trap();
        return 0;
    }

    parameters->checkInRange();
    checkRoundTrip();
    return 0;
}
