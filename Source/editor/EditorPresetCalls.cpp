/*
 * Registers the page's preset functions, each a thin adapter from page arguments to the
 * processor's preset manager. The manager is fetched again on every call rather than stored. When
 * there is no manager, calls built with withPresets resolve with their fixed fallback (an empty
 * var or false). loadAdjacent and setFavorite resolve true in every case, and savePreset and
 * revealPresetFolder report failure. Argument counts are checked before any element is read.
 */
#include "EditorPresetCalls.h"

#include "presets/PresetFile.h"
#include "processor/PluginProcessor.h"
#include "web/WebJson.h"

namespace EditorPresetCalls
{
namespace
{
using Args = const juce::Array<juce::var>&;
using Completion = tarvo::WebBrowserComponent::NativeFunctionCompletion;
using WebJson::makeObject;

// A preset step from the page is -1 or 1; any number is taken, within a range that cannot overflow.
constexpr int maxPresetStep = 1 << 20;

juce::var savePreset (tarvo::PresetManager* presets, Args args)
{
    // The first two arguments are required. Arguments 2 to 4 may be missing, and then become empty
    // strings.
    if (presets == nullptr || args.size() < 2)
        return makeObject ({ { "ok", false } });

    const auto text = [&args] (int i) { return i < args.size() ? args[i].toString() : juce::String(); };
    // Argument 2 is a single string that presetfile::tagsFromString turns into the tag list.
    const auto result = presets->savePreset (text (0), text (1), tarvo::presetfile::tagsFromString (text (2)), text (3), text (4));
    if (result.ok)
        return makeObject ({ { "ok", true } });
    // On failure, the manager's error text is passed on to the page.
    return makeObject ({ { "ok", false }, { "error", result.error } });
}

tarvo::PresetManager::CycleFilter filterFrom (const juce::var& object)
{
    tarvo::PresetManager::CycleFilter filter;
    // Missing properties give defaults: fav false, cat and source empty, no tags. A tags value
    // that is not an array is ignored, and so are empty tag strings.
    filter.fav = (bool) object.getProperty ("fav", false);
    filter.cat = object.getProperty ("cat", {}).toString();
    filter.source = object.getProperty ("source", {}).toString();
    if (const auto* tags = object.getProperty ("tags", {}).getArray())
        for (const auto& tag : *tags)
            if (const auto text = tag.toString(); text.isNotEmpty())
                filter.tags.add (text);
    return filter;
}
} // namespace

void add (tarvo::WebBrowserComponent::Options& options, GrumboltLiteAudioProcessor& processor)
{
    // Every function resolves; without a preset manager with `none`.
    const auto withPresets = [&processor] (juce::var none, auto&& work) {
        return [&processor, none, work] (Args args, Completion done) {
            auto* presets = processor.getPresetManager();
            // work runs only when a manager exists. Otherwise the completion gets the copied
            // fallback.
            done (presets != nullptr ? work (*presets, args) : none);
        };
    };
    options = options
                  .withNativeFunction ("getPresetList", withPresets ({}, [] (tarvo::PresetManager& presets, Args) {
                                           return presets.getStateForUI();
                                       }))
                  .withNativeFunction ("refreshPresets", withPresets ({}, [] (tarvo::PresetManager& presets, Args) {
                                           // The state is returned after refreshIfChanged,
                                           // whatever that call did.
                                           presets.refreshIfChanged();
                                           return presets.getStateForUI();
                                       }))
                  .withNativeFunction ("loadPreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           // loadPreset is called only when an argument exists.
                                           // The bool is wrapped in a var, so the page receives
                                           // true or false.
                                           return juce::var (args.size() >= 1 && presets.loadPreset (args[0].toString()));
                                       }))
                  .withNativeFunction ("loadAdjacent", [&processor] (Args args, Completion done) {
                      if (auto* presets = processor.getPresetManager(); presets != nullptr && args.size() >= 1)
                          presets->loadAdjacent (WebJson::clampedInt (args[0], -maxPresetStep, maxPresetStep));
                      // This function resolves true in every case, with or without a manager or an
                      // argument.
                      done (true);
                  })
                  .withNativeFunction ("savePreset", [&processor] (Args args, Completion done) {
                      // savePreset handles a null manager itself, so it can return an error object
                      // instead of a bare fallback.
                      done (savePreset (processor.getPresetManager(), args));
                  })
                  .withNativeFunction ("deletePreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           return juce::var (args.size() >= 1 && presets.deletePreset (args[0].toString()));
                                       }))
                  .withNativeFunction ("renamePreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           // Both the current and the new name must be present
                                           // before renamePreset is called.
                                           return juce::var (args.size() >= 2
                                                             && presets.renamePreset (args[0].toString(), args[1].toString()));
                                       }))
                  .withNativeFunction ("setFavorite", [&processor] (Args args, Completion done) {
                      if (auto* presets = processor.getPresetManager(); presets != nullptr && args.size() >= 2)
                          presets->setFavourite (args[0].toString(), (bool) args[1]);
                      done (true);
                  })
                  .withNativeFunction ("revealPresetFolder", [&processor] (Args, Completion done) {
                      auto* presets = processor.getPresetManager();
                      // The result is false without a manager, and otherwise whatever
                      // revealPresetFolder returns.
                      done (presets != nullptr && presets->revealPresetFolder());
                  })
                  .withNativeFunction ("setPresetFilter", withPresets ({}, [] (tarvo::PresetManager& presets, Args args) {
                                           if (args.size() < 1)
                                               return juce::var();
                                           // The filter is rebuilt from the object each time, so
                                           // fields the page omits are passed as their defaults.
                                           presets.setCycleFilter (filterFrom (args[0]), false);
                                           // The state returned is the one read after the new
                                           // filter is set.
                                           return presets.getStateForUI();
                                       }));
}
} // namespace EditorPresetCalls
