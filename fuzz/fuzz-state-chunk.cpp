// libFuzzer target: host state chunks into setStateInformation.
//
// Besides crashes and sanitizer reports it checks two properties on every input: the parameters
// stay finite and within their ranges, and once a chunk was taken, the chunk saved from it
// reloads to exactly the same bytes.

#include "FuzzChecks.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
GrumboltLiteAudioProcessor* processor = nullptr;

juce::MemoryBlock save()
{
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance(); // this thread is the message thread: session restores run at once
    processor = new GrumboltLiteAudioProcessor();

    // The chunk of a fresh instance is the natural seed: fuzz/corpus/fuzz-state-chunk/fresh-instance.chunk
    // is made this way (GRUMBOLT_FUZZ_SEED_DIR=<folder>, run with -runs=0).
    if (const auto* seeds = std::getenv ("GRUMBOLT_FUZZ_SEED_DIR"))
    {
        const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (seeds));
        folder.createDirectory();
        const auto chunk = save();
        folder.getChildFile ("fresh-instance.chunk").replaceWithData (chunk.getData(), chunk.getSize());
    }

    std::atexit ([] {
        delete processor;
        juce::shutdownJuce_GUI();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    processor->setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    FuzzChecks::parametersInRange (*processor);

    const auto first = save();
    processor->setStateInformation (first.getData(), (int) first.getSize());
    if (save() != first)
        __builtin_trap();
    return 0;
}
