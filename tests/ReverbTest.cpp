// The three reverb models (Bloom, Wall, Modal), driven through IReverb as the rumble engine does.
#include "modules/DspMath.h"
#include "modules/LevelRamp.h"
#include "modules/rumble/BloomReverb.h"
#include "modules/rumble/ModalReverb.h"
#include "modules/rumble/WallReverb.h"
#include "tools/common/KickSynth.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Rate used by every helper unless a test passes another. At 48000, one millisecond is 48 samples,
// the factor in the expected sample counts below.
constexpr double kRate = 48000.0;
// Model index as used by makeReverb, kModelNames and the parameterised tests.
enum Model
{
    modal = 0,
    wall = 1,
    bloom = 2
}; // verb_type order
const char* const kModelNames[] = { "Modal", "Wall", "Bloom" };

// Any index other than 0 or 1 gives Bloom.
std::unique_ptr<IReverb> makeReverb (int model)
{
    if (model == modal)
        return std::make_unique<ModalReverb>();
    if (model == wall)
        return std::make_unique<WallReverb>();
    return std::make_unique<BloomReverb>();
}

// A spec of up to 512 samples per block and two channels.
juce::dsp::ProcessSpec specAt (double rate) { return { rate, 512, 2 }; }

// Parameters are set before prepare, so prepare starts from them. Slot 0 is size, 1 motion and 2
// focus, as SlotTables checks.
std::unique_ptr<IReverb> preparedReverb (int model, float size, float motion, float focus = 80.0f, double rate = kRate)
{
    auto r = makeReverb (model);
    r->setParam (0, size);
    r->setParam (1, motion);
    r->setParam (2, focus);
    r->prepare (specAt (rate));
    return r;
}

struct Stereo
{
    std::vector<float> left, right;
};

// A kick (0.5 s) followed by silence, through the reverb.
Stereo kickResponse (IReverb& r, double seconds, double rate = kRate)
{
    // n covers the whole response. The kick takes at most the first 0.5 s (all of n when n is
    // shorter), and the rest is silence. Each sample goes in mono and comes back stereo.
    const int n = (int) (seconds * rate);
    std::vector<float> in ((size_t) n, 0.0f);
    KickSynth::renderKick (in.data(), std::min (n, (int) (0.5 * rate)), rate);
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    juce::ScopedNoDenormals noDenormals; // as the processor runs it
    for (int i = 0; i < n; ++i)
        r.processSample (in[(size_t) i], out.left[(size_t) i], out.right[(size_t) i]);
    return out;
}

bool allFinite (const Stereo& s)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}

// Sum of squares of both channels over [from, to) seconds, with the end clipped to the buffer: 0
// to 1 s at 48 kHz covers samples 0..47999.
double energy (const Stereo& s, double fromSeconds, double toSeconds, double rate = kRate)
{
    double e = 0.0;
    const auto end = std::min (s.left.size(), (size_t) (toSeconds * rate));
    for (size_t i = (size_t) (fromSeconds * rate); i < end; ++i)
        e += (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];
    return e;
}

// Time after which every 10 ms window stays 60 dB below the loudest window.
double tailSeconds (const Stereo& s, double rate = kRate)
{
    // Splits the response into 10 ms windows (480 samples at 48 kHz), dropping a partial one at
    // the end, and takes the energy of each. An energy ratio of 1e-6 is 60 dB. The result is the
    // end of the last window above it: window 149 gives 1.5 s. If no window is above it, the
    // answer is 0.01.
    const auto window = (size_t) (0.01 * rate);
    std::vector<double> w;
    for (size_t start = 0; start + window <= s.left.size(); start += window)
    {
        double e = 0.0;
        for (size_t i = start; i < start + window; ++i)
            e += (double) s.left[i] * s.left[i] + (double) s.right[i] * s.right[i];
        w.push_back (e);
    }
    const double peak = *std::max_element (w.begin(), w.end());
    size_t last = 0;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] > peak * 1.0e-6)
            last = i;
    return (double) (last + 1) * 0.01;
}

// Mean power of the kick-free impulse response's spectrum in the band lo..hi Hz: averaging over
// many bins smooths away the comb structure of the tail.
double bandPower (const std::vector<float>& ir, double lo, double hi)
{
    // A 131072-point FFT. The frequency-only transform works in place on twice that many floats,
    // hence a buffer of 2 << 17. The response is cut to its first 131072 samples and zero-padded.
    constexpr int order = 17;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) (2 << order), 0.0f);
    std::copy_n (ir.begin(), std::min (ir.size(), (size_t) (1 << order)), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());
    // Bins are 48000 / 131072, about 0.366 Hz, whatever rate the response came from.
    const double binHz = kRate / (1 << order);
    double sum = 0.0;
    int count = 0;
    // Averages the squared magnitude over the whole bins inside the band: for 32..50 Hz that is
    // bins 88 to 136, 49 of them.
    for (int k = (int) std::ceil (lo / binHz); k <= (int) std::floor (hi / binHz); ++k, ++count)
        sum += (double) data[(size_t) k] * data[(size_t) k];
    return sum / count;
}

