#pragma once

#include "modules/DspMath.h"

#include <array>
#include <cmath>

// Four one-pole high-pass sections at 150 Hz in series. The stereo side of the rumble goes
// through it so that width never spreads the lowest octaves.
class SideHighPass
{
public:
    static constexpr double cornerHz = 150.0;

    void prepare (double sampleRate)
    {
        coefficient = (float) (1.0 - std::exp (-dspmath::twoPi<double> * cornerHz / sampleRate));
        reset();
    }

    void reset() { states.fill (0.0f); }

    float process (float x)
    {
        for (auto& s : states)
        {
            const float y = x - s;
            s += (x - s) * coefficient;
            x = y;
        }
        return x;
    }

private:
    std::array<float, 4> states {};
    float coefficient = 0.0f;
};
