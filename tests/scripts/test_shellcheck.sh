#!/usr/bin/env bash
# Runs shellcheck over every shell script of the checkout: the files named *.sh and those whose first
# line starts bash or sh. Fails on any finding.
#
#   tests/scripts/test_shellcheck.sh ROOT
set -euo pipefail

root=${1:?usage: test_shellcheck.sh ROOT}
command -v shellcheck >/dev/null || {
    echo "test_shellcheck: shellcheck is not installed (.ci/install-deps installs it)" >&2
    exit 1
}
scripts=()
while IFS= read -r -d '' file; do
    case $file in
    */build*/* | */.git/* | */node_modules/*) continue ;;
    *.sh) scripts+=("$file") ;;
    *) if [[ -f $file && -x $file ]] && head -n 1 "$file" | grep -Eq '^#!.*\b(ba)?sh\b'; then scripts+=("$file"); fi ;;
    esac
done < <(find "$root" -type f \( -name '*.sh' -o -perm -u+x \) -not -path '*/.git/*' -print0)
((${#scripts[@]} >= 10)) || {
    echo "test_shellcheck: only ${#scripts[@]} scripts found below $root" >&2
    exit 1
}
cd "$root"
shellcheck -x "${scripts[@]}"
echo "test_shellcheck: ${#scripts[@]} scripts, no findings"
