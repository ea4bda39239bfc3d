#!/usr/bin/env bash
# From a later start of corvane (or a launcher action) to the running tray's panel raised and
# painted, on a private Xvfb with openbox and a session bus of its own, no tray host.
#   bench/tray/reach_latency.sh [build-folder] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
[[ -x $build/bin/reach_latency ]] || { echo "build $build with -DCORVANE_BUILD_BENCH=ON" >&2; exit 1; }
exec dbus-run-session -- bash -c '
    set -e
    exec 3<> <(:)
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    read -r -u 3 number
    export DISPLAY=:$number
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 1
    "$1/bin/reach_latency" "$1/bin/corvane" "$2" || status=$?
    kill $wm $xvfb 2>/dev/null || true
    exit ${status:-0}
' reach-latency "$build" "$rounds"
