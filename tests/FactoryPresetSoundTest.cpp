#include "presets/FactoryCatalogue.h"
#include "tests/support/ProcessorHarness.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int fftOrder = 12;
constexpr int fftSize = 1 << fftOrder;
constexpr int numBands = 20;     // log-spaced, 30 Hz to 16 kHz
constexpr int slotsPerBeat = 32; // the level over a beat, averaged over all beats

// What a preset sounds like on the demo kick loop, as a vector of levels in dB: the average
// spectrum in bands, then the level across a beat.
struct Fingerprint
{
    std::vector<double> levelsDb;
    float peak = 0.0f;
    bool finite = true;
};

double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-10)); }

Fingerprint fingerprintOf (const juce::AudioBuffer<float>& out)
{
    Fingerprint f;
    const int n = out.getNumSamples();
    std::vector<float> mono ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float l = out.getSample (0, i), r = out.getSample (1, i);
        f.finite = f.finite && std::isfinite (l) && std::isfinite (r);
        f.peak = std::max ({ f.peak, std::abs (l), std::abs (r) });
        mono[(size_t) i] = 0.5f * (l + r);
    }

    juce::dsp::FFT fft (fftOrder);
    juce::dsp::WindowingFunction<float> window (fftSize, juce::dsp::WindowingFunction<float>::hann);
    std::vector<double> bands (numBands, 0.0);
    std::vector<float> frame (2 * fftSize);
    for (int start = 0; start + fftSize <= n; start += fftSize / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (mono.begin() + start, mono.begin() + start + fftSize, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), fftSize);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int bin = 1; bin < fftSize / 2; ++bin)
        {
            const double hz = bin * rate / fftSize;
            const int band = (int) std::floor (numBands * std::log (hz / 30.0) / std::log (16000.0 / 30.0));
            if (band >= 0 && band < numBands)
                bands[(size_t) band] += (double) frame[(size_t) bin] * frame[(size_t) bin];
        }
    }
    for (const double b : bands)
        f.levelsDb.push_back (toDb (b));

    const int beat = (int) (rate * 0.5);
    std::vector<double> slots (slotsPerBeat, 0.0);
    for (int i = 0; i < n; ++i)
        slots[(size_t) ((i % beat) * slotsPerBeat / beat)] += (double) mono[(size_t) i] * mono[(size_t) i];
    for (const double s : slots)
        f.levelsDb.push_back (toDb (s));
    return f;
}

double distanceDb (const Fingerprint& a, const Fingerprint& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.levelsDb.size(); ++i)
        sum += (a.levelsDb[i] - b.levelsDb[i]) * (a.levelsDb[i] - b.levelsDb[i]);
    return std::sqrt (sum / (double) a.levelsDb.size());
}
// One render of the kick loop through a prepared processor.
struct Render
{
    std::unique_ptr<ProcessorHarness> harness;
    juce::AudioBuffer<float> out;
};

void process (Render& r, const juce::AudioBuffer<float>& loop)
{
    r.out.setSize (2, loop.getNumSamples());
    auto block = r.harness->makeBuffer (512);
    for (int start = 0; start < loop.getNumSamples(); start += 512)
    {
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loop, ch, start, 512);
        r.harness->process (block);
        for (int ch = 0; ch < 2; ++ch)
            r.out.copyFrom (ch, start, block, ch, 0, 512);
    }
}

// Processes the renders on `threads` threads, each processor on one thread as a host's tracks
// are (they were prepared on the caller's thread).
void processInParallel (std::vector<Render>& renders, const juce::AudioBuffer<float>& loop, size_t threads)
{
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back ([&] {
            for (auto i = next++; i < renders.size(); i = next++)
                process (renders[i], loop);
        });
    for (auto& w : workers)
        w.join();
}
} // namespace

// Every factory preset, over two bars of the demo kick loop: finite, audible, with a rumble, at
// the clipper's 0 dB ceiling at most (plus the few tenths of a dB the oversampling filters ring
// over it), and audibly its own: the closest two presets still differ by more than 1 dB RMS over
// the band spectra and beat envelopes of their output and of their rumble.
TEST (FactoryPresetSound, EveryPresetSoundsAndSoundsDifferent)
{
    GrumboltLiteAudioProcessor probe;
    const auto presets = createFactoryPresets (probe.getDefaultState()); // the code-built ones and the files
    ASSERT_EQ (presets.size(), 56u);

    const auto loop = KickSynth::kickLoop (2, 120.0, rate, 2);

    // Two renders per preset (the whole output, and the same preset with the rumble fader down),
    // prepared here and processed on one thread per core, a batch at a time, so that only a few
    // processors are alive at once.
    const auto threads = (size_t) std::max (2u, std::thread::hardware_concurrency());

    // Each preset's print: its whole output, then what its rumble adds to the kick (the output
    // less the same preset with the rumble fader down), so that presets differing only in the
    // rumble are told apart although the kick dominates the mix.
    std::vector<Fingerprint> prints;
    for (size_t first = 0; first < presets.size(); first += threads)
    {
        std::vector<Render> renders;
        for (size_t p = first; p < std::min (presets.size(), first + threads); ++p)
        {
            const auto& state = presets[p].state;
            ASSERT_TRUE (state.isValid()) << presets[p].name;
            for (const bool rumble : { true, false })
            {
                auto h = std::make_unique<ProcessorHarness> (rate, 512);
                h->processor.applyPresetState (state);
                if (! rumble)
                    h->kickOnly();
                h->prepare();
                renders.push_back ({ std::move (h), {} });
            }
        }

        processInParallel (renders, loop, threads);

        for (size_t i = 0; i < renders.size(); i += 2)
        {
            const auto& name = presets[first + i / 2].name;
            const auto& full = renders[i].out;
            auto& rumblePart = renders[i + 1].out;
            for (int ch = 0; ch < 2; ++ch)
            {
                rumblePart.applyGain (ch, 0, rumblePart.getNumSamples(), -1.0f);
                rumblePart.addFrom (ch, 0, full, ch, 0, full.getNumSamples());
            }

            auto f = fingerprintOf (full);
            EXPECT_TRUE (f.finite) << name;
            EXPECT_GT (f.peak, 0.1f) << name;
            EXPECT_LE (f.peak, 1.03f) << name; // +0.25 dB
            const auto r = fingerprintOf (rumblePart);
            EXPECT_GT (r.peak, 0.001f) << name << ": no rumble";
            f.levelsDb.insert (f.levelsDb.end(), r.levelsDb.begin(), r.levelsDb.end());
            prints.push_back (f);
        }
    }

    double closest = 1.0e9;
    std::string closestPair;
    for (size_t a = 0; a < prints.size(); ++a)
        for (size_t b = a + 1; b < prints.size(); ++b)
        {
            const double d = distanceDb (prints[a], prints[b]);
            if (d < closest)
            {
                closest = d;
                closestPair = (presets[a].name + " / " + presets[b].name).toStdString();
            }
        }
    EXPECT_GT (closest, 1.0) << closestPair;
    std::cout << "closest presets: " << closestPair << ", " << closest << " dB apart\n";
}
