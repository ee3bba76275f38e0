#!/usr/bin/env bash
# The README's pictures, made from the real thing: the editor's page in WebKitGTK (the web view
# helper against the page host, whose kick loop plays, on a virtual display) at the dark theme
# and UI size S, and the demo's spectrogram of the Init preset (output, kick alone, rumble alone).
# Writes docs/editor-dark-s.png and docs/spectrogram-init.png; run it again after a change to the
# page or the sound.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh --target grumbolt-webview grumbolt-pagehost

# The spectrograms come from the main job; its table goes to a log unless it fails.
demo_log=$(mktemp)
trap 'rm -f "$demo_log"' EXIT
if ! scripts/demo.sh > "$demo_log" 2>&1; then
    cat "$demo_log"
    exit 1
fi
cp out/demo-init.png docs/spectrogram-init.png

# A fresh HOME holds only the settings the picture shows, so a user's own settings and presets
# stay out of it.
home=$(mktemp -d)
trap 'rm -f "$demo_log"; rm -rf "$home"' EXIT
mkdir -p "$home/.config/TARVO/Grumbolt Lite"
printf '{"theme": "dark", "uiScale": 1.0, "contrast": "normal"}\n' > "$home/.config/TARVO/Grumbolt Lite/ui-settings.json"

# Places in the window at size S (window pixels, X+Y): the INIT button and the onset lamp.
init_button="430 97"
onset_lamp="487+161"

HOME="$home" XDG_CONFIG_HOME="$home/.config" init_button="$init_button" onset_lamp="$onset_lamp" xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    set -euo pipefail
    reports=$HOME/reports.txt
    build/grumbolt-webview --pagehost build/grumbolt-pagehost > "$reports" 2>&1 &
    helper=$!
    trap "kill -TERM $helper 2>/dev/null; wait $helper 2>/dev/null || true" EXIT

    # The page has loaded and talked to the plug-in.
    for _ in $(seq 1 120); do
        grep -q "{\"firstMessage\":" "$reports" && break
        kill -0 "$helper" 2>/dev/null || break
        sleep 0.25
    done
    if ! grep -q "{\"firstMessage\":" "$reports"; then
        echo "the page did not start:" >&2
        cat "$reports" >&2
        exit 1
    fi
    window=$(xdotool search --onlyvisible --name "^Grumbolt Lite\$" | head -1)
    if [ -z "$window" ]; then
        echo "no window named \"Grumbolt Lite\"" >&2
        exit 1
    fi
    echo "window: $(xdotool getwindowgeometry "$window" | sed -n "s/.*Geometry: //p")"

    # The onset lamp lights for 150 ms at each kick. Its pixel is read as a 1x1 BMP (the last
    # four bytes are blue, green, red and padding): lit, it glows in the accent colour, unlit it
    # is nearly black.
    wait_for_lamp() {
        for _ in $(seq 1 300); do
            read -r blue green red < <(maim -f bmp -i "$window" -g "1x1+$onset_lamp" | od -An -tu1 -v | tr -s " \n" " " | awk "{print \$(NF-3), \$(NF-2), \$(NF-1)}")
            [ $((${red:-0} + ${green:-0} + ${blue:-0})) -gt 300 ] && return 0
            sleep 0.03
        done
        echo "the onset lamp at $onset_lamp never lit: has the page layout moved it?" >&2
        return 1
    }

    # INIT, so the preset bar names the preset the picture shows, once the page shows kicks (it
    # asked for its preset list as it started); then the pointer leaves the page, so no control
    # is drawn hovered.
    wait_for_lamp
    xdotool mousemove --window "$window" $init_button click 1 mousemove 1270 790
    sleep 1

    # The picture is taken at a kick, so the level bar, the meters, the envelope playhead and
    # the engine scene show one.
    wait_for_lamp
    maim --hidecursor --window "$window" "$HOME/editor.png"
    if grep -q "\"level\":\"error\"\|{\"error\":" "$reports"; then
        echo "the page reported errors:" >&2
        cat "$reports" >&2
        exit 1
    fi
'
# 256 colours keep the picture near 100 KB; the page is flat tones and thin lines.
pngquant --force --output docs/editor-dark-s.png 256 "$home/editor.png"

ls -l docs/editor-dark-s.png docs/spectrogram-init.png
