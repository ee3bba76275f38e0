#include "ParamTable.h"

#include "Setup.h"

#include <algorithm>

namespace ParamTable
{
namespace
{
// Checks of the table that the compiler runs, so a new row cannot break them unnoticed.
constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
        ++a, ++b;
    return *a == *b;
}

constexpr bool idsAreUnique()
{
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            if (sameText (rows[i].id, rows[j].id))
                return false;
    return true;
}

constexpr bool defaultsAreInRange()
{
    for (const auto& r : rows)
        if (r.defaultValue < (r.kind == ParamRow::Kind::number ? r.minimum : 0.0f) || r.defaultValue > r.top())
            return false;
    return true;
}

// Each kind of relay is numbered 0, 1, 2, .. without gaps or repeats: that number is the
// relay's place in the page's initialisation data.
constexpr bool relayOrdersAreDense()
{
    for (auto kind : { RelayKind::slider, RelayKind::comboBox, RelayKind::toggle })
    {
        int count = 0;
        for (const auto& r : rows)
            count += r.relay == kind ? 1 : 0;
        for (int order = 0; order < count; ++order)
        {
            int holders = 0;
            for (const auto& r : rows)
                holders += r.relay == kind && r.relayOrder == order ? 1 : 0;
            if (holders != 1)
                return false;
        }
    }
    return true;
}

static_assert (idsAreUnique(), "two rows of ParamList.h share an ID");
static_assert (defaultsAreInRange(), "a default in ParamList.h lies outside its range");
static_assert (relayOrdersAreDense(), "the relay orders of one kind in ParamList.h must run 0, 1, 2, .. once each");

// The framework's switch keeps whatever number a host writes (0.343, say) and reads as on or
// off by rounding it. Read back, that number differs from the 0 or 1 a saved state holds, and a
// state restore leaves it, since the switch's rounded value already matches. This one holds
// what it reads as.
class OnOff : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

// Set-up parameters are kept from the host's automation list.
template <typename ParameterClass, typename... Args>
std::unique_ptr<juce::RangedAudioParameter> make (bool automatable, Args&&... args)
{
    if (automatable)
        return std::make_unique<ParameterClass> (std::forward<Args> (args)...);
    return std::make_unique<Setup<ParameterClass>> (std::forward<Args> (args)...);
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParamRow& r)
{
    const juce::ParameterID id { r.id, r.versionHint };
    switch (r.kind)
    {
        case ParamRow::Kind::toggle:
            return make<OnOff> (r.automatable, id, r.name, r.defaultValue > 0.5f);
        case ParamRow::Kind::choice:
            return make<juce::AudioParameterChoice> (r.automatable, id, r.name, juce::StringArray (r.items, r.numItems),
                                                     (int) r.defaultValue);
        case ParamRow::Kind::number:
            break;
    }
    return make<juce::AudioParameterFloat> (
        r.automatable, id, r.name, juce::NormalisableRange<float> (r.minimum, r.maximum, r.interval, r.skew), r.defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (r.text));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& r : rows)
        layout.add (createParameter (r));
    return layout;
}

std::vector<const char*> relayIds (RelayKind kind)
{
    std::vector<const ParamRow*> bound;
    for (const auto& r : rows)
        if (r.relay == kind)
            bound.push_back (&r);
    std::sort (bound.begin(), bound.end(), [] (const ParamRow* a, const ParamRow* b) { return a->relayOrder < b->relayOrder; });

    std::vector<const char*> ids;
    for (const auto* r : bound)
        ids.push_back (r->id);
    return ids;
}
} // namespace ParamTable

ParamValues::ParamValues (juce::AudioProcessorValueTreeState& state)
{
    for (size_t p = 0; p < raw.size(); ++p)
    {
        raw[p] = state.getRawParameterValue (ParamTable::rows[p].id);
        jassert (raw[p] != nullptr); // the state was made from the table
    }
}
