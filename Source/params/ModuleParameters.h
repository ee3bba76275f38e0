#pragma once

#include "ParamTable.h"
#include "modules/KickStripModule.h"
#include "modules/SettingsSource.h"
#include "modules/rumble/RumbleSettings.h"

// The modules' settings, filled from the plug-in's parameters once per chunk. This is the only
// place that knows which parameter feeds which setting.
class RumbleParameters final : public SettingsSource<RumbleSettings>
{
public:
    explicit RumbleParameters (const ParamValues& parameterValues) : values (parameterValues) {}

    void read (RumbleSettings& settings) const override;

private:
    const ParamValues& values;
};

class KickStripParameters final : public SettingsSource<KickStripModule::Settings>
{
public:
    explicit KickStripParameters (const ParamValues& parameterValues) : values (parameterValues) {}

    void read (KickStripModule::Settings& settings) const override;

private:
    const ParamValues& values;
};
