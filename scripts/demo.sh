#!/usr/bin/env bash
# The main job: build the plug-in and render a synthesised kick loop through it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --target GrumboltLite_VST3 GrumboltLite_Standalone grumbolt-render

mkdir -p out
build/grumbolt-render --kicks 8 --bpm 120 --out out/demo.wav --summary-json out/demo-summary.json
if command -v sox >/dev/null 2>&1; then
    sox out/demo.wav -n remix - spectrogram -o out/demo-spectrogram.png -t "Grumbolt Lite demo"
fi

echo
echo "Rendered audio:   out/demo.wav"
echo "Summary:          out/demo-summary.json"
[ -f out/demo-spectrogram.png ] && echo "Spectrogram:      out/demo-spectrogram.png"
echo "VST3 plug-in:     build/GrumboltLite_artefacts/Release/VST3/Grumbolt Lite.vst3"
echo "Standalone app:   build/GrumboltLite_artefacts/Release/Standalone/Grumbolt Lite"
