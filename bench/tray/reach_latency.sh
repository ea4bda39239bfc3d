#!/usr/bin/env bash
# From a later start of corvane (or a launcher action) to the running tray's panel raised and
# painted, on a private Xvfb with openbox and a session bus of its own.
#   bench/tray/reach_latency.sh [build-folder] [rounds] [--no-animation|--tray]
# --no-animation turns off openbox's animation of minimising and restoring windows; --tray
# runs trayer as the tray host (closing the panel then ends it).
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
config=
if [[ ${3:-} == --no-animation ]]; then
    config=$(mktemp --suffix=.xml)
    trap 'rm -f "$config"' EXIT
    echo '<openbox_config xmlns="http://openbox.org/3.4/rc"><theme><animateIconify>no</animateIconify></theme></openbox_config>' >"$config"
fi
if [[ ${3:-} == --tray ]]; then export REACH_WITH_TRAY=1; fi
[[ -x $build/bin/reach_latency ]] || { echo "build $build with -DCORVANE_BUILD_BENCH=ON" >&2; exit 1; }
dbus-run-session -- bash -c '
    set -e
    exec 3<> <(:)
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    read -r -u 3 number
    export DISPLAY=:$number
    openbox --sm-disable ${3:+--config-file "$3"} >/dev/null 2>&1 &
    wm=$!
    tray=
    if [[ -n ${REACH_WITH_TRAY:-} ]]; then trayer --edge bottom >/dev/null 2>&1 & tray=$!; fi
    sleep 1
    "$1/bin/reach_latency" "$1/bin/corvane" "$2" || status=$?
    kill $tray $wm $xvfb 2>/dev/null || true
    exit ${status:-0}
' reach-latency "$build" "$rounds" "$config"
