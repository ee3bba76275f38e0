/*
 * Turns the static row table into host parameters and relay ID lists, and binds fast value
 * pointers to the state. createLayout builds one parameter per row in table order. relayIds picks
 * the rows bound to one relay kind and sorts them by relay order. ParamValues then looks up the
 * state's raw value pointer for each row index, so it must run on a state that was built from
 * createLayout's layout.
 */
#include "ParamTable.h"

#include "Setup.h"

#include <algorithm>

namespace ParamTable
{
namespace
{
    // Set-up parameters are kept from the host's automation list.
    template <typename ParameterClass, typename... Args>
    std::unique_ptr<juce::RangedAudioParameter> make (bool automatable, Args&&... args)
    {
        // Both branches forward the same arguments, so Setup<ParameterClass> must accept exactly
        // ParameterClass's constructor arguments. The caller only sees the RangedAudioParameter
        // base.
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
                // A toggle's default is stored as a float, and only values above 0.5 mean on: 1.0
                // gives true, while 0.5 or 0.0 give false.
                return make<juce::AudioParameterBool> (r.automatable, id, r.name, r.defaultValue > 0.5f);
            case ParamRow::Kind::choice:
                // The choice default is truncated to an item index, so 2.0 selects the third of
                // the numItems strings.
                return make<juce::AudioParameterChoice> (r.automatable, id, r.name, juce::StringArray (r.items, r.numItems),
                                                         (int) r.defaultValue);
            case ParamRow::Kind::number:
                // Falling out of the switch makes the float parameter below the result for number
                // rows.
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
    // The host lists parameters in the order they are added here, which is the table's row order.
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
    // std::sort is not stable, so rows that share a relayOrder can come out in either order.
    std::sort (bound.begin(), bound.end(), [] (const ParamRow* a, const ParamRow* b) { return a->relayOrder < b->relayOrder; });

    std::vector<const char*> ids;
    for (const auto* r : bound)
        ids.push_back (r->id);
    return ids;
}
} // namespace ParamTable

ParamValues::ParamValues (juce::AudioProcessorValueTreeState& state)
{
    // Slot p holds the atomic value of rows[p], so callers can read a parameter by its table index
    // without a string lookup.
    for (size_t p = 0; p < raw.size(); ++p)
    {
        raw[p] = state.getRawParameterValue (ParamTable::rows[p].id);
        jassert (raw[p] != nullptr); // the state was made from the table
    }
}
