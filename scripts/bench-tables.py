#!/usr/bin/env python3
"""Runs the processor benchmarks and prints their figures as Markdown tables.

usage: scripts/bench-tables.py [--bench build/grumbolt-bench] [--repetitions N] [--min-time S]
                               [--before OLD/grumbolt-bench [--rounds R]]

Each benchmark runs N times; the tables give the median. Real-time factor (rtf) is seconds of
audio per second of CPU time; the share of a core is 100 / rtf. Use a Release build on an
otherwise idle machine.

--before compares two builds: the old and the new binary run in turn, R rounds of each
(old, new, old, new, ...), so that a change in the machine's load hits both alike; every figure
is then shown as "old -> new", each the median over all rounds.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

SOURCES = ["Modal", "Wall", "Bloom", "Classic noise", "Grit noise", "Rubble noise"]
FILTERS = ["Clean", "Comb", "Dirty"]
FACTORS = ["1x", "2x", "4x", "8x"]

FILTER = "|".join([
    "BM_ProcessorDefault$", "BM_ProcessorMatrix", "BM_ProcessorBlockSize", "BM_ProcessorRate",
    "BM_ProcessorOversampling", "BM_ProcessorStandby", "BM_MemoryPerInstance", "Compare/",
])


def merge(into, runs):
    for name, figures in runs.items():
        into.setdefault(name, []).extend(figures)
    return into


def run(bench, repetitions, min_time):
    command = [bench, "--benchmark_filter=" + FILTER, "--benchmark_format=json",
               "--benchmark_repetitions=%d" % repetitions, "--benchmark_min_time=%g" % min_time]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(output)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        runs.setdefault(b["run_name"], []).append(b)
    return runs


def median(runs, name, key):
    values = [b[key] for b in runs.get(name, []) if key in b]
    if not values:
        raise SystemExit("no figures for %s (%s)" % (name, key))
    return statistics.median(values)


def rtf(runs, name):
    return median(runs, name, "rtf")


class Figures:
    """The figures of one build, or of two builds side by side."""

    def __init__(self, after, before=None):
        self.after, self.before = after, before

    def rtf(self, name):
        return rtf(self.after, name)

    def show(self, name, key="rtf", form="%.1fx"):
        text = form % median(self.after, name, key)
        if self.before is None:
            return text
        return (form % median(self.before, name, key)) + " -> " + text

    def ratio(self, numerator, denominator, form="%.2f"):
        text = form % (rtf(self.after, numerator) / rtf(self.after, denominator))
        if self.before is None:
            return text
        return (form % (rtf(self.before, numerator) / rtf(self.before, denominator))) + " -> " + text


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/grumbolt-bench")
    parser.add_argument("--before", help="an older grumbolt-bench to compare with, run in turn")
    parser.add_argument("--rounds", type=int, default=2, help="rounds of each build with --before")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()
    if args.before:
        before, after = {}, {}
        for _ in range(args.rounds):
            merge(before, run(args.before, args.repetitions, args.min_time))
            merge(after, run(args.bench, args.repetitions, args.min_time))
        f = Figures(after, before)
        print("Load average at the end: %.2f %.2f %.2f\n" % os.getloadavg())
    else:
        f = Figures(run(args.bench, args.repetitions, args.min_time))

    print("Whole processor at its defaults, 48 kHz stereo, 512-sample blocks: %s real time\n"
          % f.show("BM_ProcessorDefault"))

    print("Real-time factor by rumble source and filter model (48 kHz stereo, 512; drive off / full):\n")
    rows = []
    for s, source in enumerate(SOURCES):
        row = [source]
        for flt in range(len(FILTERS)):
            off = f.show("BM_ProcessorMatrix/source:%d/filter:%d/drive:0" % (s, flt), form="%.0fx")
            full = f.show("BM_ProcessorMatrix/source:%d/filter:%d/drive:1" % (s, flt), form="%.0fx")
            row.append("%s / %s" % (off, full))
        rows.append(row)
    table(["source"] + FILTERS, rows)

    print("Block size (defaults, 48 kHz): per-sample cost relative to 4096-sample blocks\n")
    rows = []
    size = 32
    while size <= 4096:
        name = "BM_ProcessorBlockSize/block:%d" % size
        rows.append([size, f.show(name), f.ratio("BM_ProcessorBlockSize/block:4096", name)])
        size *= 2
    table(["block", "rtf", "cost per sample / cost at 4096"], rows)

    print("Sample rate (defaults, 512): cost per second of audio relative to 48 kHz\n")
    rows = []
    for rate in (44100, 48000, 88200, 96000, 192000):
        name = "BM_ProcessorRate/rate:%d" % rate
        rows.append([rate, f.show(name), f.ratio("BM_ProcessorRate/rate:48000", name), "%.2f" % (rate / 48000)])
    table(["rate", "rtf", "cost / cost at 48 kHz", "rate / 48 kHz"], rows)

    print("Clipper oversampling factor (defaults otherwise, 48 kHz, 512)\n")
    rows = [[factor, f.show("BM_ProcessorOversampling/os:%d" % i)] for i, factor in enumerate(FACTORS)]
    table(["factor", "rtf"], rows)

    print("Silence standby (48 kHz, 512): %s real time = %s %% of one core\n"
          % (f.show("BM_ProcessorStandby", form="%.0fx"), share(f, "BM_ProcessorStandby")))

    print("Heap per prepared instance (stereo, 512-sample blocks)\n")
    rows = []
    for rate in (44100, 48000, 96000, 192000):
        name = "BM_MemoryPerInstance/rate:%d/iterations:3" % rate
        rows.append([rate, f.show(name, key="heap_MB", form="%.2f MB")])
    table(["rate", "heap"], rows)

    print("Against the stock-block chain (cost ratio = stock rtf / our rtf; below 1 means ours is cheaper)\n")
    rows = []
    for rate in (44100, 48000, 96000):
        ours, stock = "Compare/Ours/%d" % rate, "Compare/Stock/%d" % rate
        rows.append([rate, f.show(ours), f.show(stock), f.ratio(stock, ours)])
    table(["rate", "ours", "stock", "cost ratio"], rows)


def share(f, name):
    text = "%.4f" % (100.0 / rtf(f.after, name))
    if f.before is None:
        return text
    return "%.4f -> %s" % (100.0 / rtf(f.before, name), text)


if __name__ == "__main__":
    sys.exit(main())
