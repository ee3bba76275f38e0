#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// 32-bit float WAV files, the render tool's output format: enough to hand it an input and read
// its output sample for sample. Channels are kept apart (channel, then sample).
namespace floatwav
{
struct Audio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;
    int frames() const { return channels.empty() ? 0 : (int) channels[0].size(); }
};

bool write (const std::string& path, const Audio& audio);

// Reads a 32-bit IEEE float PCM file (plain or extensible format); an empty Audio otherwise.
Audio read (const std::string& path);
} // namespace floatwav
