#pragma once

#include <juce_graphics/juce_graphics.h>

// Where things sit on the page at its default size (984 x 554 at scale 1), relative to its
// top-left corner: the FILTER foot's "Reso" value box, the preset name that opens the preset
// browser, the mascot's habitat that opens the settings overlay, and areas that show whether an
// overlay is open (the settings panel's colour swatches, the preset browser's result list), and
// the settings panel's "M" cell of the UI size.
namespace pagepoints
{
inline const juce::Point<int> resoBox { 666, 461 }, presetName { 220, 97 }, habitat { 138, 39 }, sizeM { 631, 288 };
inline const juce::Rectangle<int> settingsSwatches { 505, 180, 165, 45 }, presetResults { 385, 95, 380, 360 };

// Value box drag: 200 px of height span the whole normalised range.
constexpr int dragPixels = 100;
constexpr float dragChange = 0.5f;
} // namespace pagepoints
