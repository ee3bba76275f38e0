#pragma once

#include "Biquad.h"
#include "CombFilter.h"
#include "ZFilter.h"
#include "modules/LevelRamp.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

// The rumble's tone stage: drive, a fixed bass shelf, a resonant low cut and one of three
// high-cut models ("Clean", "Comb", "Dirty") that cross-fade over 8 ms when the choice changes,
// then a 120 Hz high-pass on the stereo side signal so that the lowest octaves stay mono.
// The high cut follows the smoothed cutoff, envelope 2 and the noise movement; the filter owns
// the cutoff update counter that decides how often it is recomputed.
class LaneFilter
{
public:
    struct ChunkSettings
    {
        int model;            // flt_char truncated and limited to 0..2
        float resonance;      // flt_res (0..1)
        float lowResonance;   // flt_lores (0..1)
        float moveMultiplier; // 2^(2 * move) for the Noise family, 1 for Verb
    };

    enum Model
    {
        clean = 0,
        comb = 1,
        dirty = 2
    };

    // Post-gain compensation of the drive, in dB, at drive 0, 0.25, 0.5, 0.75 and 1.
    static constexpr std::array<float, 5> kDrivePostDb { 0.8f, 5.8f, 9.6f, 11.3f, 17.8f };

    // Pre-gain, soft limit at full scale, slew-dependent waveshaper and post-gain, per channel.
    // Works on blocks: the shaper of one sample depends only on this input and the previous
    // one, so a block of them is computed side by side, which is where its cost goes down.
    class DriveStage
    {
    public:
        static constexpr int kMaxBlock = 64;

        // d limited to 0..1; recomputes the gains only when d changed since the last call.
        void setDrive (float d);
        void reset() { previous = {}; }

        // Drives n (at most kMaxBlock) samples of up to two channels in place, advancing the
        // drive ramp once per sample. A drive of 0 leaves anything within full scale untouched.
        void process (float* const* channels, int numChannels, int n, LevelRamp& drive) noexcept;

        bool isBypassed() const { return bypassed; }
        float getPreGain() const { return preGain; }
        float getPostGain() const { return postGain; }

    private:
        float lastDrive = -1.0f; // below any valid drive, so the first setDrive always applies
        bool bypassed = true;
        float preGain = 1.0f;
        float postGain = 1.0f;
        std::array<double, 2> previous {};

        // Per-sample gains of the block and the shaper's inputs and outputs
        std::array<float, kMaxBlock> blockPre {}, blockPost {};
        std::array<bool, kMaxBlock> blockShaped {};
        alignas (16) std::array<double, kMaxBlock> shaperIn {}, shaperPrevious {}, shaperOut {};
    };

    // Topology-preserving state-variable filter (trapezoidal integrators), two channels.
    class Svf
    {
    public:
        // g = tan(pi f / fs), computed by the caller so that filters at one cutoff share it.
        void setCoefficients (double g, double q);
        void setup (double sampleRate, double cutoffHz, double q);
        void reset()
        {
            s1 = {};
            s2 = {};
        }

        float lowPass (int channel, float x) noexcept
        {
            const Outputs o = step (channel, x);
            return o.lp;
        }

        float highPass (int channel, float x) noexcept
        {
            const Outputs o = step (channel, x);
            return o.hp;
        }

    private:
        struct Outputs
        {
            float hp, lp;
        };

        Outputs step (int channel, float x) noexcept
        {
            float& a = s1[(std::size_t) channel];
            float& b = s2[(std::size_t) channel];
            const float hp = (x - (r + g) * a - b) * h;
            const float bp = g * hp + a;
            a = g * hp + bp;
            const float lp = g * bp + b;
            b = g * bp + lp;
            return { hp, lp };
        }

        float g = 0.0f, r = 1.0f, h = 1.0f;
        std::array<float, 2> s1 {}, s2 {};
    };

    void prepare (double sampleRate, int numChannels, int initialModel);
    void reset();

