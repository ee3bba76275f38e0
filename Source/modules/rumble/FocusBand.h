#pragma once

#include <array>

namespace verb
{
// Band filter centred on the reverb's focus frequency F: two one-pole high-passes at F / k, then
// two one-pole low-passes at k F (at most 0.45 of the sample rate), scaled so that F itself
// passes at a gain of 0.99. Every model filters its input with k = 4 and its loops with k = 3,
// which keeps the rumble in the kick's low register and keeps each loop's gain below one.
class FocusBand
{
public:
    static constexpr float kMinFocusHz = 20.0f;
    static constexpr float kMaxFocusHz = 1000.0f;
    static constexpr double kGainAtFocus = 0.99;

    // The coefficients for focus F (limited to 20..1000 Hz), ratio k and sample rate R.
    struct Coefficients
    {
        float highPass = 0.0f; // c of both high-pass sections
        float lowPass = 0.0f;  // c of both low-pass sections
        float gain = 0.0f;     // output gain

        static Coefficients make (float focusHz, float ratio, double sampleRate);
    };

    // Recomputes the coefficients; the section states are kept.
    void setup (float focusHz, float ratio, double sampleRate);
    void reset() { state = {}; }

    // The band-filtered x, including the output gain.
    float process (float x)
    {
        // one-pole: s += (x - s) c; the low-pass outputs s, the high-pass x - s
        state[0] += (x - state[0]) * coeffs.highPass;
        x -= state[0];
        state[1] += (x - state[1]) * coeffs.highPass;
        x -= state[1];
        state[2] += (x - state[2]) * coeffs.lowPass;
        state[3] += (state[2] - state[3]) * coeffs.lowPass;
        return state[3] * coeffs.gain;
    }

private:
    Coefficients coeffs;
    std::array<float, 4> state {}; // high-pass, high-pass, low-pass, low-pass
};

// N focus band filters that always share their coefficients (a model sets all its loop filters
// to the same focus at once), kept as arrays of states so the N run side by side.
template <int N>
class FocusBandBank
{
public:
    void setup (float focusHz, float ratio, double sampleRate)
    {
        coeffs = FocusBand::Coefficients::make (focusHz, ratio, sampleRate);
    }

    void reset()
    {
        for (auto* s : { &hp1, &hp2, &lp1, &lp2 })
            s->fill (0.0f);
    }

    // x[i] becomes filter i's output, including the output gain.
    void process (float (&x)[N])
    {
        const float ch = coeffs.highPass, cl = coeffs.lowPass, g = coeffs.gain;
        for (int i = 0; i < N; ++i)
        {
            float v = x[i];
            float a = hp1[i], b = hp2[i], c = lp1[i], d = lp2[i];
            a += (v - a) * ch;
            v -= a;
            b += (v - b) * ch;
            v -= b;
            c += (v - c) * cl;
            d += (c - d) * cl;
            hp1[i] = a;
            hp2[i] = b;
            lp1[i] = c;
            lp2[i] = d;
            x[i] = d * g;
        }
    }

private:
    FocusBand::Coefficients coeffs;
    alignas (16) std::array<float, N> hp1 {}, hp2 {}, lp1 {}, lp2 {};
};
} // namespace verb
