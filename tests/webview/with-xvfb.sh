#!/usr/bin/env bash
# Runs a test program on a virtual X display of a fixed size (1280x800, 24-bit colour), started
# for it and ended after it, with a temporary HOME so that settings and logs stay out of the real
# one. The X server picks a free display number itself (-displayfd), so any number of these can
# start at the same moment (tests run side by side, other checkouts on the same machine).
#
# usage: with-xvfb.sh PROGRAM [ARGUMENTS...]
set -uo pipefail

home=$(mktemp -d)
server=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$home" "$server"
}
trap cleanup EXIT

# Xvfb writes the display number to the file once it accepts connections.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$server/display" 2> "$server/xvfb.log" &
xvfb=$!
display=
for _ in $(seq 1 200); do
    display=$(head -n 1 "$server/display")
    [ -n "$display" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$display" ]; then
    echo "with-xvfb.sh: the virtual display did not start" >&2
    cat "$server/xvfb.log" >&2
    exit 1
fi

DISPLAY=":$display" HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
