#pragma once

#include <algorithm>
#include <array>
#include <cmath>

// Feeds the reverb with the kick at a steady level whatever the kick's own level: the gain
// follows 0.41 / (peak since the onset) within +-24 dB. A 3 ms delay lets the peak of the
// kick's first cycle set the gain before those samples reach the reverb.
class InputLeveler
{
public:
    void prepare (double sampleRate)
    {
        coefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * smoothingSeconds)));
        delay = std::max (1, (int) std::lround (sampleRate * delaySeconds));
        length = std::clamp (delay + 2, 4, maxLength);
        delay = std::min (delay, length - 1);
        reset();
    }

    void reset()
    {
        peak = restingPeak;
        gain = 1.0f;
        line.fill (0.0f);
        write = 0;
    }

    // An onset lets the first kick samples set the peak.
    void onset() { peak = onsetPeak; }

    float process (float kick)
    {
        peak = std::max (peak, std::abs (kick));
        const float target = std::clamp (targetLevel / peak, minGain, maxGain);
        gain += (target - gain) * coefficient;

        line[(size_t) write] = kick;
        int read = write - delay;
        if (read < 0)
            read += length;
        const float delayed = line[(size_t) read];
        write = write + 1 < length ? write + 1 : 0;
        return delayed * gain;
    }

private:
    static constexpr float targetLevel = 0.41f;
    static constexpr float restingPeak = 0.41f;
    static constexpr float onsetPeak = 0.05f;
    static constexpr float minGain = 0.0631f; // -24 dB
    static constexpr float maxGain = 15.85f;  // +24 dB
    static constexpr double smoothingSeconds = 0.001;
    static constexpr double delaySeconds = 0.003;
    static constexpr int maxLength = 4096; // 3 ms at up to 768 kHz, plus headroom

    std::array<float, maxLength> line {};
    float peak = restingPeak, gain = 1.0f, coefficient = 1.0f;
    int delay = 1, length = 4, write = 0;
};