// The Modal reverb written out plainly, sample by sample: sixteen separate fractional delay
// lines and band filters, 32 ramps behind a shared counter, and the mixing matrix as a plain
// 16 x 16 product. The production model shares one write index between its lines and mixes with
// butterflies; the two must agree.
struct ReferenceModal
{
    static constexpr double baseMs[16] = { 57, 63, 71, 79, 83, 89, 97, 103, 109, 113, 127, 131, 137, 139, 149, 157 };
    double rate = 48000.0;
    // The test sets these directly; update reads them once dirty is raised.
    float size = 0.8f, density = 1.0f, focus = 80.0f;
    bool dirty = false;
    verb::FracDelay lines[16];
    verb::FocusBand bands[16], input;
    verb::Diffuser8 diffuser;
    LevelRamp delay[16], gain[16], densityRamp, outGain;
    // Samples left during which the delay and gain ramps still advance; at 0 they hold still.
    int counter = 0;
    // Cosine and sine of the mixing angle that update derives from density.
    double c = 1.0, s = 0.0;
    // True above density 0.999, where the mix uses exact ±0.25 entries.
    bool full = false;

    // Sizes the lines, ramps and filters for the rate, then computes the targets at once, clears
    // all state and computes them at once again, which leaves the counter at 0.
    void prepare (double r)
    {
        rate = r;
        for (auto& l : lines)
            l.setLength ((int) std::ceil (rate * 0.22112677) + 8);
        for (int i = 0; i < 16; ++i)
        {
            // Delay ramps run 50 ms; gain, density and output ramps run 20 ms.
            delay[i].setLength ((int) std::floor (rate * 0.05));
            gain[i].setLength ((int) std::floor (rate * 0.02));
        }
        densityRamp.setLength ((int) std::floor (rate * 0.02));
        outGain.setLength ((int) std::floor (rate * 0.02));
        setFocus (focus);
        diffuser.prepare (rate);
        update (true);
        for (auto& l : lines)
            l.clear();
        for (auto& b : bands)
            b.reset();
        input.reset();
        diffuser.reset();
        update (true);
    }

    void setFocus (float f)
    {
        // Limited to 20..1000 Hz. The line bands get 3.0 as their second argument and the input
        // filter gets 4.0.
        focus = std::clamp (f, 20.0f, 1000.0f);
        for (auto& b : bands)
            b.setup (focus, 3.0f, rate);
        input.setup (focus, 4.0f, rate);
    }

    void update (bool immediate)
    {
        dirty = false;
        // T is the decay time, 0.2 × 12.5^size: 0.2 s at size 0 and 2.5 s at size 1. q scales the
        // line lengths, 60 × 2.5^size, from 60 to 150.
        const double T = 0.2 * std::pow (12.5, (double) size), q = 60.0 * std::pow (2.5, (double) size);
        // The angle runs from 0 at density 0 to π/4 at density 1, where c = s ≈ 0.7071.
        const double theta = dspmath::pi<double> * density / 4.0;
        c = std::cos (theta);
        s = std::sin (theta);
        full = density > 0.999f;
        double sum = 0.0;
        for (int i = 0; i < 16; ++i)
        {
            const double t = baseMs[i] / 106.5 * q / 1000.0;
            const double g = std::min (std::pow (10.0, -3.0 * t / T) / 0.99, 0.998);
            double d = t * rate;
            // At least 4 samples, and at least 3 short of the line length.
            d = d < 4.0 ? 4.0 : std::min (d, (double) (lines[i].getLength() - 3));
            sum += g * g;
            if (immediate)
            {
                delay[i].setCurrentAndTarget ((float) d);
                gain[i].setCurrentAndTarget ((float) g);
            }
            else
            {
                delay[i].retarget ((float) d);
                gain[i].retarget ((float) g);
            }
        }
        // Trim in dB, interpolated linearly at 4 × size. Size 0.6 falls at 2.4, between 0.4 and
        // 0.2, giving 0.32. Size 1 clamps the index to 3 and reaches the last entry, -0.7.
        const double trimTable[5] = { -2.2, -0.3, 0.4, 0.2, -0.7 };
        const int idx = std::clamp ((int) (4.0 * size), 0, 3);
        const double trim = trimTable[idx] + (trimTable[idx + 1] - trimTable[idx]) * (4.0 * size - idx);
        // The output gain falls as the summed squared feedback gains approach 16, and the 0.002
        // floor keeps it from reaching 0. 0.35355338 is 1 / √8.
        const double og = 6.3 * std::pow (10.0, trim / 20.0) * std::sqrt (std::max (1.0 - sum / 16.0, 0.002)) * 0.35355338;
        if (immediate)
        {
            densityRamp.setCurrentAndTarget (density);
            outGain.setCurrentAndTarget ((float) og);
            // Jumping straight to the targets needs no ramp samples.
            counter = 0;
        }
        else
        {
            densityRamp.retarget (density);
            outGain.retarget ((float) og);
            // A smooth change advances the ramps for 50 ms plus one sample: 2401 samples at 48
            // kHz.
            counter = (int) (rate * 0.05) + 1;
        }
    }

