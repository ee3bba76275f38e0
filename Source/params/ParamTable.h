#pragma once

#include "ParamList.h"
#include "ParamText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

// One handle per row of ParamList.h, in layout order.
enum class Param : int
{
#define GRUMBOLT_PARAM_HANDLE(handle, id, name, row) handle,
    GRUMBOLT_PARAMETERS (GRUMBOLT_PARAM_HANDLE)
#undef GRUMBOLT_PARAM_HANDLE
        count
};

inline constexpr int numParams = (int) Param::count;

// The items of the list parameters, in index order.
namespace ParamItems
{
inline constexpr const char* triggerSource[] { "Internal", "Sidechain" };
inline constexpr const char* division[] { "1/1", "1/2", "1/4", "1/6", "1/8", "1/12", "1/16" };
inline constexpr const char* filterChar[] { "Clean", "Comb", "Dirty" };
inline constexpr const char* sourceType[] { "Verb", "Noise" };
inline constexpr const char* verbType[] { "Modal", "Wall", "Bloom" };
inline constexpr const char* noiseType[] { "White", "Pink", "Brown" };
inline constexpr const char* noiseMode[] { "Classic", "Grit", "Rubble" };
inline constexpr const char* oversampling[] { "1x", "2x", "4x", "8x" };
inline constexpr const char* autoMeasure[] { "Beat Energy", "Peak Loudness", "K Loudness" };
} // namespace ParamItems

namespace ParamDefaults
{
inline constexpr float unityGain = 1.0f;
inline constexpr float minus6dBGain = 0.50119f; // the rumble fader's default, -6 dB
} // namespace ParamDefaults

// The control the page binds to a parameter, and its place among the relays of that kind (the
// order in which the editor creates them and merges their options).
enum class RelayKind
{
    none,
    slider,
    comboBox,
    toggle
};

// Everything declared about one parameter.
struct ParamRow
{
    enum class Kind
    {
        number,
        choice,
        toggle
    };
    using TextFunction = juce::String (*) (float, int);

    Kind kind = Kind::number;
    float minimum = 0.0f, maximum = 1.0f, interval = 0.0f, skew = 1.0f; // numbers only
    float defaultValue = 0.0f;                                          // an item index for lists, 0 or 1 for switches
    const char* const* items = nullptr;
    int numItems = 0;
    TextFunction text = nullptr; // null: the framework's own text
    int versionHint = 1;
    bool automatable = true; // false for set-up parameters
    RelayKind relay = RelayKind::none;
    int relayOrder = 0;

    const char* id = "";
    const char* name = "";

    constexpr ParamRow setup() const
    {
        auto r = *this;
        r.automatable = false;
        return r;
    }
    constexpr ParamRow hint (int version) const
    {
        auto r = *this;
        r.versionHint = version;
        return r;
    }
    constexpr ParamRow slider (int order) const { return withRelay (RelayKind::slider, order); }
    constexpr ParamRow comboBox (int order) const { return withRelay (RelayKind::comboBox, order); }
    constexpr ParamRow toggleControl (int order) const { return withRelay (RelayKind::toggle, order); }
    constexpr ParamRow named (const char* newId, const char* newName) const
    {
        auto r = *this;
        r.id = newId;
        r.name = newName;
        return r;
    }

    // The index of the largest item (lists and switches), or the maximum.
    constexpr float top() const { return kind == Kind::choice ? (float) (numItems - 1) : maximum; }

private:
    constexpr ParamRow withRelay (RelayKind kind, int order) const
    {
        auto r = *this;
        r.relay = kind;
        r.relayOrder = order;
        return r;
    }
};

// Row makers for ParamList.h.
namespace ParamRows
{
constexpr ParamRow number (float minimum, float maximum, float interval, float skew, float defaultValue, ParamRow::TextFunction text)
{
    ParamRow r;
    r.minimum = minimum;
    r.maximum = maximum;
    r.interval = interval;
    r.skew = skew;
    r.defaultValue = defaultValue;
    r.text = text;
    return r;
}

// A 0..1 control in steps of 0.01, shown as a percentage.
constexpr ParamRow unit (float defaultValue) { return number (0.0f, 1.0f, 0.01f, 1.0f, defaultValue, ParamText::percent); }

// A linear gain up to +6 dB with 0 dB at three quarters of the travel.
constexpr ParamRow level (float defaultValue) { return number (0.0f, 1.99526f, 0.001f, 0.41647f, defaultValue, ParamText::levelDb); }

// A trim in dB, -24..+12.
constexpr ParamRow trim() { return number (-24.0f, 12.0f, 0.1f, 1.0f, 0.0f, ParamText::wholeDb); }

template <size_t N>
constexpr ParamRow choice (const char* const (&items)[N], int defaultIndex)
{
    ParamRow r;
    r.kind = ParamRow::Kind::choice;
    r.items = items;
    r.numItems = (int) N;
    r.defaultValue = (float) defaultIndex;
    return r;
}

constexpr ParamRow toggle (bool on)
{
    ParamRow r;
    r.kind = ParamRow::Kind::toggle;
    r.defaultValue = on ? 1.0f : 0.0f;
    return r;
}
} // namespace ParamRows

namespace ParamTable
{
namespace detail
{
using namespace ParamRows;
#define GRUMBOLT_PARAM_ROW(handle, id, name, row) (row).named (id, name),
inline constexpr std::array<ParamRow, numParams> rows { GRUMBOLT_PARAMETERS (GRUMBOLT_PARAM_ROW) };
#undef GRUMBOLT_PARAM_ROW
} // namespace detail

constexpr const ParamRow& row (Param p) { return detail::rows[(size_t) p]; }
inline constexpr const std::array<ParamRow, numParams>& rows = detail::rows;

// Every parameter, in row order, as the framework's parameter layout.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// The IDs of the parameters the page binds with `kind`, in relay order.
std::vector<const char*> relayIds (RelayKind kind);
} // namespace ParamTable

// The live values of every parameter, read on the audio thread through typed handles. Every
// row of the table is in the state it is made from, so there is no missing value to fall back
// from.
class ParamValues
{
public:
    explicit ParamValues (juce::AudioProcessorValueTreeState& state);

    float value (Param p) const { return raw[(size_t) p]->load (std::memory_order_relaxed); }

    // A list parameter's item, truncated and limited to its items.
    int index (Param p) const { return juce::jlimit (0, (int) ParamTable::row (p).top(), (int) value (p)); }

    // A switch, on above one half.
    bool isOn (Param p) const { return value (p) > 0.5f; }

private:
    std::array<const std::atomic<float>*, numParams> raw {};
};
