#pragma once

#include "DspMath.h"

#include <cmath>

// Linear ramp from the current value to a target over a fixed number of steps, so that level,
// gain and delay-time moves never click. A ramp length below one step makes every new target
// take effect at once.
class LevelRamp
{
public:
    static constexpr double kGainSeconds = 0.02;  // levels, gains and mix amounts
    static constexpr double kDelaySeconds = 0.05; // the reverbs' delay times

    static int lengthFor (double sampleRate, double seconds) { return (int) std::floor (sampleRate * seconds); }

    void setLength (int steps) { length = steps; }
    int getLength() const { return length; }

    // Jumps to value with no ramp running.
    void setCurrentAndTarget (float value)
    {
        current = target = value;
        stepsLeft = 0;
    }

    // Starts a ramp only when the new target really differs from the current one (see
    // dspmath::approximatelyEqual), so a parameter read again every block leaves a running
    // ramp alone.
    void retarget (float newTarget)
    {
        if (! dspmath::approximatelyEqual (newTarget, target))
            restartTowards (newTarget);
    }

    // Always starts a full-length ramp from the current value, even towards the same target.
    void restartTowards (float newTarget)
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

    // Jumps to the target, ending any ramp.
    void finish() { setCurrentAndTarget (target); }

    // setCurrentAndTarget when `jump`, retarget otherwise: how a model hands its new targets on.
    void moveTo (float value, bool jump)
    {
        if (jump)
            setCurrentAndTarget (value);
        else
            retarget (value);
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

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int stepsLeft = 0, length = 0;
};
