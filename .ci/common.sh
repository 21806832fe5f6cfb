# shellcheck shell=bash disable=SC2154 # root and prog are set by the script that sources this file
# Sourced by the project's scripts after they set prog, the name their messages start with: say, die
# and usage. For ./check and ./demo (which also set root) the one configuration of build/ as well, so
# that switching between the two never reconfigures or rebuilds anything.

say() { printf '%s: %s\n' "$prog" "$*"; }
die() {
    printf '%s: %s\n' "$prog" "$*" >&2
    exit 1
}
# The script's opening comment block, below its #! line, without the "# ".
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }

build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
install_options=()

# The build folders the scripts make in the checkout.
build_dirs=(build build-asan build-fuzz build-bench)

# install_packages ARG...: the package step, the only one that needs root (install-deps uses sudo
# for it when not root), with install_options for install-deps (--demo: the smaller set). Started
# as root in a checkout that belongs to a user (sudo ./check), the script then starts again as that
# user with its arguments, so that everything it builds is theirs.
install_packages() {
    [[ -n ${NIMBREL_PACKAGES_CHECKED:-} ]] || bash "$root/.ci/install-deps" "${install_options[@]}"
    local uid gid user dir
    uid=$(stat -c %u "$root")
    ((EUID == 0 && uid != 0)) || return 0
    gid=$(stat -c %g "$root")
    user=$(id -nu "$uid" 2>/dev/null) || user=$uid
    # Folders an earlier run as root left behind go back to the checkout's owner.
    for dir in "${build_dirs[@]}"; do
        if [[ -d $root/$dir && $(stat -c %u "$root/$dir") != "$uid" ]]; then chown -R "$uid:$gid" "$root/$dir"; fi
    done
    say "continuing as $user, who owns $root"
    local home groups=--clear-groups
    home=$(getent passwd "$uid" | cut -d: -f6) || true
    [[ -z $home ]] || groups=--init-groups
    exec setpriv --reuid="$uid" --regid="$gid" "$groups" \
        env HOME="${home:-$root}" USER="$user" LOGNAME="$user" NIMBREL_PACKAGES_CHECKED=1 bash "$root/$prog" "$@"
}

# The options of build/. It also compiles the benchmarks, so they cannot rot between runs of bench/run.
suite_options=(-DNIMBREL_SANITIZE=OFF -DNIMBREL_BUILD_APP=ON)
if [[ -f $root/bench/CMakeLists.txt ]]; then
    suite_options+=(-DNIMBREL_BUILD_BENCH=ON)
fi

# configure DIR OPTION...: (re)configures DIR with Ninja; quick when nothing changed.
configure() {
    local dir=$1
    shift
    if [[ -f $dir/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
        die "$dir was configured with another generator than Ninja; remove it and run again"
    fi
    if [[ -e $dir && ! -w $dir ]]; then
        die "$dir belongs to $(stat -c %U "$dir"), not to you: remove it, or run sudo ./$prog once, which gives it back"
    fi
    say "configuring $dir"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@"
}

# build DIR [--target T...]
build() {
    local dir=$1
    shift
    say "building $dir with $build_jobs jobs"
    cmake --build "$dir" --parallel "$build_jobs" "$@" || die "the build in $dir failed (see the errors above)"
}

# has_target DIR NAME: whether the configured build in DIR knows the target.
# (awk reads the whole list: grep -q would stop early and fail the pipe.)
has_target() { ninja -C "$1" -t targets all | awk -F: -v t="$2" '$1 == t { found = 1 } END { exit !found }'; }

# Qt wants a private runtime folder; under sudo there is none, or it belongs to the user.
private_runtime_dir() {
    if [[ -z ${XDG_RUNTIME_DIR:-} || ! -O ${XDG_RUNTIME_DIR} ]]; then
        XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-runtime.XXXXXX")
        export XDG_RUNTIME_DIR
        trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
    fi
}