    void processSample (float x, float& left, float& right)
    {
        // Parameter changes take effect on the next sample, as in the model.
        if (dirty)
            update (false);
        const float a = densityRamp.advance();
        x = input.process (x);
        float out[8], early[8];
        // The filtered input feeds the diffuser, which returns eight outputs for injection and
        // eight early taps for the output.
        diffuser.process (x, out, early);
        // Direct injection is scaled by 1 / √8.
        x *= 0.35355338f;
        if (counter > 0)
        {
            --counter;
            for (int i = 0; i < 16; ++i)
            {
                delay[i].advance();
                gain[i].advance();
            }
        }
        float r[16], y[16];
        for (int i = 0; i < 16; ++i)
        {
            // All sixteen lines are read at this sample's delays before any is written. Each read
            // passes its band filter before mixing.
            r[i] = lines[i].read (delay[i].getCurrent());
            y[i] = bands[i].process (r[i]);
        }
        for (int i = 0; i < 16; ++i)
        {
            double m = 0.0;
            for (int j = 0; j < 16; ++j)
            {
                // Entry (i, j) of a Kronecker product of four 2 × 2 matrices [[c, s], [s, -c]]: a
                // factor c for each bit where i and j agree, s for each bit where they differ, and
                // a minus sign for each bit set in both. With c = s = 1/√2, every magnitude is
                // 0.25, the value the full mix uses exactly.
                const int differ = __builtin_popcount ((unsigned) (i ^ j));
                const double sign = (__builtin_popcount ((unsigned) (i & j)) & 1) ? -1.0 : 1.0;
                m += (full ? sign * 0.25 : sign * std::pow (s, differ) * std::pow (c, 4 - differ)) * y[j];
            }
            const float inj = i < 8 ? (0.70710677f * out[i] - x) * a + x : -0.70710677f * out[i - 8] * a;
            lines[i].write (gain[i].getCurrent() * (float) m + inj);
        }
        const float g = outGain.advance();
        float even = 0.0f, odd = 0.0f;
        // The raw line reads, before their band filters, are summed: even lines to the left, odd
        // lines to the right.
        for (int i = 0; i < 16; i += 2)
        {
            even += r[i];
            odd += r[i + 1];
        }
        // Early taps are added with a fixed 1.15 gain, outside the output ramp.
        left = even * g + (early[0] + early[2] + early[4] + early[6]) * 1.15f;
        right = odd * g + (early[1] + early[3] + early[5] + early[7]) * 1.15f;
    }
};

// Runs each TEST_P once per model index.
class ReverbModels : public ::testing::TestWithParam<int>
{
};

// Names the instances Modal, Wall and Bloom instead of 0, 1 and 2.
std::string modelName (const ::testing::TestParamInfo<int>& info) { return kModelNames[info.param]; }
} // namespace

// ---------------------------------------------------------------------------------------------
// The slot tables

TEST (Reverb, SlotTables)
{
    // The second slot's name and unit per model index: Modal and Wall have Dense in percent, Bloom
    // has Rise in ms.
    const char* const secondName[] = { "Dense", "Dense", "Rise" };
    const char* const secondUnit[] = { "pct", "pct", "ms" };
    for (int m = 0; m < 3; ++m)
    {
        auto r = makeReverb (m);
        EXPECT_EQ (r->spec (0).param, SourceParam::size);
        EXPECT_STREQ (r->spec (0).name, "Size");
        EXPECT_STREQ (r->spec (0).unit, "s");
        EXPECT_EQ (r->spec (1).param, SourceParam::motion);
        EXPECT_STREQ (r->spec (1).name, secondName[m]);
        EXPECT_STREQ (r->spec (1).unit, secondUnit[m]);
        EXPECT_EQ (r->spec (2).param, SourceParam::focus);
        EXPECT_STREQ (r->spec (2).name, "Focus");
        EXPECT_STREQ (r->spec (2).unit, "hz");
        // Slots past 2, however large, report no parameter and empty strings.
        for (const int emptySlot : { 3, 7, 1000 })
        {
            EXPECT_EQ (r->spec (emptySlot).param, SourceParam::none);
            EXPECT_STREQ (r->spec (emptySlot).name, "");
            EXPECT_STREQ (r->spec (emptySlot).unit, "");
        }
        // A negative slot answers as slot 0.
        EXPECT_EQ (r->spec (-1).param, SourceParam::size);
        EXPECT_STREQ (r->spec (-1).name, "Size");
    }
}

// ---------------------------------------------------------------------------------------------
// Delay and decay times at the ends of their ranges

