#!/bin/sh
# Runs a Windows program under Wine in the build's private prefix, quiet and without a display
# (console programs need none).
#   wine_run.sh <prefix> --init               create or update the prefix, wait until it is ready
#   wine_run.sh <prefix> <program> [args...]  run a program
set -eu
WINEPREFIX=$1
shift
# No Mono or Gecko installer dialogs when the prefix is created.
WINEDLLOVERRIDES="mscoree,mshtml="
WINEDEBUG=-all
export WINEPREFIX WINEDLLOVERRIDES WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY
if [ "$1" = --init ]; then
    # A new prefix is 64-bit, which runs the 32-bit suite as well; an existing one is kept.
    [ -d "$WINEPREFIX" ] || export WINEARCH=win64
    wine wineboot --init
    exec wineserver --wait
fi
exec wine "$@"
