#pragma once

#include <cfloat>
#include <cmath>

namespace verb
{
// Linear ramp from the current value to a target over a fixed number of steps. The reverbs glide
// every delay time (50 ms) and gain (20 ms) with one of these so parameter moves never click.
class Ramp
{
public:
    static constexpr double kDelaySeconds = 0.05; // delay times
    static constexpr double kGainSeconds = 0.02;  // gains and mix amounts

    static int lengthFor (double sampleRate, double seconds) { return (int) std::floor (sampleRate * seconds); }

    // The framework's approximate-equality test for floats: equal within a relative 2^-23 or
    // absolutely within the smallest normal float.
    static bool approximatelyEqual (float a, float b)
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;
        const float diff = std::fabs (a - b);
        return diff <= FLT_MIN || diff <= FLT_EPSILON * std::fmax (std::fabs (a), std::fabs (b));
    }

    void setLength (int steps) { length = steps; }
    int getLength() const { return length; }

    // A target approximately equal to the current target leaves a running ramp alone.
    void setTarget (float newTarget)
    {
        if (approximatelyEqual (newTarget, target))
            return;
        target = newTarget;
        if (length < 1)
        {
            current = newTarget;
            stepsLeft = 0;
            return;
        }
        stepsLeft = length;
        step = (target - current) / (float) length;
    }

    void jumpTo (float value)
    {
        current = target = value;
        stepsLeft = 0;
    }

    // One step; the last step lands exactly on the target.
    float next()
    {
        if (stepsLeft > 0)
            current = --stepsLeft == 0 ? target : current + step;
        return current;
    }

    float get() const { return current; }
    float getTarget() const { return target; }
    bool isRamping() const { return stepsLeft > 0; }

private:
    float target = 0.0f, current = 0.0f, step = 0.0f;
    int stepsLeft = 0, length = 0;
};
} // namespace verb
