/*
 * Defines one named string constant for each host parameter, grouped by area, so other code refers
 * to a parameter through a compile-time name instead of repeating the literal. Being inline
 * constexpr, each constant has a single definition shared by every file that includes this header.
 * The string's text, not the constant's name, is the key that the state tree and preset files
 * hold.
 */
#pragma once

// String IDs of every host parameter. The same ID names the parameter in the layout, the state
// tree, preset files, the page's relays and the page itself.
namespace ParamID
{
// Rumble engine, in layout order
inline constexpr const char* envThresh = "env_thresh";
// Changing any string here, not only the constant's name, changes the key under which sessions and
// preset files store that parameter's value. Values saved under the old text would no longer match
// this parameter.
inline constexpr const char* trigSource = "trig_source";
inline constexpr const char* env1Div = "env1_div";
inline constexpr const char* rmbSize = "rmb_size";
inline constexpr const char* fltCutoff = "flt_cutoff";
inline constexpr const char* fltRes = "flt_res";
inline constexpr const char* fltLocut = "flt_locut";
inline constexpr const char* fltLores = "flt_lores";
inline constexpr const char* fltDrive = "flt_drive";
inline constexpr const char* fltChar = "flt_char";
inline constexpr const char* rmbMix = "rmb_mix";
inline constexpr const char* mixLvl = "mix_lvl";
inline constexpr const char* srcType = "src_type";
inline constexpr const char* verbType = "verb_type";
inline constexpr const char* nzType = "nz_type";
inline constexpr const char* nzMove = "nz_move";
inline constexpr const char* nzGrain = "nz_grain";
inline constexpr const char* nzMode = "nz_mode";
inline constexpr const char* nzCrunch = "nz_crunch";
inline constexpr const char* nzCenter = "nz_center";
inline constexpr const char* nzBed = "nz_bed";
inline constexpr const char* nzDensity = "nz_density";
inline constexpr const char* nzSize = "nz_size";
inline constexpr const char* nzClick = "nz_click";
inline constexpr const char* nzStereo = "nz_stereo";
inline constexpr const char* rmbMotion = "rmb_motion";
inline constexpr const char* vbFocus = "vb_focus";
inline constexpr const char* rmbWidth = "rmb_width";
// Each ID must stay unique across the namespace, because the state looks up a parameter by this
// text alone.
inline constexpr const char* envStart = "env_start";
inline constexpr const char* envAtk = "env_atk";
inline constexpr const char* envHold = "env_hold";
inline constexpr const char* envRel = "env_rel";
inline constexpr const char* envCurve = "env_curve";

// Kick strip
inline constexpr const char* kickClipOn = "kick_clip_on";
// The constants in each group are only names. Their ranges, defaults and kinds come from the rows
// in ParamTable.
inline constexpr const char* kickClipCeil = "kick_clip_ceil";
inline constexpr const char* kickOut = "kick_out";
inline constexpr const char* kickClipOs = "kick_clip_os";

// Processor
inline constexpr const char* hostBypass = "host_bypass";
// Whether one of these reaches the page depends on its table row's relay kind, not on this header.
inline constexpr const char* rmbTrim = "rmb_trim";
inline constexpr const char* rmbAuto = "rmb_auto";
inline constexpr const char* kickTrim = "kick_trim";
inline constexpr const char* autoHoldDb = "auto_hold_db";
inline constexpr const char* autoMeas = "auto_meas";
inline constexpr const char* env2Depth = "env2_depth";
} // namespace ParamID
