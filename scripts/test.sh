#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The C++ follows .clang-format (scripts/check-format.sh --fix applies it).
scripts/check-format.sh

scripts/build.sh
(cd build && ctest --output-on-failure --timeout 1200)

# The editor left open, short form (30 minutes by hand: node bench/editor-soak.mjs): after two
# minutes nothing the page or its processes hold may keep growing.
node bench/editor-soak.mjs 4 --interval 30 --warmup 2 --check --limit 10 --count-limit 50

# A short run of each fuzz target (long runs by hand: scripts/fuzz.sh SECONDS).
scripts/fuzz.sh 10

# The tests that use threads under ThreadSanitizer.
scripts/tsan.sh

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
scripts/sanitize.sh
