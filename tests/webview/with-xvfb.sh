#!/usr/bin/env bash
# Runs a test program on a virtual X display of a fixed size (1280x800, 24-bit colour), started
# for it and ended after it, with a temporary HOME so that settings and logs stay out of the real
# one. Any number of these can start at the same moment (tests run side by side, other checkouts
# on the same machine): each tries display numbers from a random one on, and the X server itself
# refuses a number another holds. They stay off display :0, which the framework connects to when
# DISPLAY is empty, so that a test meant to run without a display never finds one of these.
#
# With --window-manager, Debian's openbox manages the display as a desktop does: it frames the
# top-level windows and, at every click into one, gives that window the input focus (as of the
# click's time) before the click reaches the program. Without it, nothing moves the focus but
# the programs themselves.
#
# usage: with-xvfb.sh [--window-manager] PROGRAM [ARGUMENTS...]
set -uo pipefail

manager=
if [ "${1:-}" = "--window-manager" ]; then
    manager=openbox
    shift
fi

home=$(mktemp -d)
server=$(mktemp -d)
xvfb=
wm=
cleanup() {
    if [ -n "$wm" ]; then
        kill "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
    fi
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$home" "$server"
}
trap cleanup EXIT

# Xvfb writes the display number to the file once it accepts connections, or ends at once when
# the number is taken.
start_server() {
    local number=$1
    : > "$server/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$server/display" 2> "$server/xvfb.log" &
    xvfb=$!
    for _ in $(seq 1 300); do
        [ -s "$server/display" ] && return 0
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
    return 1
}

first=$((100 + RANDOM % 800))
display=
for number in $(seq "$first" $((first + 40))); do
    if start_server "$number"; then
        display=$number
        break
    fi
done
if [ -z "$display" ]; then
    echo "with-xvfb.sh: no virtual display could start" >&2
    cat "$server/xvfb.log" >&2
    exit 1
fi

# The manager runs once it has claimed the screen (its check window on the root).
if [ -n "$manager" ]; then
    if ! command -v "$manager" >/dev/null 2>&1; then
        echo "with-xvfb.sh: $manager is not installed (scripts/install-deps.sh)" >&2
        exit 1
    fi
    DISPLAY=":$display" HOME="$home" "$manager" --sm-disable > "$server/wm.log" 2>&1 &
    wm=$!
    for _ in $(seq 1 300); do
        DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    if ! DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
        echo "with-xvfb.sh: $manager did not start on :$display" >&2
        kill -0 "$xvfb" 2>/dev/null || echo "with-xvfb.sh: the virtual display has ended" >&2
        cat "$server/wm.log" "$server/xvfb.log" >&2
        exit 1
    fi
fi

DISPLAY=":$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
