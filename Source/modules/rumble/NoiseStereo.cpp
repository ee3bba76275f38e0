/*
 * Sizes the three allpass lines and the side high-pass for a sample rate, then clears them.
 */
#include "NoiseStereo.h"

#include <algorithm>
#include <cmath>

namespace noise
{
void Stereo::prepare (double sampleRate)
{
    constexpr double delaySeconds[] { 0.0031, 0.0073, 0.0129 };
    for (size_t i = 0; i < stages.size(); ++i)
    {
        // At 48 kHz the delays come to 148, 350 and 619 samples. The two spare slots keep each
        // delay below its line's size.
        stages[i].delay = std::max (2, (int) std::floor (sampleRate * delaySeconds[i]));
        stages[i].line.assign ((size_t) stages[i].delay + 2, 0.0f);
    }
    highPass.prepare (sampleRate);
    reset();
}

void Stereo::reset()
{
    for (auto& stage : stages)
    {
        std::fill (stage.line.begin(), stage.line.end(), 0.0f);
        stage.write = 0;
    }
    highPass.reset();
}
} // namespace noise
