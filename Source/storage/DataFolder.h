#pragma once

#include <juce_core/juce_core.h>

// The plug-in's own folder in the user's application data: presets, favourites, UI settings and
// the block timing log live here. On Linux that is ~/.config/TARVO/Grumbolt Lite.
namespace DataFolder
{
inline juce::File get()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("TARVO")
        .getChildFile ("Grumbolt Lite");
}
} // namespace DataFolder
