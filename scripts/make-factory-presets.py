#!/usr/bin/env python3
"""Writes the embedded factory preset files into FactoryPresets/.

The .preset files are what the build embeds; this script is how they were made and how they are
changed: edit a preset below, run the script, commit the script and the files together. Running
it again without changes rewrites identical files (identities and dates are fixed).

Each preset lists only what it changes from the plug-in's defaults; every file carries all 44
parameters. Levels are linear gains (db() converts), choices are item indexes. The parameter
IDs, their order, defaults and ranges are checked against the plug-in's own table through
`grumbolt-render --list-params` (build/grumbolt-render, or --render PATH); a mismatch stops the
script before it writes anything.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import uuid

# Parameter IDs with their defaults, in the plug-in's layout order, written as the files carry
# them. The plug-in's own table (grumbolt-render --list-params) is the reference: the script
# checks this list against it and takes the ranges from it.
DEFAULTS = [
    ("env_thresh", -28), ("trig_source", 0), ("env1_div", 2), ("rmb_size", 0.8),
    ("flt_cutoff", 400), ("flt_res", 0.15), ("flt_locut", 20), ("flt_lores", 0),
    ("flt_drive", 0), ("flt_char", 0), ("rmb_mix", 1.0), ("mix_lvl", 0.50119),
    ("src_type", 0), ("verb_type", 0), ("nz_type", 2), ("nz_move", 0), ("nz_grain", 0),
    ("nz_mode", 0), ("nz_crunch", 0.5), ("nz_center", 300), ("nz_bed", 0.5),
    ("nz_density", 12), ("nz_size", 40), ("nz_click", 0.5), ("nz_stereo", 0),
    ("rmb_motion", 1.0), ("vb_focus", 80), ("rmb_width", 0), ("env_start", 0),
    ("env_atk", 0.05), ("env_hold", 0.2), ("env_rel", 0.5), ("env_curve", 0),
    ("kick_clip_on", 1), ("kick_clip_ceil", 0), ("kick_out", 0), ("kick_clip_os", 3),
    ("host_bypass", 0), ("rmb_trim", 0), ("rmb_auto", 1), ("kick_trim", 0),
    ("auto_hold_db", 0), ("auto_meas", 2), ("env2_depth", 0.2),
]

# Choice indexes
DIV_1_1, DIV_1_2, DIV_1_4, DIV_1_6, DIV_1_8, DIV_1_12, DIV_1_16 = range(7)
CLEAN, COMB, DIRTY = range(3)
VERB, NOISE = range(2)
MODAL, WALL, BLOOM = range(3)
WHITE, PINK, BROWN = range(3)
CLASSIC, GRIT, RUBBLE = range(3)
BEAT_ENERGY, PEAK_LOUDNESS, K_LOUDNESS = range(3)


def db(decibels):
    """Linear gain on the level controls' 0.001 grid."""
    return round(10 ** (decibels / 20), 3)


AUTHOR = "Dunmarsh"
PLUGIN = "Grbl"
PLUGIN_NAME = "Grumbolt Lite"
KICK_RUMBLE_TAGS = "kick rumble"

# Identities: presets made with 0.7.4 carry name-based (version 5) UUIDs in the product's own
# namespace; the older ones carry random-form (version 4) UUIDs, fixed here once.
UUID_NAMESPACE = uuid.uuid5(uuid.NAMESPACE_DNS, "presets.grumbolt-lite.tarvo")


def fixed_v4(name):
    digest = bytearray(hashlib.sha256(("grumbolt-lite factory " + name).encode()).digest()[:16])
    digest[6] = (digest[6] & 0x0F) | 0x40
    digest[8] = (digest[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(digest)))


