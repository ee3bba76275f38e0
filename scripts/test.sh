#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The C++ follows .clang-format (scripts/check-format.sh --fix applies it).
scripts/check-format.sh

scripts/build.sh
(cd build && ctest --output-on-failure --timeout 1200)

# A short run of each fuzz target (long runs by hand: scripts/fuzz.sh SECONDS).
scripts/fuzz.sh 10

# The tests that use threads under ThreadSanitizer.
scripts/tsan.sh

# The same suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
scripts/sanitize.sh
