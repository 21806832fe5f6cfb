#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server that lives as long as the command does.
#   with-xvfb.sh COMMAND [ARGUMENT...]
# XVFB_SCREEN sets the screen (1280x1024x24 by default).
set -uo pipefail

command -v Xvfb >/dev/null || {
    echo "with-xvfb: Xvfb is missing (install the xvfb package)" >&2
    exit 1
}
dir=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-xvfb.XXXXXX")
xvfb_pid=
cleanup() {
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

# -displayfd: the server picks a free display number and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 300; i++)); do
    [[ -s $dir/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done
number=$(tr -dc '0-9' <"$dir/display")
if [[ -z $number ]]; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
"$@"
