#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace verb
{
// Circular delay line with a linearly interpolated fractional read. Sized once in `setLength`
// (called from a model's prepare); reading and writing never allocate.
//
// One extra slot in front of the buffer mirrors its last slot, so the interpolation partner of
// any slot j is simply the slot before it, with no second wrap-around.
class FracDelay
{
public:
    // A line that must delay by up to D samples needs a length of at least D + 2: the read
    // interpolates towards the sample one step older than its integer part.
    void setLength (int samples)
    {
        length = std::max (samples, 3);
        maxDelay = (float) (length - 2);
        buffer.assign ((std::size_t) length + 1, 0.0f);
        writeIndex = 0;
    }

    int getLength() const { return length; }

    void clear()
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    // The value written d samples ago, d limited to [1, length - 2]; d = 1 is the latest write.
    float read (float d) const
    {
        d = d > 1.0f ? d : 1.0f;         // also turns NaN into 1 (maxss)
        d = d < maxDelay ? d : maxDelay; // (minss)
        const int i = (int) d;
        const float f = d - (float) i;
        int j = writeIndex - i;
        j += j < 0 ? length : 0;
        const float* b = buffer.data() + 1; // slot j; b[-1] mirrors slot length - 1
        return b[j] + (b[j - 1] - b[j]) * f;
    }

    void write (float x)
    {
        float* b = buffer.data() + 1;
        b[writeIndex] = x;
        if (++writeIndex == length)
        {
            b[-1] = x;
            writeIndex = 0;
        }
    }

private:
    std::vector<float> buffer; // the mirror slot, then `length` slots
    int writeIndex = 0;
    int length = 0;
    float maxDelay = 1.0f; // length - 2, the longest read
};

// Schroeder allpass step with coefficient g around `line`, read at `delay` samples: the output
// y = d - g x is an allpass of x (transfer (z^-D - g) / (1 - g z^-D)) because the line is fed
// x + g y.
inline float allpassStep (FracDelay& line, float delay, float g, float x)
{
    const float y = line.read (delay) - g * x;
    line.write (x + g * y);
    return y;
}
} // namespace verb
