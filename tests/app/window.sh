# shellcheck shell=bash
# Sourced by the scripts that drive the real program under Xvfb.

# wait_for_window NAME: prints the id of the program's visible window titled NAME once it shows (up to
# 60 s); prints nothing when none does. Polled, and checked for its size: Qt's helper windows carry the
# program's name too, and one that goes away between being listed and being looked at fails a search.
wait_for_window() {
    local id width i
    for ((i = 0; i < 240; i++)); do
        for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
            width=$(xwininfo -id "$id" 2>/dev/null | awk '/Map State: IsViewable/ { v = 1 } /Width:/ { w = $2 } END { print v ? w : 0 }')
            if ((${width:-0} > 300)); then
                echo "$id"
                return 0
            fi
        done
        sleep 0.25
    done
}
