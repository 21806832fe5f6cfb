#!/usr/bin/env bash
# The real program from the outside: without a display it says so in one line and fails; under Xvfb
# it opens its window, runs samples from the keyboard (their boxes owned by the dialog), writes nothing
# to stderr, also where the desktop has no launcher to open files with, and ends with Esc.
#   test_program.sh PATH/TO/CTarnSample
set -uo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/app/window.sh
source "$here/window.sh"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if [[ ${2:-} == --under-xvfb ]]; then
    # A copy of the program with its own data folder, so that the run writes nowhere else.
    work=$3
    mkdir -p "$work/app"
    cp "$program" "$work/app/CTarnSample"
    cp -r "$(dirname "$program")/xml" "$work/app/xml"
    rm -f "$work/app/xml/03.xml"
    # A launcher that talks, put in place after the first open: the first finds none (where the system
    # has none), the second finds this one. Neither may print anything through the program.
    mkdir -p "$work/bin"
    system_launcher=$(command -v xdg-open || true)
    PATH="$work/bin:$PATH" "$work/app/CTarnSample" >"$work/out" 2>"$work/err" &
    pid=$!
    window=$(wait_for_window CTarnSample)
    if [[ -z $window ]]; then
        fail "no window named CTarnSample appeared"
    else
        geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
        echo "window $window, $geometry"
        xdotool windowfocus --sync "$window"
        # The tree has the focus: three steps down is "Load from string", sample 3; Alt+E runs it.
        sleep 1
        xdotool key Down Down Down
        sleep 0.5
        xdotool keydown alt key e keyup alt
        for ((i = 0; i < 200; i++)); do
            [[ -s $work/app/xml/03.xml ]] && break
            sleep 0.1
        done
        [[ -s $work/app/xml/03.xml ]] || fail "Alt+E on \"Load from string\" did not write xml/03.xml"
        grep -q '<xmlRoot' "$work/app/xml/03.xml" 2>/dev/null || fail "xml/03.xml holds no xmlRoot"
        # "Save formatted", one step down, shows a box and then opens its file with the desktop, which
        # has no launcher here. Its box belongs to the dialog, also when Execute is clicked after the
        # first box was closed with Return.
        xdotool key Down
        sleep 0.5
        read -r width height < <(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
        for round in 1 2; do
            if ((round == 1)); then
                xdotool keydown alt key e keyup alt
            else
                # The centre of Execute, at 476, 19.5 of the dialog's 512 by 318 units.
                xdotool mousemove --window "$window" $((476 * width / 512)) $((39 * height / 636)) click 1
            fi
            box=
            for ((i = 0; i < 100 && ${#box} == 0; i++)); do
                for id in $(xdotool search --onlyvisible --name '^CTarnSample$' 2>/dev/null); do
                    ((id != window)) && xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' && box=$id
                done
                [[ -n $box ]] || sleep 0.1
            done
            if [[ -z $box ]]; then
                fail "round $round: Execute on \"Save formatted\" showed no message box"
                break
            fi
            owner=$(xprop -id "$box" WM_TRANSIENT_FOR 2>/dev/null | awk '{ print $NF }')
            ((${owner:-0} == window)) || fail "round $round: the box is transient for ${owner:-nothing}, not the dialog ($window)"
            xdotool windowfocus --sync "$box" key Return
            for ((i = 0; i < 100; i++)); do
                xwininfo -id "$box" 2>/dev/null | grep -q 'IsViewable' || break
                sleep 0.1
            done
            sleep 0.5
            if ((round == 1)); then
                printf '#!/bin/sh\necho "launcher output"\necho "launcher error" >&2\ntouch "%s"\n' \
                    "$work/opened" >"$work/bin/xdg-open"
                chmod +x "$work/bin/xdg-open"
            fi
        done
        if [[ -z $system_launcher ]]; then
            for ((i = 0; i < 50; i++)); do
                [[ -f $work/opened ]] && break
                sleep 0.1
            done
            [[ -f $work/opened ]] || fail "the second \"Save formatted\" did not start the desktop's launcher"
        fi
        xdotool windowfocus --sync "$window"
        xdotool key Escape
    fi
    status=0
    for ((i = 0; i < 200; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program did not end on Esc"
        kill "$pid"
    fi
    wait "$pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status"
    [[ ! -s $work/out ]] || fail "the program wrote to stdout: $(cat "$work/out")"
    if [[ ${QT_XCB_GL_INTEGRATION:-} == none ]]; then
        # Without OpenGL (the sanitizer build's runs ask for that) Qt says that it has none; what
        # matters there is that no sanitizer reported anything.
        ! grep -Eq 'Sanitizer|runtime error' "$work/err" || fail "a sanitizer reported: $(cat "$work/err")"
    else
        [[ ! -s $work/err ]] || fail "the program wrote to stderr: $(cat "$work/err")"
    fi
    exit $((failures > 0))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-program.XXXXXX")
trap 'rm -rf "$work"' EXIT

# check_one_line NAME STATUS FILE PATTERN: a failure status and exactly one line matching PATTERN.
check_one_line() {
    local name=$1 status=$2 file=$3 pattern=$4
    ((status != 0)) || fail "$name: exit status 0"
    [[ $(wc -l <"$file") -eq 1 ]] || fail "$name: not one line on stderr: $(cat "$file")"
    grep -Eq "$pattern" "$file" || fail "$name: unexpected message: $(cat "$file")"
}

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" >"$work/out" 2>"$work/err" || status=$?
check_one_line "no DISPLAY" "$status" "$work/err" '^CTarnSample: no display to show the dialog on \(DISPLAY is not set\)$'
[[ ! -s $work/out ]] || fail "no DISPLAY: wrote to stdout"

status=0
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:65000 "$program" >"$work/out" 2>"$work/err" || status=$?
check_one_line "unreachable DISPLAY" "$status" "$work/err" '^CTarnSample: cannot open the display :65000 '

status=0
bash "$here/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$program" --under-xvfb "$work" || status=$?
((status == 0)) || failures=$((failures + 1))

if ((failures)); then
    echo "test_program: $failures failed"
    exit 1
fi
echo "test_program: all passed"
