#pragma once

#include "PresetManager.h"

#include <vector>

// The factory preset catalogue: ten presets built in code on the default state, then the preset
// files embedded in the plug-in, in the order of their resource table.
std::vector<tarvo::PresetManager::FactoryPreset> createFactoryPresets (const juce::ValueTree& defaultState);

// Reads the embedded preset files. Parsed once per process, on first use, and shared by every
// instance; a damaged file is skipped.
const std::vector<tarvo::PresetManager::FactoryPreset>& parseFactoryPresetFiles();
