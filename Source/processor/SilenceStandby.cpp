/*
 * Counts runs of silent samples: prepare clears the count and standby, wake ends standby on a loud
 * input, and countBlock enters standby once silence lasts sampleRate times five seconds.
 */
#include "SilenceStandby.h"

void SilenceStandby::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    active = false;
    silentSamples = 0;
}

void SilenceStandby::wake (float inputPeak)
{
    if (active && inputPeak >= silenceThreshold)
        active = false;
}

bool SilenceStandby::countBlock (float inputPeak, float outputPeak, int numSamples)
{
    if (! isCounting (numSamples))
        return false;
    if (inputPeak < silenceThreshold && outputPeak < silenceThreshold)
    {
        silentSamples += numSamples;
        // At 48000 Hz that is 240000 samples, so 469 blocks of 512.
        if (silentSamples >= sampleRate * standbySeconds)
        {
            active = true;
            silentSamples = 0;
            return true;
        }
    }
    else
    {
        silentSamples = 0;
    }
    return false;
}
