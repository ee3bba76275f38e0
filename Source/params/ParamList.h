#pragma once

// Every host parameter, one row each, in layout order (the order the host lists them and the
// order of the state tree): the rumble engine's 33, the kick strip's 4, then the processor's 7.
//
// P (handle, ID, display name, row) where the row says range and default, text form, version
// hint, automation and the page's control (see ParamTable.h). Everything else is derived from
// these rows: the ParamID constants, the Param handles, the layout, the editor's relays, and
// (through grumbolt-render --list-params) the factory preset generator's check.
//
// Reordering rows changes the host's parameter order; IDs, names, ranges and defaults are
// stored in hosts' projects and preset files and never change.
// clang-format off
#define GRUMBOLT_PARAMETERS(P)                                                                                                                  \
    P (envThresh, "env_thresh", "Threshold", number (-60.0f, 0.0f, 1.0f, 1.0f, -28.0f, ParamText::wholeDb).slider (0))                          \
    P (trigSource, "trig_source", "Trigger Source", choice (ParamItems::triggerSource, 0).comboBox (0))                                         \
    P (env1Div, "env1_div", "Length", choice (ParamItems::division, 2).comboBox (1))                                                            \
    P (rmbSize, "rmb_size", "Size", unit (0.8f).slider (1))                                                                                     \
    P (fltCutoff, "flt_cutoff", "High Cut", number (20.0f, 20000.0f, 1.0f, 0.25f, 400.0f, ParamText::wholeHz).slider (6))                       \
    P (fltRes, "flt_res", "High Cut Res", unit (0.15f).slider (7))                                                                              \
    P (fltLocut, "flt_locut", "Low Cut", number (20.0f, 2000.0f, 1.0f, 0.3f, 20.0f, ParamText::wholeHz).slider (8))                             \
    P (fltLores, "flt_lores", "Low Cut Reso", unit (0.0f).slider (9))                                                                           \
    P (fltDrive, "flt_drive", "Drive", unit (0.0f).slider (10))                                                                                 \
    P (fltChar, "flt_char", "Filter Char", choice (ParamItems::filterChar, 0).comboBox (6))                                                     \
    P (rmbMix, "rmb_mix", "Kick", level (ParamDefaults::unityGain).slider (2))                                                                  \
    P (mixLvl, "mix_lvl", "Rumble", level (ParamDefaults::minus6dBGain).slider (11))                                                            \
    P (srcType, "src_type", "Source", choice (ParamItems::sourceType, 0).comboBox (2))                                                          \
    P (verbType, "verb_type", "Verb Type", choice (ParamItems::verbType, 0).comboBox (3))                                                       \
    P (nzType, "nz_type", "Noise Type", choice (ParamItems::noiseType, 2).comboBox (4))                                                         \
    P (nzMove, "nz_move", "Noise Move", unit (0.0f).slider (14))                                                                                \
    P (nzGrain, "nz_grain", "Noise Grain", unit (0.0f).slider (15))                                                                             \
    P (nzMode, "nz_mode", "Noise Mode", choice (ParamItems::noiseMode, 0).comboBox (5))                                                         \
    P (nzCrunch, "nz_crunch", "Grit Crunch", unit (0.5f).slider (16))                                                                           \
    P (nzCenter, "nz_center", "Grit Center", number (150.0f, 3000.0f, 1.0f, 0.33052006f, 300.0f, ParamText::wholeHz).slider (17))               \
    P (nzBed, "nz_bed", "Grit Bed", unit (0.5f).slider (18))                                                                                    \
    P (nzDensity, "nz_density", "Rubble Density", number (8.0f, 3000.0f, 0.1f, 0.19907103f, 12.0f, ParamText::densityHz).slider (19))           \
    P (nzSize, "nz_size", "Rubble Size", number (2.0f, 200.0f, 0.1f, 0.3543584f, 40.0f, ParamText::wholeMs).slider (20))                        \
    P (nzClick, "nz_click", "Rubble Click", unit (0.5f).slider (21))                                                                            \
    P (nzStereo, "nz_stereo", "Noise Stereo", unit (0.0f).slider (22))                                                                          \
    P (rmbMotion, "rmb_motion", "Verb P2", unit (1.0f).slider (3))                                                                              \
    P (vbFocus, "vb_focus", "Verb Focus", number (40.0f, 200.0f, 1.0f, 0.5f, 80.0f, ParamText::wholeHz).slider (4))                             \
    P (rmbWidth, "rmb_width", "Verb Width", unit (0.0f).slider (5))                                                                             \
    P (envStart, "env_start", "Start", number (0.0f, 0.5f, 0.0f, 1.0f, 0.0f, ParamText::percent).slider (24))                                   \
    P (envAtk, "env_atk", "Attack", number (0.0f, 0.5f, 0.0f, 1.0f, 0.05f, ParamText::percent).slider (25))                                     \
    P (envHold, "env_hold", "Hold", number (0.0f, 1.0f, 0.0f, 1.0f, 0.2f, ParamText::percent).slider (26))                                      \
    P (envRel, "env_rel", "Release", number (0.0f, 1.0f, 0.0f, 1.0f, 0.5f, ParamText::percent).slider (27))                                     \
    P (envCurve, "env_curve", "Curve", number (-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, ParamText::signedPercent).slider (28))                            \
    P (kickClipOn, "kick_clip_on", "Clip On", toggle (true).toggleControl (0))                                                                  \
    P (kickClipCeil, "kick_clip_ceil", "Ceiling", number (-24.0f, 0.0f, 0.1f, 1.0f, 0.0f, ParamText::oneDecimalDb).slider (12))                 \
    P (kickOut, "kick_out", "Output", number (-12.0f, 12.0f, 0.1f, 1.0f, 0.0f, ParamText::signedWholeDb).slider (13))                           \
    P (kickClipOs, "kick_clip_os", "Clip Oversampling", choice (ParamItems::oversampling, 3).setup().comboBox (7))                              \
    P (hostBypass, "host_bypass", "Bypass", toggle (false))                                                                                     \
    P (rmbTrim, "rmb_trim", "Rumble Trim", trim())                                                                                              \
    P (rmbAuto, "rmb_auto", "Auto Gain", toggle (true).setup().toggleControl (1))                                                               \
    P (kickTrim, "kick_trim", "Kick Trim", trim().slider (29))                                                                                  \
    P (autoHoldDb, "auto_hold_db", "Auto Gain Hold", number (-24.0f, 24.0f, 0.1f, 1.0f, 0.0f, ParamText::wholeDb).setup().hint (2).slider (30)) \
    P (autoMeas, "auto_meas", "Auto Gain Measure", choice (ParamItems::autoMeasure, 2).setup().hint (2).comboBox (8))                           \
    P (env2Depth, "env2_depth", "Env Depth", unit (0.2f).slider (23))
// clang-format on
