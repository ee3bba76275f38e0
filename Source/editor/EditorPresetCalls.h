#pragma once

#include "web/WebBrowserComponent.h"

class GrumboltLiteAudioProcessor;

// The page's preset calls: the list, loading (by name or a step through the filtered list),
// saving, deleting, renaming, favourites, the filter and the preset folder. Every call resolves,
// also for a processor without a preset manager (then with an empty or false answer).
namespace EditorPresetCalls
{
void add (tarvo::WebBrowserComponent::Options& options, GrumboltLiteAudioProcessor& processor);
} // namespace EditorPresetCalls
