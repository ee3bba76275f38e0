#pragma once

#include "SideHighPass.h"

#include <array>
#include <vector>

namespace noise
{
// Turns the mono noise into stereo: three Schroeder allpasses decorrelate a copy, whose
// difference from the original becomes the side signal, high-passed and scaled by the width.
class Stereo
{
public:
    void prepare (double sampleRate);
    void reset();

    void process (float mono, float width, float& left, float& right)
    {
        float x = mono;
        for (auto& stage : stages)
        {
            int read = stage.write - stage.delay;
            if (read < 0)
                read += (int) stage.line.size();
            const float d = stage.line[(size_t) read];
            const float v = x + allpassGain * d;
            stage.line[(size_t) stage.write] = v;
            stage.write = stage.write + 1 < (int) stage.line.size() ? stage.write + 1 : 0;
            x = d - allpassGain * v;
        }
        const float side = highPass.process (x - mono) * sideScale * width;
        left = mono + side;
        right = mono - side;
    }

private:
    static constexpr float allpassGain = 0.55f;
    static constexpr float sideScale = 0.65f;

    struct Stage
    {
        std::vector<float> line;
        int delay = 2, write = 0;
    };

    std::array<Stage, 3> stages;
    SideHighPass highPass;
};
} // namespace noise
