#pragma once

namespace noise
{
// Leaky integrator turning white noise into brown (-6 dB/octave above its corner, about 150 Hz).
// The pole follows the sample rate so that the corner stays put, and the input gain follows it
// so that the output is as loud at every rate as at the voicing rate.
class BrownFilter
{
public:
    // Brings the limited brown output to the loudness of the other noise colours.
    static constexpr float kLevelGain = 0.627f;

    void prepare (double sampleRate);
    void reset() { s = 0.0f; }

    // The integrator state, boosted and limited to -1..1 (the form every model uses).
    float process (float white) noexcept
    {
        s = p * s + white * n;
        const float boosted = kDrive * s;
        return boosted > 1.0f ? 1.0f : (boosted < -1.0f ? -1.0f : boosted);
    }

private:
    static constexpr float kDrive = 3.5f;

    float p = 0.0f;
    float n = 0.0f;
    float s = 0.0f;
};
} // namespace noise
