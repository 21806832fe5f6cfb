# shellcheck shell=bash disable=SC2154 # root and prog are set by the script that sources this file
# Shared by ./check and ./demo (sourced, after they set root and prog): one configuration of build/,
# so that switching between the two never reconfigures or rebuilds anything.

say() { printf '%s: %s\n' "$prog" "$*"; }
die() {
    printf '%s: %s\n' "$prog" "$*" >&2
    exit 1
}

build_jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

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
