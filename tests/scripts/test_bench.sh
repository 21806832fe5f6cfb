#!/usr/bin/env bash
# shellcheck disable=SC2016 # the backticks are the table's Markdown, not commands
# bench/run end to end on tiny documents (--huge included) with the programs the suite's build holds:
# it writes a Markdown table with every kind of row and a well-formed SVG chart, and nothing into the
# checkout. No figure is checked: at these sizes they mean nothing.
#   test_bench.sh SOURCE_DIR BENCH_PROGRAM_DIR
set -uo pipefail

root=${1:?usage: test_bench.sh SOURCE_DIR BENCH_PROGRAM_DIR}
bin=${2:?usage: test_bench.sh SOURCE_DIR BENCH_PROGRAM_DIR}
for tool in gnuplot:gnuplot-nox xmllint:libxml2-utils; do
    command -v "${tool%%:*}" >/dev/null ||
        { echo "test_bench: skipped: ${tool%%:*} is not installed (.ci/install-deps installs ${tool#*:})"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the checkout holds before, to see that the run leaves it alone.
committed() { stat -c '%n %Y %s' "$root"/bench/results.* 2>/dev/null; }
before=$(committed)

timeout --kill-after=5 100 bash "$root/bench/run" --quick --huge --records 400,200,20,2000 --prebuilt "$bin" \
    --data "$work/data" --out "$work/out" >"$work/stdout" 2>"$work/stderr"
status=$?
table=$work/out/results.md
chart=$work/out/results.svg
if ((status != 0)) || [[ ! -s $table ]]; then
    tail -20 "$work/stderr"
    if ((status != 0)); then echo "FAIL: bench/run exited with status $status"; else echo "FAIL: no table in $table"; fi
    exit 1
fi

cmp -s "$table" "$work/stdout" || fail "the table on standard output differs from $table"
grep -q '^| Operation | Nimbrel | libxml2 | pugixml |' "$table" || fail "the table has no header"
# Every row has the header's nine cells.
awk -F'|' '/^\| / && NF != 11 { bad++ } END { exit bad > 0 }' "$table" || fail "a row of the table has not nine cells"
# One row of each kind (extended regular expressions over the names; the sizes are the documents').
rows=(
    '`Open` [0-9]+ kB, instructions against `xmlReadFile`'
    '`Save` [0-9]+ kB, instructions against `xmlSaveFile`'
    '`Open` [0-9]+ kB, memory against'
    '`Open` [0-9]+ kB, time against `xmlReadFile`'
    '`Save` [0-9]+ kB \|'
    '`SelectNodes` `//m:note`'
    '`GetChild` by name, per call'
    'walk: `GetFirstChild`, then `GetNextSibling`, per call'
    'walk: `GetChildren` \+ `\[\]`, 400 records'
    '`Base64Decode`'
    '`TransformToFile` [0-9]+ kB'
    '`Open` [0-9.]+ [kM]B, time against `xmlReadFile`'
    '`Open`: cost per record, 2,000 / 400 \|'
    '`Save`: cost per record, 2,000 / 400 \|'
)
for row in "${rows[@]}"; do
    grep -Eq "^\| $row" "$table" || fail "the table has no row matching \"$row\""
done
# The timed rows give their spread, the counted ones a single figure.
grep -E '^\| `Open` [0-9]+ kB, time' "$table" | head -1 | grep -Eq '[0-9]x \([0-9.]+–[0-9.]+\)' ||
    fail "the Open row has no lowest and highest ratio"
grep -E '^\| `Open` [0-9]+ kB, instructions' "$table" | grep -Eq '\| [0-9,]+ [Mk] \|' || fail "the instruction count of Open is missing"
grep -q '^Times: medians of 5 rounds, 5 for the' "$table" || fail "the table's foot does not give its rounds"

if [[ ! -s $chart ]]; then
    fail "no chart in $chart"
elif ! xmllint --noout "$chart" 2>"$work/xmllint"; then
    fail "the chart is not well-formed: $(head -3 "$work/xmllint")"
else
    [[ $(xmllint --xpath 'local-name(/*)' "$chart") == svg ]] || fail "the chart's root is no svg element"
    for label in 'TransformToFile [0-9]+ kB' 'Open: growth per record, 2,000 / 400' 'target not met' '1x'; do
        grep -Eq ">$label<" "$chart" || fail "the chart has no text matching \"$label\""
    done
fi
[[ $(committed) == "$before" ]] || fail "the run changed the checkout's bench/results.*"
[[ ! -e $work/out/results.md.tmp && ! -e $work/out/results.svg.tmp ]] || fail "a temporary result was left behind"

if ((failures)); then
    echo "--- standard error of bench/run:"
    tail -20 "$work/stderr"
    exit 1
fi
echo "test_bench: the table has $(grep -c '^| `\|^| walk' "$table") rows and the chart is well-formed"
