#!/usr/bin/env bash
# ./check's closing line (.ci/test-summary) over the JUnit file of a real ctest run of a small
# project: tests that pass, fail and skip as GoogleTest and as the scripts do, reasons counted.
#   test_summary.sh SOURCE_DIR
set -uo pipefail

root=${1:?usage: test_summary.sh SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-summary.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(summary NONE)
enable_testing()
function(gtest_like name message)
    add_test(NAME ${name} COMMAND sh -c "echo '[ RUN      ] ${name}'; echo 'x.cpp:1: Skipped'; echo '${message}'; echo '[  SKIPPED ] ${name} (0 ms)'")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
add_test(NAME passes COMMAND true)
add_test(NAME passes_too COMMAND true)
add_test(NAME fails COMMAND false)
gtest_like(root_a "needs root to mount a small tmpfs")
gtest_like(root_b "needs root to give the file to another user")
gtest_like(locale "the de_DE.UTF-8 locale is not generated on this machine")
add_test(NAME fetch COMMAND sh -c "echo 'w3c-roundtrip: skipped: npm could not fetch it (offline?)'; exit 77")
set_tests_properties(fetch PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME silent COMMAND sh -c "exit 77")
set_tests_properties(silent PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$work/project" -B "$work/build" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
ctest --test-dir "$work/build" --output-junit "$work/results.xml" >"$work/log" 2>&1
[[ -f $work/results.xml ]] || { cat "$work/log"; exit 1; }

line=$(bash "$root/.ci/test-summary" check "$work/results.xml")
expected='check: FAILED: 8 tests: 2 passed, 1 failed, 5 skipped (2 need root; 1: the de_DE.UTF-8 locale is not generated on this machine; 1: npm could not fetch it (offline?); 1: SKIP_RETURN_CODE=77)'
[[ $line == "$expected" ]] || fail "summary of a run with a failure: '$line'"

# Without the failing test, and over two files (./check --sanitize runs two passes).
ctest --test-dir "$work/build" -E '^fails$' --output-junit "$work/first.xml" -R '^(passes|root_a)$' >/dev/null 2>&1
ctest --test-dir "$work/build" --output-junit "$work/second.xml" -R '^(passes_too|root_b)$' >/dev/null 2>&1
line=$(bash "$root/.ci/test-summary" check "$work/first.xml" "$work/second.xml")
[[ $line == 'check: 4 tests: 2 passed, 0 failed, 2 skipped (2 need root)' ]] || fail "summary of two passes: '$line'"

((failures == 0)) || exit 1
echo "the closing line counts and explains"
