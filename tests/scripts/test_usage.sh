#!/usr/bin/env bash
# Every script answers --help with its usage on standard output and exit status 0, and refuses an
# argument it does not know with a non-zero status and its usage on standard error, before doing
# any work (a script that took the argument for something else would start installing or building:
# the time limit ends it and the case fails).
#   test_usage.sh SOURCE_DIR
set -uo pipefail

root=${1:?usage: test_usage.sh SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-usage.XXXXXX")
trap 'rm -rf "$work"' EXIT

# script | arguments it must refuse (one case per argument)
cases=(
    "check|--no-such-option"
    "check|extra"
    "demo|--no-such-option"
    "demo|extra"
    ".ci/run|--no-such-option"
    ".ci/install-deps|--no-such-option"
    ".ci/test-summary|--no-such-option"
    ".ci/format-check|--no-such-option"
    ".ci/fresh-root|--no-such-option"
    "fuzz/run|--no-such-option"
    "fuzz/run|ten"
    "fuzz/run|0"
    "bench/run|--no-such-option"
    "bench/run|--jobs"
    "bench/run|--records"
)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run SCRIPT ARG: runs the script from a folder outside the checkout, output into $work.
run() {
    (cd "$work" && timeout --kill-after=5 60 bash "$root/$1" "$2" </dev/null >"$work/out" 2>"$work/err")
}

checked=()
first_line=
for entry in "${cases[@]}"; do
    script=${entry%%|*}
    argument=${entry#*|}
    [[ -f $root/$script ]] || { fail "$script is missing"; continue; }

    if [[ " ${checked[*]} " != *" $script "* ]]; then
        checked+=("$script")
        run "$script" --help
        status=$?
        ((status == 0)) || fail "$script --help: exit status $status"
        first_line=$(head -n 1 "$work/out")
        [[ -n $first_line ]] || fail "$script --help: no usage on standard output"
        [[ ! -s $work/err ]] || fail "$script --help: wrote to standard error: $(head -3 "$work/err")"
    fi

    run "$script" "$argument"
    status=$?
    ((status != 0)) || fail "$script $argument: exit status 0"
    ((status != 124 && status != 137)) || fail "$script $argument: still running after 60 s"
    grep -qxF -- "$first_line" "$work/err" || fail "$script $argument: no usage on standard error"
    [[ ! -s $work/out ]] || fail "$script $argument: wrote to standard output: $(head -3 "$work/out")"
done

if ((failures)); then
    echo "$failures of the script usage checks failed"
    exit 1
fi
echo "usage checked for ${#checked[@]} scripts, ${#cases[@]} refused arguments"
