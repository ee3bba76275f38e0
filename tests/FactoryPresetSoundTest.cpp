#include "presets/FactoryCatalogue.h"
#include "tests/support/ProcessorHarness.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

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
    auto render = [&] (const juce::ValueTree& state, bool rumble) {
        ProcessorHarness h (rate, 512);
        h.processor.applyPresetState (state);
        if (! rumble)
            h.kickOnly();
        h.prepare();
        juce::AudioBuffer<float> out (2, loop.getNumSamples());
        for (int start = 0; start < loop.getNumSamples(); start += 512)
        {
            auto block = h.makeBuffer (512);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, loop, ch, start, 512);
            h.process (block);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, 512);
        }
        return out;
    };

    // Each preset's print: its whole output, then what its rumble adds to the kick (the output
    // less the same preset with the rumble fader down), so that presets differing only in the
    // rumble are told apart although the kick dominates the mix.
    std::vector<Fingerprint> prints;
    for (const auto& preset : presets)
    {
        const auto xml = juce::parseXML (preset.stateXml);
        ASSERT_NE (xml, nullptr) << preset.name;
        const auto state = juce::ValueTree::fromXml (*xml);
        const auto full = render (state, true);
        auto rumblePart = render (state, false);
        for (int ch = 0; ch < 2; ++ch)
        {
            rumblePart.applyGain (ch, 0, rumblePart.getNumSamples(), -1.0f);
            rumblePart.addFrom (ch, 0, full, ch, 0, full.getNumSamples());
        }

        auto f = fingerprintOf (full);
        EXPECT_TRUE (f.finite) << preset.name;
        EXPECT_GT (f.peak, 0.1f) << preset.name;
        EXPECT_LE (f.peak, 1.03f) << preset.name; // +0.25 dB
        const auto r = fingerprintOf (rumblePart);
        EXPECT_GT (r.peak, 0.001f) << preset.name << ": no rumble";
        f.levelsDb.insert (f.levelsDb.end(), r.levelsDb.begin(), r.levelsDb.end());
        prints.push_back (f);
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