# name, category, version, tags, description, changes from the defaults.
# Sound notes: the rumble is the part after the kick; its length is a note value (env1_div) with
# attack/hold/release as fractions of it; the high cut (flt_cutoff/flt_res) and its character
# (flt_char) shape the tone, env2_depth sweeps the cutoff with the envelope.
PRESETS = [
    # Subtle: quiet tails under the kick, the kick keeps the lead.
    ("Basic Rumble on Short Kick", "Subtle", "0.7.1", None, "", dict(
        rmb_size=0.7, flt_cutoff=250, env_atk=0.03, env_hold=0.25, env_rel=0.5)),
    ("Kick Rumble Boomy", "Subtle", "0.7.1", "kick rumble, gritty", "", dict(
        rmb_size=0.85, vb_focus=60, flt_cutoff=200, flt_res=0.45, flt_locut=25, flt_drive=0.2,
        flt_char=DIRTY, env_hold=0.3, env_rel=0.55)),
    ("Kick Rumble Grained", "Subtle", "0.7.1", None, "", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=BROWN, nz_grain=0.45, flt_cutoff=220,
        mix_lvl=db(-8), env_hold=0.2, env_rel=0.45)),
    ("Kick Rumble Long Sustain", "Subtle", "0.7.1", None, "", dict(
        rmb_size=0.9, rmb_motion=0.8, flt_cutoff=260, env1_div=DIV_1_2, env_hold=0.5,
        env_rel=0.6, env_curve=-0.2, mix_lvl=db(-7))),
    ("Kick Rumble Overdriven", "Subtle", "0.7.1", "kick rumble, distorted", "", dict(
        verb_type=WALL, rmb_size=0.7, flt_drive=0.55, flt_char=DIRTY, flt_cutoff=320,
        flt_res=0.3, mix_lvl=db(-7), env_hold=0.25, env_rel=0.45)),
    ("Kick Rumble Pump", "Subtle", "0.7.1", None, "", dict(
        env1_div=DIV_1_8, env_atk=0.15, env_hold=0.15, env_rel=0.5, env_curve=0.4,
        flt_cutoff=280, auto_meas=BEAT_ENERGY)),
    ("Kick Rumble Schwung", "Subtle", "0.7.1", None, "", dict(
        verb_type=WALL, rmb_size=0.7, rmb_motion=0.6, env1_div=DIV_1_6, env_atk=0.08,
        env_hold=0.2, env_rel=0.55, env_curve=0.3, flt_cutoff=300, mix_lvl=db(-7))),
    ("Kick Rumble Underwater", "Subtle", "0.7.1", None, "", dict(
        verb_type=BLOOM, rmb_size=0.95, rmb_motion=0.7, vb_focus=55, flt_cutoff=110,
        flt_res=0.35, env1_div=DIV_1_2, env_atk=0.1, env_hold=0.35, env_rel=0.6,
        env2_depth=0.1, mix_lvl=db(-8))),

    # Bassline: tonal, rhythmic tails that play a bass note after each kick.
    ("Bassline Deep Bass", "Bassline", "0.7.4", "bass", "Kick -> Bassline", dict(
        rmb_motion=0.15, vb_focus=50, rmb_size=0.9, flt_cutoff=140, flt_res=0.55, flt_locut=30,
        flt_lores=0.2, env1_div=DIV_1_8, env_atk=0.1, env_hold=0.4, env_rel=0.4,
        mix_lvl=db(-5))),
    ("Bassline Noise Based", "Bassline", "0.7.4", "bass", "Kick -> Bassline", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=BROWN, nz_move=0.2, flt_cutoff=160,
        flt_res=0.7, flt_locut=35, env1_div=DIV_1_8, env_atk=0.12, env_hold=0.35, env_rel=0.4,
        mix_lvl=db(-4))),

    # Essentials: the everyday sounds of each source.
    ("Behind The Wall", "Essentials", "0.7.4", "kick", "", dict(
        verb_type=WALL, rmb_size=0.85, rmb_motion=0.7, flt_cutoff=240, flt_locut=30,
        env_hold=0.3, env_rel=0.5, rmb_width=0.3)),
    ("Kick Rumble Classic", "Essentials", "0.7.1", None, "", dict(
        flt_cutoff=300, env_hold=0.25, env_rel=0.5)),
    ("Kick Rumble Deep 2", "Essentials", "0.7.1", None, "", dict(
        vb_focus=50, rmb_size=0.9, flt_cutoff=150, flt_res=0.3, env_hold=0.3, env_rel=0.55,
        mix_lvl=db(-5))),
    ("Kick Rumble Essential", "Essentials", "0.7.1", None, "", dict(
        verb_type=WALL, rmb_size=0.7, flt_cutoff=280, flt_locut=25)),
    ("Kick Rumble Gentle Noise", "Essentials", "0.7.1", None, "", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=PINK, nz_grain=0.1, nz_stereo=0.2,
        flt_cutoff=250, mix_lvl=db(-9), env_atk=0.08)),
    ("Kick Rumble Grain", "Essentials", "0.7.1", None, "", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=WHITE, nz_grain=0.6, flt_cutoff=300,
        env_rel=0.45)),
    ("Kick Rumble Let It Boom", "Essentials", "0.7.4", "kick rumble, resonant", "", dict(
        verb_type=BLOOM, rmb_size=0.9, rmb_motion=0.5, vb_focus=65, flt_cutoff=200,
        flt_res=0.6, env_hold=0.4, env_rel=0.6, mix_lvl=db(-5))),
    ("Kick Rumble Loudy", "Essentials", "0.7.4", None, "", dict(
        flt_cutoff=320, flt_drive=0.2, mix_lvl=db(0), rmb_trim=2, env_hold=0.3,
        kick_clip_ceil=-0.3)),
    ("Kick Rumble Throbbing", "Essentials", "0.7.4", None, "", dict(
        env1_div=DIV_1_16, env_atk=0.2, env_hold=0.1, env_rel=0.6, env_curve=0.3,
        flt_cutoff=260, env2_depth=0.4, mix_lvl=db(-5))),
    ("LTMod", "Essentials", "0.7.4", "kick", "", dict(
        rmb_size=0.95, rmb_motion=0.3, env1_div=DIV_1_1, env_hold=0.3, env_rel=0.65,
        flt_cutoff=330, env2_depth=0.45, rmb_width=0.4, mix_lvl=db(-7))),
    ("Rubble Noise", "Essentials", "0.7.4", "kick", "", dict(
        src_type=NOISE, nz_mode=RUBBLE, nz_density=40, nz_size=25, nz_click=0.6, nz_stereo=0.3,
        flt_cutoff=900, flt_res=0.2, env_hold=0.25, env_rel=0.45)),
    ("Upside Sweep", "Essentials", "0.7.4", "kick", "", dict(
        verb_type=BLOOM, flt_cutoff=120, flt_res=0.5, env2_depth=0.9, env_hold=0.25,
        env_rel=0.55, env_curve=-0.3)),
    ("Wall Verb", "Essentials", "0.7.4", "kick", "", dict(
        verb_type=WALL, rmb_motion=0.85, flt_cutoff=380, rmb_width=0.5, env_hold=0.3,
        env_rel=0.55)),
    ("Wall Wall", "Essentials", "0.7.4", "kick", "", dict(
        verb_type=WALL, rmb_size=1.0, flt_cutoff=450, rmb_width=0.6, env1_div=DIV_1_2,
        env_hold=0.45, env_rel=0.6, mix_lvl=db(-5))),

    # Extreme: loud, driven, resonant or very long.
    ("Dirty Comb", "Extreme", "0.7.4", "kick", "", dict(
        src_type=NOISE, nz_mode=GRIT, nz_crunch=0.8, nz_center=400, flt_char=COMB,
        flt_cutoff=90, flt_res=0.7, flt_drive=0.6, mix_lvl=db(-4))),
    ("Five Kings", "Extreme", "0.7.4", "kick", "", dict(
        rmb_size=1.0, rmb_motion=0.2, vb_focus=45, flt_cutoff=500, flt_res=0.4,
        env1_div=DIV_1_1, env_hold=0.5, env_rel=0.7, rmb_width=0.5, mix_lvl=db(-3))),
    ("Kick Rumble Comb Filter", "Extreme", "0.7.4", None, "", dict(
        flt_char=COMB, flt_cutoff=110, flt_res=0.6, mix_lvl=db(-5))),
    ("Kick Rumble E1 Boom", "Extreme", "0.7.4", None, "", dict(
        verb_type=BLOOM, env1_div=DIV_1_2, env_atk=0.0, env_hold=0.6, env_rel=0.4,
        env_curve=-0.4, flt_cutoff=220, mix_lvl=db(-3))),
    ("Kick Rumble Noise Groove", "Extreme", "0.7.4", "kick rumble, resonant", "", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=PINK, nz_move=0.6, nz_grain=0.3,
        env1_div=DIV_1_12, env_atk=0.1, env_hold=0.2, env_rel=0.5, flt_cutoff=350,
        flt_res=0.75, mix_lvl=db(-8))),
    ("Kick Rumble Scheppern", "Extreme", "0.7.4", None, "", dict(
        src_type=NOISE, nz_mode=RUBBLE, nz_density=200, nz_size=8, nz_click=0.85,
        flt_cutoff=2500, flt_res=0.3, flt_drive=0.3, flt_char=DIRTY, nz_stereo=0.4,
        mix_lvl=db(-5))),
    ("Kick Rumble Stompy", "Extreme", "0.7.4", "kick rumble, resonant", "", dict(
        env1_div=DIV_1_8, env_atk=0.02, env_hold=0.1, env_rel=0.35, env_curve=-0.5,
        flt_cutoff=200, flt_res=0.8, flt_drive=0.3, mix_lvl=db(-6))),
    ("Kick Rumble Sustained", "Extreme", "0.7.4", None, "", dict(
        verb_type=WALL, rmb_size=0.95, env1_div=DIV_1_1, env_hold=0.7, env_rel=0.3,
        env_curve=0.3, flt_cutoff=280, mix_lvl=db(-4))),
    ("Kick Rumble Tomb Grain", "Extreme", "0.7.4", "kick rumble, resonant", "", dict(
        src_type=NOISE, nz_mode=CLASSIC, nz_type=BROWN, nz_grain=0.8, flt_cutoff=120,
        flt_res=0.8, flt_locut=30, env_hold=0.4, env_rel=0.6, mix_lvl=db(-4))),
    ("Kick Rumble Very Deep", "Extreme", "0.7.4", None, "", dict(
        vb_focus=42, rmb_size=1.0, flt_cutoff=90, flt_res=0.4, env_hold=0.4, env_rel=0.6,
        mix_lvl=db(-2))),
    ("Modal Resonance", "Extreme", "0.7.4", "kick", "", dict(
        rmb_motion=0.0, rmb_size=0.9, vb_focus=70, flt_cutoff=600, flt_res=0.5,
        mix_lvl=db(-5))),
    ("Resonant", "Extreme", "0.7.4", "kick", "", dict(
        verb_type=BLOOM, flt_cutoff=250, flt_res=0.95, env2_depth=0.6)),

    # Kick: the kick itself louder and harder into the clipper, a little rumble under it.
    ("Kick Boost", "Kick", "0.7.4", "kick", "Boost your Kick", dict(
        rmb_mix=db(3), kick_out=2, kick_clip_ceil=-0.5, mix_lvl=db(-12), flt_cutoff=200,
        env_hold=0.1, env_rel=0.3)),
    ("Kick Push Long", "Kick", "0.7.4", "kick", "Boost your Kick", dict(
        rmb_mix=db(2), kick_out=3, kick_clip_ceil=-1.0, mix_lvl=db(-12), flt_cutoff=180,
        env1_div=DIV_1_2, env_hold=0.35, env_rel=0.6)),
    # Pushes the kick into the clipper for a harder, flatter attack, under a short 1/8 rumble.
    ("Kick Push", "Kick", "0.7.4", "kick", "Boost your Kick", dict(
        rmb_mix=db(2), kick_out=6, kick_clip_ceil=-3.0, mix_lvl=db(-12), flt_cutoff=180,
        env1_div=4, env_hold=0.15, env_rel=0.35)),

    # Character
    ("Kick Rumble Backbone", "Character", "0.7.4", None, "", dict(
        verb_type=WALL, vb_focus=120, flt_cutoff=700, flt_locut=60, flt_lores=0.3)),
    ("Kick Rumble Massive", "Character", "0.7.4", "kick rumble, distorted", "", dict(
        verb_type=WALL, rmb_size=1.0, flt_drive=0.8, flt_char=DIRTY, flt_cutoff=500,
        flt_res=0.4, rmb_width=0.4, mix_lvl=db(-3))),
    ("Kick Rumble Mid Range Overkill", "Character", "0.7.4", None, "", dict(
        src_type=NOISE, nz_mode=GRIT, nz_center=900, nz_crunch=0.7, nz_bed=0.4,
        flt_cutoff=2000, flt_locut=150, flt_drive=0.4, mix_lvl=db(-5))),
    ("Kick Rumble Snappy", "Character", "0.7.4", None, "", dict(
        rmb_size=0.5, env1_div=DIV_1_16, env_atk=0.0, env_hold=0.05, env_rel=0.3,
        env_curve=-0.6, flt_cutoff=500, mix_lvl=db(-5), auto_meas=PEAK_LOUDNESS)),

    # Texture
    ("Kick Rumble Even In", "Texture", "0.7.4", None, "", dict(
        src_type=NOISE, nz_mode=GRIT, nz_bed=0.8, nz_crunch=0.3, nz_center=250, nz_stereo=0.5,
        flt_cutoff=450, env_hold=0.3, mix_lvl=db(-7))),

    # Rhythmic: envelope lengths that make a figure against the beat.
    # Bloom swells slowly; with a short rise it still speaks within a triplet.
    ("Kick Rumble Gallop Bloom", "Rhythmic", "0.7.4", None, "", dict(
        verb_type=BLOOM, rmb_size=0.75, rmb_motion=0.1, env1_div=DIV_1_6, env_atk=0.05,
        env_hold=0.15, env_rel=0.45, env_curve=0.2, flt_cutoff=280, mix_lvl=db(-5))),
    ("Kick Rumble Konter", "Rhythmic", "0.7.4", None, "", dict(
        env1_div=DIV_1_8, env_atk=0.45, env_hold=0.2, env_rel=0.3, flt_cutoff=300,
        mix_lvl=db(-4))),
]

