#pragma once

// Puts the chain to rest after five seconds in which both the input and the output stayed
// below the silence threshold, and wakes it at the first block whose input reaches it. While
// at rest the owner does not call the modules and outputs silence; on entering it resets them.
class SilenceStandby
{
public:
    static constexpr float silenceThreshold = 1.0e-7f;
    static constexpr double standbySeconds = 5.0;

    void prepare (double sampleRate);

    // Call with the input peak of a block before processing it; leaves standby on a loud input.
    void wake (float inputPeak);

    bool isActive() const { return active; }

    // Blocks count towards standby only while the chain runs, so the output peak that
    // countBlock needs is only worth measuring when this is true.
    bool isCounting (int numSamples) const { return ! active && numSamples > 0; }

    // Counts a processed block by its input and output peaks (any louder block, also one whose
    // output was silenced for another reason, starts the count again). Returns true when this
    // block completes the silence and standby begins: the owner then resets the chain. Does
    // nothing when not counting.
    bool countBlock (float inputPeak, float outputPeak, int numSamples);

private:
    double sampleRate = 0.0;
    bool active = false;
    int silentSamples = 0; // consecutive silent samples counted towards standby
};
