#!/usr/bin/env bash
# Runs a test program on a virtual X display of a fixed size (1280x800, 24-bit colour), started
# for it and ended after it, with a temporary HOME so that settings and logs stay out of the real
# one.
#
# usage: with-xvfb.sh PROGRAM [ARGUMENTS...]
set -uo pipefail

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
