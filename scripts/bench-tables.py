#!/usr/bin/env python3
"""Runs the processor benchmarks and prints their figures as Markdown tables.

usage: scripts/bench-tables.py [--bench build/grumbolt-bench] [--repetitions N] [--min-time S]

Each benchmark runs N times; the tables give the median. Real-time factor (rtf) is seconds of
audio per second of CPU time; the share of a core is 100 / rtf. Use a Release build on an
otherwise idle machine.
"""

import argparse
import json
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


def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/grumbolt-bench")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--min-time", type=float, default=0.5)
    args = parser.parse_args()
    runs = run(args.bench, args.repetitions, args.min_time)

    print("Whole processor at its defaults, 48 kHz stereo, 512-sample blocks: %.1fx real time\n"
          % rtf(runs, "BM_ProcessorDefault"))

    print("Real-time factor by rumble source and filter model (48 kHz stereo, 512; drive off / full):\n")
    rows = []
    for s, source in enumerate(SOURCES):
        row = [source]
        for f in range(len(FILTERS)):
            off = rtf(runs, "BM_ProcessorMatrix/source:%d/filter:%d/drive:0" % (s, f))
            full = rtf(runs, "BM_ProcessorMatrix/source:%d/filter:%d/drive:1" % (s, f))
            row.append("%.0fx / %.0fx" % (off, full))
        rows.append(row)
    table(["source"] + FILTERS, rows)

    print("Block size (defaults, 48 kHz): per-sample cost relative to 4096-sample blocks\n")
    reference = rtf(runs, "BM_ProcessorBlockSize/block:4096")
    rows = []
    size = 32
    while size <= 4096:
        r = rtf(runs, "BM_ProcessorBlockSize/block:%d" % size)
        rows.append([size, "%.1fx" % r, "%.2f" % (reference / r)])
        size *= 2
    table(["block", "rtf", "cost per sample / cost at 4096"], rows)

    print("Sample rate (defaults, 512): cost per second of audio relative to 48 kHz\n")
    reference = rtf(runs, "BM_ProcessorRate/rate:48000")
    rows = []
    for rate in (44100, 48000, 88200, 96000, 192000):
        r = rtf(runs, "BM_ProcessorRate/rate:%d" % rate)
        rows.append([rate, "%.1fx" % r, "%.2f" % (reference / r), "%.2f" % (rate / 48000)])
    table(["rate", "rtf", "cost / cost at 48 kHz", "rate / 48 kHz"], rows)

    print("Clipper oversampling factor (defaults otherwise, 48 kHz, 512)\n")
    rows = [[factor, "%.1fx" % rtf(runs, "BM_ProcessorOversampling/os:%d" % i)] for i, factor in enumerate(FACTORS)]
    table(["factor", "rtf"], rows)

    standby = rtf(runs, "BM_ProcessorStandby")
    print("Silence standby (48 kHz, 512): %.0fx real time = %.4f %% of one core\n" % (standby, 100.0 / standby))

    print("Heap per prepared instance (stereo, 512-sample blocks)\n")
    rows = []
    for rate in (44100, 48000, 96000, 192000):
        name = "BM_MemoryPerInstance/rate:%d/iterations:3" % rate
        rows.append([rate, "%.2f MB" % median(runs, name, "heap_MB")])
    table(["rate", "heap"], rows)

    print("Against the stock-block chain (cost ratio = stock rtf / our rtf; below 1 means ours is cheaper)\n")
    rows = []
    for rate in (44100, 48000, 96000):
        ours = rtf(runs, "Compare/Ours/%d" % rate)
        stock = rtf(runs, "Compare/Stock/%d" % rate)
        rows.append([rate, "%.1fx" % ours, "%.1fx" % stock, "%.2f" % (stock / ours)])
    table(["rate", "ours", "stock", "cost ratio"], rows)


if __name__ == "__main__":
    sys.exit(main())
