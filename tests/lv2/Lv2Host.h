#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FloatWav.h"

// A small LV2 host on Debian's lilv, as a sequencer loads a plug-in: it finds the plug-in by
// its URI on LV2_PATH, instantiates it with the features a host gives (URID map, options with
// the block length, bounded block length), runs it block by block with the time on its control
// port, sets parameters with patch:Set messages, reads the plug-in's own messages and its
// latency port, and saves and restores state as a session file holds it (Turtle text).
//
// The interface names nothing of lilv: the framework's modules carry a copy of lilv's headers
// of their own, and the tests that use this host include those.
namespace lv2host
{
// What the plug-in's description says, as lilv reads it.
struct ParameterInfo
{
    std::string id; // the part of the property URI after the plug-in's URI and ":"
    std::string label;
    float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
    bool enumeration = false, toggled = false;
    std::vector<std::pair<float, std::string>> scalePoints; // value, label; in value order
};

struct PortInfo
{
    std::string symbol, kind; // kind: "audio in", "audio out", "atom in", "atom out", "control in", "control out"
    std::string group;        // the name of its port group, if any
    bool reportsLatency = false;
};

struct PluginInfo
{
    std::string name, bundlePath, binaryPath;
    std::vector<PortInfo> ports; // in index order
    std::vector<ParameterInfo> parameters;
    std::vector<std::string> uiClasses;  // URIs
    std::vector<std::string> uiBinaries; // paths
};

// The host's transport, sent as LV2 time:Position: playing from frame 0 at `bpm` in 4/4.
struct Transport
{
    double bpm = 120.0;
    bool everyBlock = true; // false: with the first block only, as hosts do while nothing changes
};

// A preset the bundle offers, as a host's preset menu lists it.
struct PresetInfo
{
    std::string uri, label;
};

class World
{
public:
    World(); // loads every bundle on LV2_PATH
    ~World();
    World (const World&) = delete;
    World& operator= (const World&) = delete;

    bool has (const std::string& uri) const;
    PluginInfo describe (const std::string& uri) const;
    // The plug-in's presets (pset:Preset applying to it), in the order lilv lists them.
    std::vector<PresetInfo> presets (const std::string& uri) const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

class Instance
{
public:
    Instance (World& world, const std::string& uri, double sampleRate, int maxBlock);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool valid() const;

    // Queued, and sent as patch:Set at the start of the next block. `id` is a parameter ID.
    void set (const std::string& id, float value);

    // One block: the two main input channels, the side-chain (null for silence), two outputs.
    void run (const float* const* mainIn, const float* side, float* const* out, int numSamples,
              const std::optional<Transport>& transport, long long frame);

    // The parameter changes the plug-in announced (patch:Set on its output port) since the last
    // call, in order: parameter ID and value.
    std::vector<std::pair<std::string, float>> takeAnnouncements();

    float latency() const;

    // The state as a host session stores it (Turtle), and restoring one; restoring is false when
    // the host cannot parse the text.
    std::string saveState();
    bool restoreState (const std::string& turtle);
    // Loads a preset as a host's preset menu does (lilv's state of the preset, restored); false
    // when the host finds no such preset.
    bool loadPreset (const std::string& presetUri);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Runs `main` (two channels) and an optional side-chain through the instance in blocks of
// `block` samples, as grumbolt-render does: the output is as long as the input.
floatwav::Audio render (Instance& instance, const floatwav::Audio& main, const std::vector<float>* side,
                        const Transport& transport, int block);
} // namespace lv2host