TEST (Reverb, BloomTimesAtTheEnds)
{
    BloomReverb r;
    // Size and motion are 0 before prepare, so prepare computes the short end.
    r.setParam (0, 0.0f);
    r.setParam (1, 0.0f);
    r.prepare (specAt (kRate));
    const auto& t0 = r.getTargets();
    EXPECT_NEAR (t0.baseSeconds, 0.018, 1.0e-6);
    // The expected allpass times are the 18 ms base times 0.09, 0.13, 0.19, 0.24 and 0.31.
    const double apMs0[] = { 1.62, 2.34, 3.42, 4.32, 5.58 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (t0.allpassSeconds[(size_t) i] * 1000.0, apMs0[i], 1.0e-4);
        EXPECT_NEAR (t0.allpassSamples[(size_t) i], apMs0[i] * 48.0, 1.0e-2);
    }
    // Feedback is 0.6 of the base: 10.8 ms on an 18 ms base, 240 ms on a 400 ms base.
    EXPECT_NEAR (t0.feedbackSeconds * 1000.0, 10.8, 1.0e-4);
    EXPECT_NEAR (t0.decaySeconds, 0.2, 1.0e-9);

    r.setParam (0, 1.0f);
    r.setParam (1, 1.0f);
    // Recomputes the targets at once without another prepare, so the line lengths stay as prepare
    // chose them.
    r.updateTargets (true);
    const auto& t1 = r.getTargets();
    EXPECT_NEAR (t1.baseSeconds, 0.4, 1.0e-6);
    // The same factors on a 400 ms base.
    const double apMs1[] = { 36, 52, 76, 96, 124 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (t1.allpassSeconds[(size_t) i] * 1000.0, apMs1[i], 1.0e-3);
        // the maxima the lines were sized for, inside the limit thanks to the margin
        EXPECT_NEAR (t1.allpassSamples[(size_t) i], apMs1[i] * 48.0, 0.01);
        // The longest delays stay 3 samples inside each line.
        EXPECT_LE (t1.allpassSamples[(size_t) i], (float) (r.getAllpassLength (i) - 3));
    }
    EXPECT_NEAR (t1.feedbackSeconds * 1000.0, 240.0, 1.0e-3);
    EXPECT_NEAR (t1.feedbackSamples, 240.0 * 48.0, 0.02);
    EXPECT_LE (t1.feedbackSamples, (float) (r.getFeedbackLength() - 3));
    EXPECT_NEAR (t1.decaySeconds, 3.0, 1.0e-9);
}

TEST (Reverb, WallTimesAtTheEnds)
{
    WallReverb r;
    r.setParam (0, 0.0f);
    r.prepare (specAt (kRate));
    const auto& t0 = r.getTargets();
    for (int i = 0; i < WallReverb::kNumLines; ++i)
        EXPECT_NEAR (t0.delaySeconds[(size_t) i] * 1000.0, WallReverb::kMaxDelayMs[i] * 0.5, 1.0e-9);
    EXPECT_NEAR (t0.delaySeconds[0] * 1000.0, 11.3, 1.0e-9);
    EXPECT_NEAR (t0.delaySeconds[1] * 1000.0, 74.8, 1.0e-9);
    EXPECT_NEAR (t0.decaySeconds, 1.0, 1.0e-12);
    // The allpass base at size 0 is 1 / 1.2 ≈ 0.833, inside the 0.25..1 limits; at size 1 it is 1.
    EXPECT_EQ (t0.allpassBase, std::clamp (1.0f / 1.2f, 0.25f, 1.0f));

    r.setParam (0, 1.0f);
    r.updateTargets (true);
    const auto& t1 = r.getTargets();
    for (int i = 0; i < WallReverb::kNumLines; ++i)
    {
        EXPECT_NEAR (t1.delaySamples[(size_t) i], WallReverb::kMaxDelayMs[i] * 48.0, 0.01);
        EXPECT_LE (t1.delaySamples[(size_t) i], (float) (r.getLineLength (i) - 3));
    }
    EXPECT_NEAR (t1.decaySeconds, 3.0, 1.0e-12);
    EXPECT_EQ (t1.allpassBase, 1.0f);
}

TEST (Reverb, ModalTimesAtTheEnds)
{
    ModalReverb r;
    r.setParam (0, 0.0f);
    r.prepare (specAt (kRate));
    const auto& t0 = r.getTargets();
    // lengthScale is the reference's q: 60 at size 0 and 150 at size 1, with decays of 0.2 and 2.5
    // s.
    EXPECT_NEAR (t0.lengthScale, 60.0, 1.0e-9);
    EXPECT_NEAR (t0.delaySeconds[0] * 1000.0, 32.1, 0.05);
    EXPECT_NEAR (t0.delaySeconds[15] * 1000.0, 88.5, 0.05);
    EXPECT_NEAR (t0.decaySeconds, 0.2, 1.0e-12);

    r.setParam (0, 1.0f);
    r.updateTargets (true);
    const auto& t1 = r.getTargets();
    EXPECT_NEAR (t1.lengthScale, 150.0, 1.0e-9);
    EXPECT_NEAR (t1.delaySeconds[0] * 1000.0, 80.3, 0.05);
    EXPECT_NEAR (t1.delaySeconds[15] * 1000.0, 221.1, 0.05);
    EXPECT_NEAR (t1.decaySeconds, 2.5, 1.0e-12);
    // At each rate the longest delay is 0.2211 s in samples and still 3 inside the line. The
    // tolerance is 0.02 samples at 48 kHz, scaled with the rate.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        r.prepare (specAt (rate));
        EXPECT_LE (r.getTargets().delaySamples[15], (float) (r.getLineLength() - 3));
        EXPECT_NEAR (r.getTargets().delaySamples[15], 0.2211268 * rate, 0.02 * rate / 48000.0);
    }
}

// ---------------------------------------------------------------------------------------------
// Feedback caps over the whole parameter range and every sample rate

