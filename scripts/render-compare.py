#!/usr/bin/env python3
"""Renders every factory preset with two builds of grumbolt-render and compares the files byte
for byte: a change meant to keep the sound (a refactor, a tidy-up) must leave every output
identical.

usage: scripts/render-compare.py --rev REV [--after build/grumbolt-render]
       scripts/render-compare.py --before OLD/grumbolt-render [--after build/grumbolt-render]

--rev builds REV's grumbolt-render in build-compare/ (a git worktree of REV beside its own
build folder; ccache makes repeated runs quick) and compares it with --after. Each preset is
rendered in several settings (rates, block sizes, oversampling, the 808 kick), so a difference
that only shows in one of them is caught too. Exit status 0 when every file is identical, 1 when
one differs (the table names it and the largest sample difference), 2 on a usage or build error.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Rendering settings every preset goes through: (label, extra arguments).
SETTINGS = [
    ("48k-512", ["--kicks", "4", "--rate", "48000", "--block", "512"]),
    ("44k-64", ["--kicks", "4", "--rate", "44100", "--block", "64"]),
    ("96k-480-808", ["--kicks", "4", "--rate", "96000", "--block", "480", "--kick-style", "808",
                     "--bpm", "93"]),
    ("48k-1x", ["--kicks", "2", "--rate", "48000", "--block", "256", "--set", "kick_clip_os=0"]),
]


def build_revision(rev):
    worktree = os.path.join(ROOT, "build-compare", "source")
    build = os.path.join(ROOT, "build-compare", "build")
    if os.path.isdir(worktree):
        subprocess.run(["git", "-C", worktree, "checkout", "-q", "--detach", rev], check=True)
    else:
        os.makedirs(os.path.dirname(worktree), exist_ok=True)
        subprocess.run(["git", "-C", ROOT, "worktree", "add", "-q", "--detach", worktree, rev],
                       check=True)
    # The configure step copies the page library out of node_modules.
    modules = os.path.join(worktree, "node_modules")
    if not os.path.exists(modules):
        os.symlink(os.path.join(ROOT, "node_modules"), modules)
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", worktree, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "grumbolt-render"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "grumbolt-render")


def factory_presets(render, env):
    listing = subprocess.run([render, "--list-presets"], check=True, capture_output=True,
                             text=True, env=env).stdout
    rows = [line.split("\t") for line in listing.splitlines() if line]
    return [row[0] for row in rows if len(row) > 2 and row[2] == "factory"]


def samples(path):
    """The float samples of one of the render tool's WAV files (32-bit float)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            body = data[at + 8:at + 8 + size]
            return struct.unpack("<%df" % (len(body) // 4), body)
        at += 8 + size + (size & 1)
    return ()


def largest_difference(a, b):
    x, y = samples(a), samples(b)
    if len(x) != len(y):
        return "lengths %d and %d" % (len(x), len(y))
    return "largest difference %.3g" % max((abs(p - q) for p, q in zip(x, y)), default=0.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--rev", help="git revision to build and compare against")
    which.add_argument("--before", help="grumbolt-render binary of the earlier build")
    parser.add_argument("--after", default=os.path.join(ROOT, "build", "grumbolt-render"))
    args = parser.parse_args()

    try:
        before = build_revision(args.rev) if args.rev else args.before
    except subprocess.CalledProcessError as error:
        print("building %s failed: %s" % (args.rev, error), file=sys.stderr)
        return 2
    for binary in (before, args.after):
        if not os.access(binary, os.X_OK):
            print("not a program: %s" % binary, file=sys.stderr)
            return 2

    scratch = tempfile.mkdtemp(prefix="render-compare-")
    try:
        # An empty home: only the factory presets exist, whatever the user has saved.
        env = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, ".config"))
        names = factory_presets(args.after, env)
        if names != factory_presets(before, env):
            print("the two builds list different factory presets", file=sys.stderr)
            return 1
        differing = []
        for name in names:
            for label, extra in SETTINGS:
                outputs = []
                for side, binary in (("before", before), ("after", args.after)):
                    out = os.path.join(scratch, "%s-%s.wav" % (side, label))
                    subprocess.run([binary, "--preset", name, "--out", out] + extra, check=True,
                                   env=env, stdout=subprocess.DEVNULL)
                    outputs.append(out)
                with open(outputs[0], "rb") as a, open(outputs[1], "rb") as b:
                    if a.read() != b.read():
                        differing.append((name, label, largest_difference(*outputs)))
        print("%d factory presets x %d settings rendered by both builds" % (len(names), len(SETTINGS)))
        for name, label, detail in differing:
            print("DIFFERS  %-32s %-12s %s" % (name, label, detail))
        print("identical" if not differing else "%d renders differ" % len(differing))
        return 1 if differing else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
