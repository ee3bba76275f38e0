#!/usr/bin/env bash
# The main job: build the plug-in and render a synthesised kick loop through it, at its default
# settings and through one factory preset of each rumble source and filter character.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --target GrumboltLite_VST3 GrumboltLite_Standalone grumbolt-render

render=build/grumbolt-render
bars=8
mkdir -p out

# key value from a summary file
field() { grep -o "\"$2\": [-0-9.e+]*" "$1" | head -n 1 | awk '{print $2}'; }

presets=(
    "Init"             # Modal reverb, Clean filter
    "Wall Room"        # Wall reverb
    "Bloom Wash"       # Bloom reverb
    "Brown Bed"        # Classic noise
    "Noise Dirt"       # Grit noise, Dirty filter
    "Rubble Noise"     # Rubble noise
    "Pink Comb"        # Comb filter
    "Dirty Drive"      # drive and the Dirty filter
)

# The spectrograms show where the rumble lives, 0 to 1 kHz (the audio resampled to 2 kHz), over
# the four beats of the second bar (from 50 ms before its first kick), in three panels: the
# output, the kick alone and the rumble alone. A DFT of 256 samples at 2 kHz (128 ms) keeps
# each kick apart from the rumble that follows it.
spectrogram() { # output kick rumble png preset
    sox -M <(sox "$1" -t wav - remix -) <(sox "$2" -t wav - remix -) <(sox "$3" -t wav - remix -) -n \
        trim 1.95 2 rate 2k spectrogram -y 129 -x 800 -z 90 -o "$4" -t "Grumbolt Lite: $5" \
        -c "top: output, middle: kick alone, bottom: rumble alone; second bar, 0-1 kHz"
}

printf '\n%-16s %10s %14s %7s %9s\n' "preset" "peak dBFS" "rumble-kick dB" "onsets" "x realtime"
for preset in "${presets[@]}"; do
    name=$(echo "$preset" | tr 'A-Z ' 'a-z-')
    base="out/demo-$name"
    "$render" --kicks "$bars" --preset "$preset" --out "$base.wav" --summary-json "$base.json" > /dev/null
    # The same preset with the kick or the rumble muted gives the loudness distance between them.
    "$render" --kicks "$bars" --preset "$preset" --set rmb_mix=0 --out out/.rumble.wav --summary-json out/.rumble.json > /dev/null
    "$render" --kicks "$bars" --preset "$preset" --set mix_lvl=0 --out out/.kick.wav --summary-json out/.kick.json > /dev/null
    distance=$(awk -v r="$(field out/.rumble.json k_loudness_db)" -v k="$(field out/.kick.json k_loudness_db)" 'BEGIN { printf "%.1f", r - k }')
    printf '%-16s %10.1f %14s %7s %9.0f\n' "$preset" "$(field "$base.json" peak_dbfs)" "$distance" \
        "$(field "$base.json" onsets)" "$(field "$base.json" realtime_factor)"
    spectrogram "$base.wav" out/.kick.wav out/.rumble.wav "$base.png" "$preset" 2> /dev/null
done
rm -f out/.rumble.wav out/.rumble.json out/.kick.wav out/.kick.json

echo
echo "Rendered audio, summaries and spectrograms:  out/demo-*.wav, out/demo-*.json, out/demo-*.png"
echo "VST3 plug-in:     build/GrumboltLite_artefacts/Release/VST3/Grumbolt Lite.vst3"
echo "Standalone app:   build/GrumboltLite_artefacts/Release/Standalone/Grumbolt Lite"
