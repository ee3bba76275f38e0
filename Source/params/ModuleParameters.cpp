/*
 * Copies the host parameter values into the modules' settings structs on each read call. value
 * gives the plain number, index a list position and isOn a switch. RumbleParameters fills
 * RumbleSettings field by field, including the source slots that each reverb or noise model reads
 * by SourceParam. KickStripParameters fills the kick strip's four settings.
 */
#include "ModuleParameters.h"

void RumbleParameters::read (RumbleSettings& s) const
{
    const auto& v = values;
    s.thresholdDb = v.value (Param::envThresh);
    s.sideChainTrigger = v.isOn (Param::trigSource);

    s.division = v.index (Param::env1Div);
    s.envStart = v.value (Param::envStart);
    s.envAttack = v.value (Param::envAtk);
    s.envHold = v.value (Param::envHold);
    s.envRelease = v.value (Param::envRel);
    s.envCurve = v.value (Param::envCurve);
    s.env2Depth = v.value (Param::env2Depth);

    // Truncating to int means only values of 1 or more set noiseFamily, so 0.9 still yields false.
    s.noiseFamily = (int) v.value (Param::srcType) > 0;
    s.reverbModel = v.index (Param::verbType);
    s.noiseModel = v.index (Param::nzMode);
    s.reverbWidth = v.value (Param::rmbWidth);
    s.noiseWidth = v.value (Param::nzStereo);
    // Slots are bound by position. WallReverb registers SourceParam::motion as its Dense control,
    // so rmbMotion becomes the density it reads.
    s[SourceParam::size] = v.value (Param::rmbSize);
    s[SourceParam::motion] = v.value (Param::rmbMotion);
    s[SourceParam::focus] = v.value (Param::vbFocus);
    s[SourceParam::noiseGrain] = v.value (Param::nzGrain);
    s[SourceParam::noiseColour] = v.value (Param::nzType);
    s[SourceParam::noiseMove] = v.value (Param::nzMove);
    s[SourceParam::gritCrunch] = v.value (Param::nzCrunch);
    s[SourceParam::gritCenter] = v.value (Param::nzCenter);
    s[SourceParam::gritBed] = v.value (Param::nzBed);
    s[SourceParam::rubbleDensity] = v.value (Param::nzDensity);
    s[SourceParam::rubbleSize] = v.value (Param::nzSize);
    s[SourceParam::rubbleClick] = v.value (Param::nzClick);

    s.highCutHz = v.value (Param::fltCutoff);
    s.highCutRes = v.value (Param::fltRes);
    s.lowCutHz = v.value (Param::fltLocut);
    s.lowCutRes = v.value (Param::fltLores);
    s.drive = v.value (Param::fltDrive);
    s.filterCharacter = v.index (Param::fltChar);

    s.kickLevel = v.value (Param::rmbMix);
    s.rumbleLevel = v.value (Param::mixLvl);
    s.kickTrimDb = v.value (Param::kickTrim);
    s.autoGain = v.isOn (Param::rmbAuto);
    s.autoHoldDb = v.value (Param::autoHoldDb);
    s.autoMeasure = v.index (Param::autoMeas);
}

void KickStripParameters::read (KickStripModule::Settings& s) const
{
    s.clipOn = values.isOn (Param::kickClipOn);
    s.ceilingDb = values.value (Param::kickClipCeil);
    s.outputDb = values.value (Param::kickOut);
    // The oversampling choice is passed as a list index, not as a factor.
    s.oversamplingIndex = values.index (Param::kickClipOs);
}
