#!/usr/bin/env bash
# Makes the README's screenshot of CTarnSample: the program in a private Xvfb server, with a window
# manager drawing its frame when one is installed, "Get the root node" selected and its XML rendered.
#   app/screenshot.sh [PROGRAM [OUTPUT]]    defaults: build/app/CTarnSample and app/screenshot.png
# Needs xvfb, xdotool, x11-utils and imagemagick, and icewm (or openbox) for the frame.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prog=screenshot
# shellcheck source=.ci/common.sh
source "$root/.ci/common.sh"
# shellcheck source=tests/app/window.sh
source "$root/tests/app/window.sh"
program=$(realpath "${1:-$root/build/app/CTarnSample}")
output=$(realpath -m "${2:-$root/app/screenshot.png}")

[[ -x $program ]] || die "$program is missing: build it first (cmake --build build --target CTarnSample)"
for tool in Xvfb xdotool xwininfo import; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install xvfb xdotool x11-utils imagemagick)"
done

# The rest runs on a private server of the picture's size, which lives as long as this script does.
if [[ -z ${NIMBREL_SCREENSHOT_SERVER:-} ]]; then
    NIMBREL_SCREENSHOT_SERVER=1 XVFB_SCREEN=1024x700x24 exec bash "$root/tests/app/with-xvfb.sh" \
        bash "${BASH_SOURCE[0]}" "$program" "$output"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-screenshot.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A window manager draws the frame; icewm honours the dialog's request for no minimise and maximise
# boxes, openbox draws them all the same.
wm=
for candidate in icewm openbox; do
    if command -v "$candidate" >/dev/null; then
        wm=$candidate
        break
    fi
done
case $wm in
icewm) icewm --replace >"$work/wm.log" 2>&1 & ;;
openbox) openbox --sm-disable >"$work/wm.log" 2>&1 & ;;
*) say "no window manager (icewm or openbox): the picture has no window frame" >&2 ;;
esac
if [[ -n $wm ]]; then
    pids+=($!)
    for ((i = 0; i < 100; i++)); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    sleep 1
fi

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "$program" >"$work/program.log" 2>&1 &
pids+=($!)
window=$(wait_for_window CTarnSample)
[[ -n $window ]] || {
    cat "$work/program.log" >&2
    die "the program showed no window (its output is above)"
}
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1
# The tree has the focus on "Generic": six steps down is "Get the root node".
xdotool key --delay 150 Down Down Down Down Down Down
xdotool mousemove 1020 690
sleep 3
import -silent -frame -window "$window" "$output"
say "wrote $output ($(identify -format '%wx%h' "$output"))" >&2
