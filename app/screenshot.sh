#!/usr/bin/env bash
# Makes the README's screenshot of CTarnSample: the program in a private Xvfb server, with a window
# manager drawing its frame when one is installed, "Get the root node" selected and its XML rendered.
#   app/screenshot.sh [PROGRAM [OUTPUT]]    defaults: build/app/CTarnSample and app/screenshot.png
# Needs xvfb, xdotool, x11-utils and imagemagick, and icewm (or openbox) for the frame.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath "${1:-$root/build/app/CTarnSample}")
output=$(realpath -m "${2:-$root/app/screenshot.png}")
say() { printf 'screenshot: %s\n' "$*" >&2; }

[[ -x $program ]] || {
    say "$program is missing: build it first (cmake --build build --target CTarnSample)"
    exit 1
}
for tool in Xvfb xdotool xwininfo import; do
    command -v "$tool" >/dev/null || {
        say "$tool is missing (apt-get install xvfb xdotool x11-utils imagemagick)"
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-screenshot.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 300; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || {
    say "Xvfb did not start"
    exit 1
}
DISPLAY=":$(tr -dc '0-9' <"$work/display")"
export DISPLAY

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
*) say "no window manager (icewm or openbox): the picture has no window frame" ;;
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
# Polled, and checked for its size: Qt's helper windows carry the program's name too.
window=
for ((i = 0; i < 240 && ${#window} == 0; i++)); do
    for id in $(xdotool search --onlyvisible --name '^CTarnSample$' 2>/dev/null); do
        width=$(xwininfo -id "$id" 2>/dev/null | awk '/Map State: IsViewable/ { v = 1 } /Width:/ { w = $2 } END { print v ? w : 0 }')
        if ((${width:-0} > 300)); then
            window=$id
            break
        fi
    done
    [[ -n $window ]] || sleep 0.25
done
[[ -n $window ]] || {
    say "the program showed no window:"
    cat "$work/program.log" >&2
    exit 1
}
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 1
# The tree has the focus on "Generic": six steps down is "Get the root node".
xdotool key --delay 150 Down Down Down Down Down Down
xdotool mousemove 1020 690
sleep 3
import -silent -frame -window "$window" "$output"
say "wrote $output ($(identify -format '%wx%h' "$output"))"