    // Installs the shared shelf in both bass filters; the state keeps its size when the order
    // matches the set installed by prepare, so this is safe on the audio thread.
    void setBass (juce::dsp::IIR::Coefficients<float>::Ptr shelf);

    // 110 Hz, Q 0.7071, +9 dB low shelf.
    static juce::dsp::IIR::Coefficients<float>::Ptr makeBassShelf (double sampleRate);

    // Moves the high cut (and, when a comb is in use, its tuning) to hz.
    void setCutoff (float hz);

    // Filters n samples of the rumble in place (channels beyond two are not touched). env2 holds
    // envelope 2 times its depth per sample, or is null for none. The ramps are the 20 ms
    // smoothers of flt_cutoff, flt_locut and flt_drive with this chunk's targets already set;
    // the low cut advances by the whole chunk, the drive per sample, the high cut either way.
    // When scopeOut is not null, the mono mean of the result per sample is written there.
    void processChunk (float* const* channels, int numChannels, int n, const float* env2,
                       const ChunkSettings& settings, LevelRamp& highCut, LevelRamp& lowCut, LevelRamp& drive,
                       float* scopeOut);

    int getCurrentModel() const { return currentModel; }
    int getTargetModel() const { return targetModel; }
    bool isCrossfading() const { return crossfadeCounter >= 0; }
    int getCrossfadeLength() const { return crossfadeLength; }
    float getCutoff() const { return lastCutoff; }
    const CombFilter& getComb (int channel) const { return combs[(std::size_t) channel]; }

private:
    static constexpr int kMaxChannels = 2;

    // How the high cut moves during a chunk: once for the whole chunk, or per sample after the
    // ramp and envelope 2 (recomputed every few samples).
    struct CutoffPath
    {
        LevelRamp& ramp;
        const float* env2;
        float moveMultiplier;
        float maxCutoff;
        bool perSample;
    };

    bool usesComb() const { return currentModel == comb || targetModel == comb; }
    void clearModelState (int model);
    float modelOut (int model, int channel, float x) noexcept;

    // Steps of processChunk, in their order
    void selectModel (int model);
    void setChunkFilters (const ChunkSettings& settings, LevelRamp& lowCut, int n, float maxCutoff);
    bool needsPerSampleCutoff (const float* env2, int n) const;
    void driveChunk (float* const* channels, int numCh, int n, LevelRamp& drive);
    void filterSamples (float* const* channels, int numCh, int n, const CutoffPath& cutoff, float* scopeOut) noexcept;

    // Per-sample steps of filterSamples
    void followCutoff (const CutoffPath& cutoff, int i) noexcept;
    float highCutOut (int channel, float x) noexcept;
    void advanceCrossfade() noexcept;
    void narrowSide (float& left, float& right) noexcept;

    double sampleRate = 48000.0;

    Svf filterA, filterB;  // high cut: A resonant, B Butterworth, same cutoff
    double highCutG = 0.0; // tan(pi f / fs) of the last cutoff, kept for resonance changes
    double resonanceQ = 0.7071;
    std::array<CombFilter, kMaxChannels> combs;
    ZFilter zFilter;
    // The shelf never snaps its states to zero after a chunk, as the framework's IIR filter does
    // with states within 1e-8 of zero: such a snap would make the rumble depend on the host's
    // block size (by -81 to -87 dB of its peak between chunks of 1, 100 and 512 samples), while
    // without it every source renders the same at any block size. The tail needs no snap to
    // end: the processor flushes denormals to zero for every block.
    std::array<Biquad, kMaxChannels> bass;
    DriveStage driveStage;
    Svf lowCutFilter;
    Svf sideHighPass1, sideHighPass2; // channel 0 only: they filter the mono side signal

    int currentModel = clean;
    int targetModel = clean;
    int crossfadeCounter = -1;
    int crossfadeLength = 1;
    float lastCutoff = 400.0f;   // the default high cut until the first chunk sets one
    float dirtyResonance = 0.1f; // resonance 0..1 stored as r * 9.9 + 0.1
    int updateCounter = 0;       // 0 makes the first per-sample chunk set the cutoff at once
};