TEST (Reverb, FeedbackGainsNeverAboveTheirCaps)
{
    // 21 sizes × 5 motions at four rates, with the models prepared afresh at each rate. The same
    // settings go to all three before their targets are recomputed at once.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        BloomReverb bloomModel;
        WallReverb wallModel;
        ModalReverb modalModel;
        bloomModel.prepare (specAt (rate));
        wallModel.prepare (specAt (rate));
        modalModel.prepare (specAt (rate));
        for (int a = 0; a <= 20; ++a)
            for (int b = 0; b <= 4; ++b)
            {
                const float size = a / 20.0f, motion = b / 4.0f;
                for (IReverb* r : { (IReverb*) &bloomModel, (IReverb*) &wallModel, (IReverb*) &modalModel })
                {
                    r->setParam (0, size);
                    r->setParam (1, motion);
                }
                bloomModel.updateTargets (true);
                wallModel.updateTargets (true);
                modalModel.updateTargets (true);
                EXPECT_LE (bloomModel.getTargets().feedbackGain, 0.998f);
                EXPECT_GT (bloomModel.getTargets().feedbackGain, 0.0f);
                EXPECT_LE (wallModel.getTargets().feedbackGain, 0.98f);
                EXPECT_GT (wallModel.getTargets().feedbackGain, 0.0f);
                for (const float g : modalModel.getTargets().feedbackGains)
                {
                    // loop gain at the focus: g times the line filter's 0.99
                    EXPECT_LE (g, 0.998f);
                    // The small epsilon absorbs float rounding of the product.
                    EXPECT_LT (g * 0.99f, 0.998f * 0.99f + 1.0e-7f);
                }
                EXPECT_GT (bloomModel.getTargets().outputGain, 0.0f);
                EXPECT_GT (wallModel.getTargets().outputGain, 0.0f);
                EXPECT_GT (modalModel.getTargets().outputGain, 0.0f);
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST (Reverb, SetParamLimitsAndMarksDirty)
{
    ModalReverb r;
    r.prepare (specAt (kRate));
    // After prepare the targets are current, and slots 3 and -1 leave nothing to recompute.
    EXPECT_FALSE (r.areTargetsDirty());
    r.setParam (3, 0.3f);
    r.setParam (-1, 0.3f);
    EXPECT_FALSE (r.areTargetsDirty());

    // Limited to 1, giving size 1's decay of 2.5 s.
    r.setParam (0, 5.0f); // limited to 1
    r.updateTargets (true);
    EXPECT_NEAR (r.getTargets().decaySeconds, 2.5, 1.0e-12);
    r.setParam (0, 1.0f); // the same stored value: nothing to do
    EXPECT_FALSE (r.areTargetsDirty());
    // -2 is limited to 0, which differs from the stored 1, so the targets become dirty.
    r.setParam (0, -2.0f);
    EXPECT_TRUE (r.areTargetsDirty());
    float l, rr;
    // Processing one sample recomputes them, giving size 0's 0.2 s.
    r.processSample (0.0f, l, rr); // recomputes lazily
    EXPECT_FALSE (r.areTargetsDirty());
    EXPECT_NEAR (r.getTargets().decaySeconds, 0.2, 1.0e-12);

    // Density above 0.999 takes the exact Hadamard mix; 0.999 itself the rotation form.
    r.setParam (1, 1.0f);
    r.updateTargets (true);
    EXPECT_TRUE (r.isFullMix());
    r.setParam (1, 0.999f);
    r.updateTargets (true);
    EXPECT_FALSE (r.isFullMix());
}

TEST (Reverb, ModalMatchesThePlainNetwork)
{
    // Two rates. Both networks get size 0.6 and density 0.3 before prepare.
    for (const double rate : { 44100.0, 96000.0 })
    {
        ModalReverb model;
        ReferenceModal ref;
        model.setParam (0, ref.size = 0.6f);
        model.setParam (1, ref.density = 0.3f);
        model.prepare (specAt (rate));
        ref.prepare (rate);

        // A kick loop from KickSynth; only its first channel is fed.
        const auto loop = KickSynth::kickLoop (1, 120.0, rate);
        const float* in = loop.getReadPointer (0);
        const float sizes[] = { 0.6f, 0.9f, 0.2f, 0.2f };
        const float densities[] = { 0.3f, 1.0f, 0.0f, 0.7f };
        double peak = 0.0, worst = 0.0;
        for (int i = 0; i < loop.getNumSamples(); ++i)
        {
            // Changes come 12000 samples into each 24000. The first repeats the starting values;
            // then come size 0.9 with the full mix, size 0.2 with density 0, and size 0.2 with
            // density 0.7, so the last change moves density alone.
            if (i % 24000 == 12000) // glide through the parameters, the full mix and density 0
            {
                const int step = (i / 24000) % 4;
                model.setParam (0, sizes[step]);
                model.setParam (1, densities[step]);
                ref.size = sizes[step];
                ref.density = densities[step];
                // The reference recomputes its targets on its next sample, as the model does after
                // setParam.
                ref.dirty = true;
            }
            float l, r, refL, refR;
            model.processSample (in[i], l, r);
            ref.processSample (in[i], refL, refR);
            peak = std::max ({ peak, (double) std::fabs (refL), (double) std::fabs (refR) });
            worst = std::max ({ worst, (double) std::fabs (l - refL), (double) std::fabs (r - refR) });
        }
        EXPECT_GT (peak, 0.05);
        // The tolerance is 1e-5 of the peak, because the reference mixes in double as a full
        // matrix product while the model uses butterflies. The peak bound shows the network
        // actually rang.
        EXPECT_LT (worst, 1.0e-5 * peak) << rate;
    }
}

TEST (Reverb, WallDensityBlendsTheAllpasses)
{
    const float z = 0.8f;
    // Both coefficients scale with z. Density 1 raises inner from 0.25 to 0.5 of it, and outer
    // from 0.15 to 0.35.
    EXPECT_FLOAT_EQ (WallReverb::innerAllpassCoefficient (0.0f, z), 0.25f * z);
    EXPECT_FLOAT_EQ (WallReverb::outerAllpassCoefficient (0.0f, z), 0.15f * z);
    EXPECT_FLOAT_EQ (WallReverb::innerAllpassCoefficient (1.0f, z), 0.5f * z);
    EXPECT_FLOAT_EQ (WallReverb::outerAllpassCoefficient (1.0f, z), 0.35f * z);
}

// ---------------------------------------------------------------------------------------------
// The Modal mixing matrix

TEST (Reverb, ModalMixMatchesTheMatrix)
{
    for (const double density : { 0.0, 0.3, 0.5, 0.999, 1.0 })
    {
        const double theta = dspmath::pi<double> * density / 4.0;
        const double c = std::cos (theta), s = std::sin (theta);
        for (int j = 0; j < 16; ++j)
        {
            float y[16] {};
            // A unit vector at j, mixed in place, leaves column j of the matrix in y.
            y[j] = 1.0f;
            ModalReverb::mix (y, (float) c, (float) s, false);
            for (int i = 0; i < 16; ++i)
            {
                const int differ = __builtin_popcount ((unsigned) (i ^ j));
                const double sign = (__builtin_popcount ((unsigned) (i & j)) & 1) ? -1.0 : 1.0;
                // The same Kronecker formula as ReferenceModal. With s = 0, pow(0, 0) is 1, which
                // gives the diagonal.
                const double expected = sign * std::pow (s, differ) * std::pow (c, 4 - differ);
                EXPECT_NEAR (y[i], expected, 1.0e-6) << "density " << density << " at " << i << "," << j;
            }

            // The exact Hadamard mix, and how close the rotation form is to it at 0.999
            float h[16] {};
            h[j] = 1.0f;
            // The full path ignores c and s, so both are passed as 0.
            ModalReverb::mix (h, 0.0f, 0.0f, true);
            for (int i = 0; i < 16; ++i)
            {
                const float expected = (__builtin_popcount ((unsigned) (i & j)) & 1) ? -0.25f : 0.25f;
                EXPECT_EQ (h[i], expected);
                if (density == 0.999)
                {
                    // At 0.999 the angle is about 0.0008 rad short of π/4, so the rotation form
                    // stays within 1e-3 of ±0.25 without being equal to it.
                    EXPECT_NEAR (y[i], expected, 1.0e-3);
                }
                if (density == 1.0)
                {
                    // At density 1 the rotation form matches up to rounding.
                    EXPECT_NEAR (y[i], expected, 1.0e-6);
                }
            }
            if (density == 0.0) // the diagonal (-1)^popcount(i): no energy moves between lines
            {
                for (int i = 0; i < 16; ++i)
                    EXPECT_EQ (y[i], i == j ? ((__builtin_popcount ((unsigned) i) & 1) ? -1.0f : 1.0f) : 0.0f);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Measured behaviour of every model

// The Modal block path reads its lines as runs while no delay ramp moves, and falls back to
// one sample at a time while one does. Against the per-sample path, float for float: the full
// Hadamard mix and the diagonal one, and a 1 kHz rate where the shortest line (32 samples) cuts
// the runs shorter than a diffuser block and the lines wrap every few hundred samples. A size
// change halfway starts the ramps. Both builds of the block loops (baseline and AVX2, for the
// model and its diffuser) must match: the AVX2 one is the same source with wider registers and
// no fused multiply-adds.
TEST (Reverb, ModalRunsMatchSingleSamples)
{
    struct Case
    {
        float density;
        double rate;
        simd::Kernels kernels;
    };
    std::vector<Case> cases;
    // Only kernel sets the machine supports are tested: available returns the requested set
    // exactly when it is supported.
    for (const auto kernels : { simd::Kernels::baseline, simd::Kernels::avx2 })
        if (simd::available (kernels) == kernels)
            for (const auto& [density, rate] : { std::pair { 1.0f, 48000.0 }, { 0.0f, 48000.0 }, { 0.5f, 1000.0 } })
                cases.push_back ({ density, rate, kernels });

    for (const auto& c : cases)
    {
        // Size 0.3 on both; only the blocked one is switched to the kernel set under test.
        auto single = preparedReverb (0, 0.3f, c.density, 80.0f, c.rate);
        auto blocked = preparedReverb (0, 0.3f, c.density, 80.0f, c.rate);
        static_cast<ModalReverb&> (*blocked).setKernels (c.kernels);
        ASSERT_EQ (static_cast<ModalReverb&> (*blocked).getKernels(), c.kernels);
        juce::ScopedNoDenormals noDenormals;

        // Two seconds at the case's rate.
        const int n = (int) c.rate * 2;
        std::vector<float> in ((size_t) n, 0.0f);
        // A kick starts at each quarter and lasts min(12000, n / 8) samples: four kicks of 12000
        // samples at 48 kHz. At 1 kHz n is 2000 and the kicks are 250 samples long; start 1500 is
        // skipped because 1500 + 600 is not below 2000.
        for (int start = 0; start + 600 < n; start += n / 4)
            KickSynth::renderKick (in.data() + start, std::min (12000, n / 8), c.rate);

        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int position = 0; position < n; position += 512)
        {
            const int length = std::min (512, n - position);
            // Size moves to 0.7 in both at the first block starting at or after n / 2: position
            // 48128 at 48 kHz, 1024 at 1 kHz.
            if (position >= n / 2 && position - 512 < n / 2)
                for (auto* model : { single.get(), blocked.get() })
                    model->setParam (0, 0.7f);
            // The blocked model takes up to 512 samples at once; the single one then runs over the
            // same samples one at a time.
            blocked->processBlock (in.data() + position, l.data() + position, r.data() + position, length);
            for (int t = position; t < position + length; ++t)
            {
                float expectedL = 0.0f, expectedR = 0.0f;
                single->processSample (in[(size_t) t], expectedL, expectedR);
                const auto what = [&] { return "density " + std::to_string (c.density) + ", rate " + std::to_string (c.rate)
                                               + (c.kernels == simd::Kernels::avx2 ? ", AVX2" : ", baseline") + ", sample "
                                               + std::to_string (t); };
                // Exact float equality, with no tolerance.
                ASSERT_EQ (l[(size_t) t], expectedL) << what();
                ASSERT_EQ (r[(size_t) t], expectedR) << what();
            }
        }
        EXPECT_GT (*std::max_element (l.begin(), l.end()), 1.0e-3f) << "the reverb rang";
    }
}

TEST_P (ReverbModels, KickResponseIsFiniteAndDecays)
{
    // Motion 0.5 at three sizes, 12 s of response each.
    for (const float size : { 0.0f, 0.5f, 1.0f })
    {
        auto r = preparedReverb (GetParam(), size, 0.5f);
        const auto out = kickResponse (*r, 12.0);
        ASSERT_TRUE (allFinite (out));
        const double early = energy (out, 0.0, 1.0);
        EXPECT_GT (early, 1.0e-3) << "size " << size;
        // The last second must be more than 60 dB (1e-6 in energy) below the first.
        EXPECT_LT (energy (out, 11.0, 12.0), early * 1.0e-6) << "size " << size;
    }
}

TEST_P (ReverbModels, TailGrowsWithSize)
{
    double previous = 0.0;
    for (const float size : { 0.0f, 0.5f, 1.0f })
    {
        auto r = preparedReverb (GetParam(), size, 0.5f);
        const double tail = tailSeconds (kickResponse (*r, 12.0));
        // Each tail must be at least 20% longer than the one before; the first only has to be
        // positive.
        EXPECT_GT (tail, previous * 1.2) << "size " << size;
        previous = tail;
    }
}

TEST_P (ReverbModels, RingsAtTheFocus)
{
    // Impulse response spectrum, both channels: the band around the focus carries far more
    // power than the bands three octaves above and below, and it moves with the focus (the band
    // is wide, k = 3 to 4 either side, so the two focus settings are a decade apart).
    const auto band = [] (const Stereo& s, double hz) { return bandPower (s.left, hz / 1.25, hz * 1.25) + bandPower (s.right, hz / 1.25, hz * 1.25); };
    for (const float focus : { 40.0f, 400.0f })
    {
        auto r = preparedReverb (GetParam(), 0.5f, 0.5f, focus);
        // Impulse response: a single 1 at sample 0, then 2 s of silence at 48 kHz.
        Stereo ir { std::vector<float> (96000), std::vector<float> (96000) };
        for (size_t i = 0; i < ir.left.size(); ++i)
            r->processSample (i == 0 ? 1.0f : 0.0f, ir.left[i], ir.right[i]);
        const double atFocus = band (ir, focus);
        // Compared three octaves up and down: at focus 40, against 256..400 Hz and 4..6.25 Hz.
        EXPECT_GT (atFocus, 10.0 * band (ir, focus * 8.0)) << "focus " << focus;
        EXPECT_GT (atFocus, 10.0 * band (ir, focus / 8.0)) << "focus " << focus;
        // Also compared with the other focus setting's band, by a factor of 4.
        EXPECT_GT (atFocus, 4.0 * band (ir, focus == 40.0f ? 400.0 : 40.0)) << "focus " << focus;
    }
}

TEST_P (ReverbModels, StereoOutputDiffersLeftAndRight)
{
    auto r = preparedReverb (GetParam(), 0.5f, 0.5f);
    const auto out = kickResponse (*r, 1.0);
    double diff = 0.0, sum = 0.0;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        // Energy of L - R against energy of L + R: the difference must carry more than 1% of the
        // sum.
        diff += std::pow ((double) out.left[i] - out.right[i], 2.0);
        sum += std::pow ((double) out.left[i] + out.right[i], 2.0);
    }
    EXPECT_GT (diff, 0.01 * sum);
}

TEST_P (ReverbModels, DeterministicAndResetRestarts)
{
    // Two fresh instances with the same settings.
    auto a = preparedReverb (GetParam(), 0.7f, 0.4f, 90.0f);
    auto b = preparedReverb (GetParam(), 0.7f, 0.4f, 90.0f);
    const auto first = kickResponse (*a, 1.0);
    const auto second = kickResponse (*b, 1.0);
    // Identical instances must give bit-identical output.
    ASSERT_EQ (first.left, second.left);
    ASSERT_EQ (first.right, second.right);

    // A parameter glide in the middle leaves nothing behind after reset.
    a->setParam (0, 0.2f);
    a->setParam (1, 0.9f);
    kickResponse (*a, 0.3);
    // The original parameters are restored before reset, so the response after reset must equal
    // first.
    a->setParam (0, 0.7f);
    a->setParam (1, 0.4f);
    a->reset();
    const auto afterReset = kickResponse (*a, 1.0);
    ASSERT_EQ (first.left, afterReset.left);
    ASSERT_EQ (first.right, afterReset.right);
}

// The engine runs each model in blocks over the gate's open stretches: any split of the input
// into blocks, with parameter moves and a reset in between, gives the per-sample floats.
TEST_P (ReverbModels, BlocksMatchSingleSamples)
{
    auto single = preparedReverb (GetParam(), 0.4f, 0.6f, 90.0f);
    auto blocked = preparedReverb (GetParam(), 0.4f, 0.6f, 90.0f);
    juce::ScopedNoDenormals noDenormals;

    // One second of input, with a 12000-sample kick at 0 and another at 24000.
    const int n = (int) kRate;
    std::vector<float> in ((size_t) n, 0.0f);
    for (int start = 0; start < n; start += 24000)
        KickSynth::renderKick (in.data() + start, 12000, kRate);

    // Block lengths cycle through these, 1852 samples per eight rounds, with sizes at, just below
    // and just above 64, as well as 512 and 1000.
    const int lengths[] { 1, 7, 64, 65, 200, 512, 3, 1000 };
    std::vector<float> l ((size_t) n), r ((size_t) n);
    int position = 0;
    for (int round = 0; position < n; ++round)
    {
        const int length = std::min (lengths[round % 8], n - position);
        // Both models are reset together in round 20.
        if (round == 20)
            for (auto* model : { single.get(), blocked.get() })
                model->reset();
        // In rounds 5, 11, 17 and so on, all three parameters move in both. Round 5 sets size
        // 0.45, motion 0.5 and focus 65 Hz.
        if (round % 6 == 5)
            for (auto* model : { single.get(), blocked.get() })
            {
                model->setParam (0, 0.2f + 0.05f * (float) (round % 10));
                model->setParam (1, 0.1f * (float) (round % 9));
                model->setParam (2, 60.0f + (float) round);
            }

        blocked->processBlock (in.data() + position, l.data() + position, r.data() + position, length);
        for (int t = position; t < position + length; ++t)
        {
            float expectedL = 0.0f, expectedR = 0.0f;
            single->processSample (in[(size_t) t], expectedL, expectedR);
            ASSERT_EQ (l[(size_t) t], expectedL) << kModelNames[GetParam()] << " sample " << t;
            ASSERT_EQ (r[(size_t) t], expectedR) << kModelNames[GetParam()] << " sample " << t;
        }
        position += length;
    }
}

TEST_P (ReverbModels, SilenceInSilenceOut)
{
    auto r = preparedReverb (GetParam(), 1.0f, 1.0f);
    // The outputs start at 1, so a call that left them untouched would fail as well.
    float l = 1.0f, rr = 1.0f;
    // One second of silence at the largest size and motion must give exact zeros.
    for (int i = 0; i < 48000; ++i)
    {
        r->processSample (0.0f, l, rr);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (rr, 0.0f);
    }
}

TEST_P (ReverbModels, FiniteAtEverySampleRateWithMovingParameters)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto r = preparedReverb (GetParam(), 0.5f, 0.5f, 80.0f, rate);
        const auto loop = KickSynth::kickLoop (2, 128.0, rate);
        const float* in = loop.getReadPointer (0);
        // A fixed seed, so each run draws the same parameter sequence.
        juce::Random random (1234);
        float peak = 0.0f;
        juce::ScopedNoDenormals noDenormals;
        for (int i = 0; i < loop.getNumSamples(); ++i)
        {
            if (i % 512 == 0) // once per chunk, as the engine hands them over
            {
                r->setParam (0, random.nextFloat());
                r->setParam (1, random.nextFloat());
                // Focus is drawn over 20..1000 Hz, the range the reference limits it to.
                r->setParam (2, 20.0f + 980.0f * random.nextFloat());
            }
            float l, rr;
            r->processSample (in[i], l, rr);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (rr)) << rate << " Hz, sample " << i;
            peak = std::max ({ peak, std::fabs (l), std::fabs (rr) });
        }
        EXPECT_GT (peak, 0.01f) << rate;
        // A peak above 0.01 shows the model produced output; below 100 shows it did not blow up.
        EXPECT_LT (peak, 100.0f) << rate;
    }
}

TEST_P (ReverbModels, KickLevelIsSimilarAtEverySampleRate)
{
    // The same kick gives about the same tail energy per second at every rate.
    std::vector<double> level;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto r = preparedReverb (GetParam(), 0.6f, 0.5f, 80.0f, rate);
        // Energy over 2 s divided by the rate, so the larger sample count at a higher rate does
        // not raise the figure.
        level.push_back (energy (kickResponse (*r, 2.0, rate), 0.0, 2.0, rate) / rate);
    }
    for (const double e : level)
        EXPECT_NEAR (10.0 * std::log10 (e / level[1]), 0.0, 1.5);
}

// Instantiates every TEST_P for indexes 0, 1 and 2, named by modelName.
INSTANTIATE_TEST_SUITE_P (Models, ReverbModels, ::testing::Values (0, 1, 2), modelName);
