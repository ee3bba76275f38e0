#pragma once

#include <array>

namespace noise
{
// Paul Kellet's refined pink-noise filter: seven parallel one-poles whose sum follows
// -3 dB/octave closely over the whole audio band. Fed with white noise of unit peak, the 0.11
// output scale keeps the result within about the same peak.
class PinkFilter
{
public:
    void reset() { b = {}; }

    float process (float white) noexcept
    {
        b[0] = 0.99886f * b[0] + 0.0555179f * white;
        b[1] = 0.99332f * b[1] + 0.0750759f * white;
        b[2] = 0.969f * b[2] + 0.153852f * white;
        b[3] = 0.8665f * b[3] + 0.3104856f * white;
        b[4] = 0.55f * b[4] + 0.5329522f * white;
        b[5] = -0.7616f * b[5] - 0.016898f * white;
        const float pink = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * white) * 0.11f;
        b[6] = 0.115926f * white;
        return pink;
    }

private:
    std::array<float, 7> b {};
};
} // namespace noise
