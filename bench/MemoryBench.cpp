#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

namespace
{
// Bytes the C heap holds for the program right now: small blocks plus the large ones it maps.
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd);
}

// The heap one more instance takes once prepared at a rate (stereo, 512-sample blocks). A first
// instance is made beforehand so that what the process sets up only once (the factory catalogue,
// the framework's singletons) is not counted against it.
void BM_MemoryPerInstance (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto first = std::make_unique<GrumboltLiteAudioProcessor>();
    first->setRateAndBufferSizeDetails (rate, 512);
    first->prepareToPlay (rate, 512);

    double bytes = 0.0;
    for (auto _ : state)
    {
        const double before = heapInUse();
        auto processor = std::make_unique<GrumboltLiteAudioProcessor>();
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize (processor.get());
    }
    state.counters["heap_MB"] = bytes / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (BM_MemoryPerInstance)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->ArgNames ({ "rate" })->Unit (benchmark::kMillisecond)->Iterations (3);
