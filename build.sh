#!/usr/bin/env bash
# Vexmira's one entry point: installs the Debian packages it needs when they are missing, then
# configures, builds and runs the program or its tests.
#
#   ./build.sh run        build what running needs (the program and its decoding worker, no
#                         tests, fuzzers or benchmarks) and start Vexmira
#   ./build.sh test       build and run every test suite (X11 suites under xvfb-run), then again
#                         built with AddressSanitizer and UBSan
#   ./build.sh sanitize   the same suites built with AddressSanitizer and UBSan
#   ./build.sh fuzz NAME [SECONDS]   build the libFuzzer targets with clang and run one
#   ./build.sh bench      build and run the benchmarks
#
#   JOBS=N ./build.sh ... runs at most N compile jobs at once, and at most N test suites at once
#                         (default: one per core)
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ pkg-config
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-qpa-plugins libgl-dev
          qt6-image-formats-plugins libmagick++-6.q16-dev imagemagick-6.q16 ghostscript
          xvfb xauth fonts-dejavu-core fonts-wqy-microhei python3
          qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
          gstreamer1.0-libav libfluidsynth-dev timgm6mb-soundfont ffmpeg sox pulseaudio python3-dbfread python3-xlrd libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev openbox fonts-liberation mdbtools libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev mdbtools-dev pxlib-dev desktop-file-utils zlib1g-dev)

install_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "JOBS must be a whole number of at least 1, not '$jobs'" >&2
    exit 2
fi

configure() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# builds the named targets of the configured folder, or all of them when none is named
build() {
    local dir=$1
    shift
    cmake --build "$dir" -j "$jobs" ${1:+--target "$@"}
}

configure_and_build() {
    configure "$@"
    build "$1"
}

run_suites() {
    local dir=$1
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" --timeout 900)
}

command=${1:-}
case "$command" in
run)
    install_packages "${packages[@]}"
    # the folder the tests build in too, so that a later test run reuses what is built here
    configure build
    targets=(vexmira)
    # the worker is there when ImageMagick's Magick++ is
    if cmake --build build --target help | grep '^vexmira-worker:' >/dev/null; then
        targets+=(vexmira-worker)
    fi
    build build "${targets[@]}"
    exec ./build/src/vexmira
    ;;
test)
    install_packages "${packages[@]}"
    configure_and_build build -DVEXMIRA_WERROR=ON
    run_suites build
    # the same suites once more under AddressSanitizer and UBSan
    configure_and_build build-asan -DVEXMIRA_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suites build-asan
    ;;
sanitize)
    install_packages "${packages[@]}"
    configure_and_build build-asan -DVEXMIRA_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_suites build-asan
    ;;
fuzz)
    install_packages "${packages[@]}" clang libclang-rt-14-dev
    name=${2:?name of a fuzz target, e.g. profile}
    seconds=${3:-60}
    configure_and_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVEXMIRA_FUZZ=ON -DVEXMIRA_SANITIZE=ON -DBUILD_TESTING=OFF
    mkdir -p "fuzz/crashes/$name" "build-fuzz/corpus-$name"
    exec "./build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="fuzz/crashes/$name/" \
        "build-fuzz/corpus-$name" "fuzz/corpus/$name"
    ;;
bench)
    install_packages "${packages[@]}" icoutils libvips-tools libjpeg62-turbo-dev libpng-dev
    configure_and_build build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    for b in build-bench/bench/*/bench_*; do
        [ -x "$b" ] && "$b" "${@:2}"
    done
    ;;
*)
    sed -n '2,/^[^#]/{/^#/p}' "$0"
    exit 2
    ;;
esac