# XML text as the plug-in's writer makes it: declaration, CR LF, attributes wrapped after 60
# characters, two spaces of indent per level, characters outside a small set as entities.
LEGAL = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-()_+=?!$#@[]/|*%~{}'\\")
NAMED = {"&": "&amp;", '"': "&quot;", ">": "&gt;", "<": "&lt;"}
NEWLINE = "\r\n"


def escape(text):
    return "".join(c if c in LEGAL else NAMED.get(c, "&#%d;" % ord(c)) for c in text)


def element(tag, attributes, children, indent):
    out = [" " * indent, "<", tag]
    line = 0
    for name, value in attributes:
        if line > 60:
            out += [NEWLINE, " " * (indent + len(tag) + 1)]
            line = 0
        piece = ' %s="%s"' % (name, escape(value))
        out.append(piece)
        line += len(piece)
    if not children:
        out.append("/>")
        return "".join(out)
    out.append(">")
    for child in children:
        out += [NEWLINE, child(indent + 2)]
    out += [NEWLINE, " " * indent, "</", tag, ">"]
    return "".join(out)


def number(value):
    return ("%.6f" % value).rstrip("0").rstrip(".") if isinstance(value, float) else str(value)


def plugin_parameters(render):
    """ID -> (low, high, default) as the render tool lists the plug-in's parameters."""
    try:
        listing = subprocess.run([render, "--list-params"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("cannot list the plug-in's parameters with %s: %s (build grumbolt-render first)" % (render, error))
    params = {}
    for line in listing.splitlines():
        fields = line.split("\t")
        low, high = fields[2].split("..")
        default = fields[3].split()[1]
        params[fields[0]] = (float(low), float(high), float(default))
    return params


def check_defaults(params):
    """Fails unless DEFAULTS names the plug-in's parameters in its order with its defaults."""
    ids = [key for key, _ in DEFAULTS]
    if ids != list(params):
        sys.exit("DEFAULTS and the plug-in's parameters differ:\n  here:   %s\n  plugin: %s" % (ids, list(params)))
    for key, value in DEFAULTS:
        listed = params[key][2]
        # The listing prints defaults to three significant decimals.
        if abs(value - listed) > 0.0005 * max(1.0, abs(listed)):
            sys.exit("default of %s: %s here, %s in the plug-in" % (key, value, listed))


def document(index, name, category, version, tags, description, changes, ranges):
    values = dict(DEFAULTS)
    for key, value in changes.items():
        if key not in values:
            sys.exit("%s: unknown parameter %s" % (name, key))
        low, high = ranges[key]
        if not low <= value <= high:
            sys.exit("%s: %s=%s outside %s..%s" % (name, key, value, low, high))
        values[key] = value
    if values["host_bypass"] != 0 or values["kick_trim"] != 0:
        sys.exit("%s: presets never carry bypass or kick trim" % name)

    identity = str(uuid.uuid5(UUID_NAMESPACE, name)) if version == "0.7.4" else fixed_v4(name)
    day = 3 + index % 25
    created = "2025-%02d-%02dT%02d:%02d:%02d.%03d+01:00" % (
        2 if version == "0.7.1" else 6, day, 10 + index % 9, (index * 7) % 60, (index * 13) % 60, (index * 37) % 1000)

    attributes = [("format", "1"), ("uuid", identity), ("name", name), ("category", category),
                  ("tags", tags), ("author", AUTHOR)]
    if description:
        attributes.append(("description", description))
    attributes += [("plugin", PLUGIN), ("pluginName", PLUGIN_NAME), ("pluginVersion", version),
                   ("created", created)]

    params = [lambda indent, key=key: element("PARAM", [("id", key), ("value", number(values[key]))], [], indent)
              for key, _ in DEFAULTS]
    state = lambda indent: element("PARAMS", [("stateVersion", "1")], params, indent)
    return '<?xml version="1.0" encoding="UTF-8"?>' + NEWLINE + NEWLINE + element("TarvoPreset", attributes, [state], 0) + NEWLINE


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=os.path.join(here, "..", "build", "grumbolt-render"),
                        help="the render tool whose parameter list is checked (default: build/grumbolt-render)")
    args = parser.parse_args()
    params = plugin_parameters(args.render)
    check_defaults(params)
    ranges = {key: (low, high) for key, (low, high, _) in params.items()}

    root = os.path.join(here, "..", "FactoryPresets")
    os.makedirs(root, exist_ok=True)
    names = [p[0] for p in PRESETS]
    if len(names) != 46 or len(set(names)) != 46:
        sys.exit("expected 46 distinct presets, have %d" % len(set(names)))

    wanted = {p[0] + ".preset" for p in PRESETS}
    for stale in sorted(set(os.listdir(root)) - wanted):
        if stale.endswith(".preset"):
            os.remove(os.path.join(root, stale))

    for index, (name, category, version, tags, description, changes) in enumerate(sorted(PRESETS)):
        if tags is None:
            tags = KICK_RUMBLE_TAGS
        text = document(index, name, category, version, tags, description, changes, ranges)
        with open(os.path.join(root, name + ".preset"), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    print("wrote %d presets to %s" % (len(PRESETS), os.path.normpath(root)))


if __name__ == "__main__":
    main()
