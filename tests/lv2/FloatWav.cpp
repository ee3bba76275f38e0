/*
 * Writes and reads 32-bit float WAV files with interleaved samples. write emits a fixed 44-byte
 * RIFF header and then each frame's samples channel by channel. read walks the RIFF chunks, takes
 * channel count, rate and format from the fmt chunk, and deinterleaves the first float data chunk
 * into one vector per channel.
 */
#include "FloatWav.h"

#include <cstring>

namespace floatwav
{
namespace
{
constexpr uint16_t formatFloat = 3, formatExtensible = 0xfffe;

template <typename T>
void put (std::ofstream& out, T value)
{
    out.write (reinterpret_cast<const char*> (&value), sizeof (T)); // the machine is little-endian, as WAV is
}

template <typename T>
T get (const std::vector<char>& bytes, size_t at)
{
    T value {};
    // A field that would run past the end reads as zero, so a truncated file gives zeros instead
    // of reading outside the buffer.
    if (at + sizeof (T) <= bytes.size())
        std::memcpy (&value, bytes.data() + at, sizeof (T));
    return value;
}
} // namespace

bool write (const std::string& path, const Audio& audio)
{
    const auto numChannels = (uint16_t) audio.channels.size();
    // Every channel must hold at least frames() samples, which is the length of channel 0.
    const auto dataBytes = (uint32_t) (audio.frames() * numChannels * sizeof (float));
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write ("RIFF", 4);
    // 36 covers "WAVE" (4), the fmt chunk header and body (8 + 16) and the data chunk header (8).
    put<uint32_t> (out, 36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    put<uint32_t> (out, 16);
    put<uint16_t> (out, formatFloat);
    put<uint16_t> (out, numChannels);
    put<uint32_t> (out, (uint32_t) audio.sampleRate);
    // Byte rate and block align: stereo at 48000 Hz gives 384000 bytes per second and 8 bytes per
    // frame.
    put<uint32_t> (out, (uint32_t) audio.sampleRate * numChannels * 4);
    put<uint16_t> (out, (uint16_t) (numChannels * 4));
    put<uint16_t> (out, 32);
    out.write ("data", 4);
    put<uint32_t> (out, dataBytes);
    for (int i = 0; i < audio.frames(); ++i)
        for (const auto& channel : audio.channels)
            put<float> (out, channel[(size_t) i]);
    return (bool) out.flush();
}

Audio read (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Anything shorter than the 12-byte RIFF/WAVE header, or with other tags, reads as an empty
    // Audio.
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return {};

    Audio audio;
    uint16_t numChannels = 0;
    bool isFloat = false;
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto size = get<uint32_t> (bytes, at + 4);
        const size_t body = at + 8;
        if (std::memcmp (bytes.data() + at, "fmt ", 4) == 0)
        {
            const auto format = get<uint16_t> (bytes, body);
            numChannels = get<uint16_t> (bytes, body + 2);
            audio.sampleRate = get<uint32_t> (bytes, body + 4);
            // The extensible format names the real one in the first two bytes of its GUID.
            const auto realFormat = format == formatExtensible ? get<uint16_t> (bytes, body + 24) : format;
            // Offset 14 is bits per sample; only 32-bit float counts, so a data chunk seen before
            // fmt, or in another format, is stepped over.
            isFloat = realFormat == formatFloat && get<uint16_t> (bytes, body + 14) == 32;
        }
        else if (std::memcmp (bytes.data() + at, "data", 4) == 0 && isFloat && numChannels > 0)
        {
            // A declared size larger than what remains is clipped to the file, and a partial frame
            // is dropped: 4000 bytes of stereo give 500 frames.
            const size_t frames = std::min<size_t> (size, bytes.size() - body) / (4u * numChannels);
            audio.channels.assign (numChannels, std::vector<float> (frames));
            for (size_t i = 0; i < frames; ++i)
                for (size_t ch = 0; ch < numChannels; ++ch)
                    audio.channels[ch][i] = get<float> (bytes, body + (i * numChannels + ch) * 4);
            return audio;
        }
        // Chunks are padded to even length, so a 5-byte chunk ends 14 bytes after its start.
        at = body + size + (size & 1);
    }
    return {};
}
} // namespace floatwav
