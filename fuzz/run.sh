#!/bin/sh
# Builds the fuzz targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a given time, starting
# from the seeds under fuzz/seeds and, where present, the test books.
#
#   fuzz/run.sh [seconds per target, default 60] [target...]
#
# Targets: css markup zip rar epub fb2 txt cbz layout (all by default).
# Inputs that crash, leak past the memory limit or take longer than the
# timeout are written to build-fuzz/findings/<target>/; reduce one with
#   build-fuzz/fuzz/fuzz_<target> -minimize_crash=1 -runs=10000 <file>
# and keep it in tests/tools/hostile/, where the hostile-book test opens it.
#
# VELORAN_FUZZ_BUILD: the build folder (default: build-fuzz beside build)
# VELORAN_CORPUS_DIR: the test books (default: ../shared/corpus)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELORAN_FUZZ_BUILD:-$root/build-fuzz}
corpus=${VELORAN_CORPUS_DIR:-$root/../shared/corpus}
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-css markup zip rar epub fb2 txt cbz layout}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORAN_FUZZ=ON -DVELORAN_CORPUS_DIR="$corpus" > /dev/null
set --
for target in $targets; do set -- "$@" "fuzz_$target"; done
cmake --build "$build" -j3 --target "$@"

# The seeds of a target: its own, and test books of its kind.
seeds() {
    echo "$root/fuzz/seeds/$1"
    case $1 in
        zip) echo "$root/fuzz/seeds/cbz" "$corpus/comics" "$corpus/archives/zip" ;;
        cbz) echo "$corpus/comics" "$corpus/archives/zip" ;;
        rar) echo "$corpus/archives/rar" "$corpus/comics" ;;
        epub) echo "$corpus/epub" ;;
        fb2) echo "$corpus/fb2" ;;
        txt) echo "$corpus/txt" ;;
    esac
}

dictionary() {
    case $1 in
        css) echo "-dict=$root/fuzz/dict/css.dict" ;;
        markup|epub|fb2|layout) echo "-dict=$root/fuzz/dict/markup.dict" ;;
    esac
}

status=0
for target in $targets; do
    work="$build/fuzz-corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$work" "$findings"
    existing=""
    for dir in $(seeds "$target"); do
        [ -d "$dir" ] && existing="$existing $dir"
    done
    echo "== $target: $seconds s"
    # Qt's own objects live to the end of the run: leaks are not looked for.
    # A C library's malloc may fail as it would outside the sanitizer (C++
    # new still reports a huge allocation).
    # shellcheck disable=SC2086
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    QT_QPA_PLATFORM=offscreen \
        "$build/fuzz/fuzz_$target" "$work" $existing $(dictionary "$target") \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
        -artifact_prefix="$findings/" -print_final_stats=1 2>&1 \
        | grep -E "^(==|#[0-9]+ +DONE|stat::|SUMMARY|ERROR|Done|INFO: Seed)" || true
    if [ -n "$(ls -A "$findings")" ]; then
        echo "   findings in $findings"
        status=1
    fi
done
exit $status
