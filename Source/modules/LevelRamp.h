#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// Linear ramp from the current value to a target over a fixed number of steps. A ramp length
// below one step makes every new target take effect at once.
class LevelRamp
{
public:
    void setLength (int steps) { length = steps; }

    // Jumps to value with no ramp running.
    void setCurrentAndTarget (float value)
    {
        current = target = value;
        stepsLeft = 0;
    }

    void setTarget (float newTarget)
    {
        target = newTarget;
        if (length < 1)
        {
            setCurrentAndTarget (newTarget);
            return;
        }
        stepsLeft = length;
        step = (target - current) / (float) length;
    }

    // Starts a ramp only when the new target really differs from the current one: equal within a
    // relative 2^-23 or within the smallest normal float counts as unchanged.
    void retarget (float newTarget)
    {
        if (! nearlyEqual (newTarget, target))
            setTarget (newTarget);
    }

    // Jumps to the target, ending any ramp.
    void finish() { setCurrentAndTarget (target); }

    static bool nearlyEqual (float a, float b)
    {
        const float difference = std::abs (a - b);
        return difference <= std::numeric_limits<float>::min()
               || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // Advances k steps at once; lands exactly on the target when the ramp runs out.
    float advance (int k = 1)
    {
        if (stepsLeft <= 0)
            return current;
        if (k >= stepsLeft)
        {
            current = target;
            stepsLeft = 0;
        }
        else
        {
            current += step * (float) k;
            stepsLeft -= k;
        }
        return current;
    }

    float getCurrent() const { return current; }
    float getTarget() const { return target; }
    bool isRamping() const { return stepsLeft > 0; }

    static int lengthFor (double sampleRate, double seconds) { return (int) std::floor (sampleRate * seconds); }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int stepsLeft = 0, length = 0;
};
