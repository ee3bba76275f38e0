#include "modules/rumble/GritNoise.h"
#include "modules/rumble/NoiseSource.h"
#include "modules/rumble/RubbleNoise.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512; // samples per iteration, as one engine chunk

// args: model (0 Classic, 1 Grit, 2 Rubble), at the host parameters' defaults except where a
// setting makes the model do all of its work (grain, pink colour and movement for Classic)
void BM_NoiseNextSample (benchmark::State& state)
{
    NoiseSource classic;
    GritNoise grit;
    RubbleNoise rubble;
    const std::array<INoise*, 3> models { &classic, &grit, &rubble };
    // Called through the interface, as the engine does
    INoise& noise = *models[(std::size_t) state.range (0)];

    noise.prepare ({ kSampleRate, (juce::uint32) kBlock, 1 });
    if (&noise == &classic)
    {
        noise.setParam (0, 0.3f); // grain
        noise.setParam (1, 1.0f); // pink
        noise.setParam (2, 0.5f); // movement
    }
    noise.hitStart();

    std::vector<float> out ((std::size_t) kBlock);
    for (auto _ : state)
    {
        for (auto& s : out)
            s = noise.nextSample();
        benchmark::DoNotOptimize (out.data());
        benchmark::DoNotOptimize (noise.getMove());
        benchmark::ClobberMemory();
    }

    // Audio seconds per CPU second: the real-time factor
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * kBlock / kSampleRate,
                                                benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_NoiseNextSample)->DenseRange (0, 2)->ArgNames ({ "model" });
