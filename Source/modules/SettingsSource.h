#pragma once

// Where a module takes its settings from at the start of every chunk. The plug-in fills them
// from its parameters; a test or a tool may hand the module settings of its own instead.
template <typename Settings>
class SettingsSource
{
public:
    virtual ~SettingsSource() = default;

    // Audio thread, once per chunk: no allocation, no lock.
    virtual void read (Settings& settings) const = 0;
};
