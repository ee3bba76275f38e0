#!/usr/bin/env bash
# The Standalone app starts on a virtual display, opens its window with the plug-in's name and
# keeps running for a few seconds; then it is asked to quit. The display's temporary HOME keeps
# its settings and the preset folder out of the real one.
#
# usage: standalone-window.sh PATH_TO_STANDALONE_EXECUTABLE
set -uo pipefail

app=$1

"$(dirname "$0")/../webview/with-xvfb.sh" bash -c '
    app=$1
    "$app" > "$HOME/app.log" 2>&1 &
    pid=$!

    window=
    for _ in $(seq 1 80); do
        sleep 0.25
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            echo "FAIL: the app ended before opening a window (exit $?)"
            cat "$HOME/app.log"
            exit 1
        fi
        window=$(xdotool search --onlyvisible --name "^Grumbolt Lite$" 2>/dev/null | head -1)
        [ -n "$window" ] && break
    done
    if [ -z "$window" ]; then
        echo "FAIL: no visible window named \"Grumbolt Lite\" within 20 s"
        kill -9 "$pid"
        exit 1
    fi
    size=$(xdotool getwindowgeometry "$window" | sed -n "s/.*Geometry: //p")
    echo "window $window open, $size"

    sleep 3
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        echo "FAIL: the app ended with its window open (exit $?)"
        cat "$HOME/app.log"
        exit 1
    fi

    kill -TERM "$pid"
    for _ in $(seq 1 40); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: the app did not quit within 10 s of SIGTERM"
        kill -9 "$pid"
        exit 1
    fi
    echo "ok: opened, ran and quit"
' _ "$app"
