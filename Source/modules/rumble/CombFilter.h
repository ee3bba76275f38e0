#pragma once

#include <vector>

// Feedback comb tuned to the high-cut frequency: one period of the tuning frequency fed back
// through a tanh, so the rumble rings at the cutoff and its harmonics without running away.
// Sized in prepare for tunings down to 20 Hz; processing never allocates.
class CombFilter
{
public:
    void prepare (double newSampleRate);

    // Buffer contents and write index.
    void clear();

    // Delay = one period of hz, limited to [1, length - 2] samples.
    void setFrequency (float hz);
    void setFeedback (float newFeedback) { feedback = newFeedback; }

    float process (float x) noexcept;

    float getDelay() const { return delay; }
    int getLength() const { return (int) buffer.size(); }

private:
    double sampleRate = 48000.0;
    std::vector<float> buffer;
    int writeIndex = 0;
    float frequency = 400.0f;
    float delay = 1.0f;
    float feedback = 0.0f;
};
