#!/usr/bin/env bash
# ./demo's packages are a strict part of ./check's: each of them is in the full list, which has more,
# and the two lists name no package twice.
#   test_package_sets.sh SOURCE_DIR
set -uo pipefail

root=${1:?usage: test_package_sets.sh SOURCE_DIR}
demo=$(bash "$root/.ci/install-deps" --list --demo) || { echo "FAIL: install-deps --list --demo"; exit 1; }
all=$(bash "$root/.ci/install-deps" --list) || { echo "FAIL: install-deps --list"; exit 1; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[[ -n $demo ]] || fail "the demo's list is empty"
for list in demo all; do
    twice=$(sort <<<"${!list}" | uniq -d)
    [[ -z $twice ]] || fail "the $list list names $twice more than once"
done
outside=$(comm -23 <(sort -u <<<"$demo") <(sort -u <<<"$all"))
[[ -z $outside ]] || fail "the demo's packages $outside are not in the full list"
(($(wc -l <<<"$demo") < $(wc -l <<<"$all"))) || fail "the demo's list is not the smaller one"
for tool in clang valgrind debootstrap docbook-xsl xvfb; do
    ! grep -qx "$tool" <<<"$demo" || fail "the demo installs $tool, a test tool"
done
((failures == 0)) || exit 1
echo "the demo installs $(wc -l <<<"$demo") of $(wc -l <<<"$all") packages"
