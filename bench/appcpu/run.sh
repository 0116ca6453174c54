#!/bin/bash
# What the application's threads spend to lay a book out, next to what one
# whole-book pass costs: runs the real program under its own Xvfb, in a
# private profile, opening BOOK, until the reading model logs that the whole
# book is laid out; then reads the CPU time of each of its threads from /proc
# and the model's own figures (rows prepared, rows laid out, pool CPU spent on
# rows), and runs `veloran-bench layout --once` on one core at the width, font
# size and spacing the program used.
#
#   bench/appcpu/run.sh [BOOK] [RUNS]       (default: the Pepys diary, 3 runs)
#
# VELORAN_BUILD: the build folder (default: build beside this script's project)
# VELORAN_CORPUS_DIR: the corpus (default: ../shared/corpus beside the project)
# APPCPU_CPUS: the cores the program may use (default 0-3)
# APPCPU_BASE_BUILD: another build folder, whose program runs before this
#   one's in every run, for paired figures
# APPCPU_SECOND_START: "1" opens the book a second time in the same profile
#   (history, stored window geometry and position in place), as a user does
# APPCPU_DRAWER: "1" starts from settings in which the drawer was left open
#   and the bars hidden, so the drawer closes as the book comes up and the
#   text's width settles in steps while the book is being measured
# APPCPU_PERF: a file name: the program runs under `perf record -g` writing
#   there (then `perf report -i FILE --comm 'Thread (pooled)' --no-children`)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELORAN_BUILD:-$root/build}
corpus=${VELORAN_CORPUS_DIR:-$root/../shared/corpus}
book=${1:-$corpus/epub/samuel-pepys_the-diary.epub}
runs=${2:-3}
cpus=${APPCPU_CPUS:-0-3}
app=$build/veloran
bench=$build/tools/veloran-bench/veloran-bench
for tool in "$app" "$bench"; do
    [ -x "$tool" ] || { echo "not built: $tool" >&2; exit 1; }
done
[ -f "$book" ] || { echo "no book at $book" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/veloran-appcpu.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A display of our own: Xvfb writes the number it took to fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")

# CPU seconds of each thread of PID by name: "name<TAB>threads<TAB>seconds".
# One awk over every thread's stat, so that the snapshot is quick.
thread_cpu() {
    awk -v hz="$(getconf CLK_TCK)" '{
        lp = index($0, "("); rp = 0
        for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") { rp = i; break }
        name = substr($0, lp + 1, rp - lp - 1)
        split(substr($0, rp + 2), f, " ")
        # utime and stime are the 12th and 13th fields after the name.
        sum[name] += (f[12] + f[13]) / hz; n[name]++
    } END { for (k in sum) printf "%s\t%d\t%.3f\n", k, n[k], sum[k] }' /proc/"$1"/task/*/stat 2>/dev/null
}

process_cpu() {
    awk -v hz="$(getconf CLK_TCK)" '{
        for (i = length($0); i > 0; i--) if (substr($0, i, 1) == ")") break
        split(substr($0, i + 2), f, " ")
        printf "%.3f\n", (f[12] + f[13]) / hz
    }' /proc/"$1"/stat
}

# One start of the program in the profile under $work/profile; leaves the
# "Book laid out" line in $work/laid-out and the threads in $work/threads.
run_app() {
    local profile=$work/profile log=$work/app.log
    mkdir -p "$profile/config" "$profile/cache" "$profile/runtime"
    chmod 700 "$profile/runtime"
    : > "$log"
    local perf=()
    [ -n "${APPCPU_PERF:-}" ] && perf=(perf record -q ${APPCPU_PERF_ARGS:--g} -o "$APPCPU_PERF" --)
    DISPLAY=$display XDG_CONFIG_HOME=$profile/config XDG_CACHE_HOME=$profile/cache \
        XDG_RUNTIME_DIR=$profile/runtime QT_LOGGING_RULES="veloran.layout.info=true" \
        taskset -c "$cpus" "${perf[@]}" "$app" "$book" > "$log" 2>&1 &
    app_pid=$!
    if [ ${#perf[@]} -gt 0 ]; then
        local recorder=$app_pid
        for _ in $(seq 100); do
            app_pid=$(pgrep -P "$recorder" | head -n1) && [ -n "$app_pid" ] && break
            sleep 0.05
        done
    fi
    local waited=0
    # The pool's CPU when the book is in and its measurement starts: the
    # book's load and the history's covers are done by then.
    until grep -q 'Measuring' "$log"; do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.01
        waited=$((waited + 1))
        [ "$waited" -lt 12000 ] || break
    done
    thread_cpu "$app_pid" > "$work/threads-loaded"
    waited=0
    until grep -q 'Book laid out' "$log"; do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            echo "the program ended before the book was laid out:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -lt 2400 ] || { echo "timed out; log:" >&2; cat "$log" >&2; exit 1; }
    done
    # Whatever ran on the pool after the last row has ended by now.
    sleep 0.5
    thread_cpu "$app_pid" > "$work/threads"
    process_cpu "$app_pid" > "$work/process"
    grep 'veloran.layout' "$log" > "$work/steps"
    grep 'Book laid out' "$log" | tail -n1 > "$work/laid-out"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
}

field() { sed -n "s/.*$1.*/\\1/p" "$work/laid-out"; }

# One start of `app` in a fresh profile, and its line of the table.
measure() {
    local label=$1
    app=$2
    rm -rf "$work/profile"
    if [ "${APPCPU_DRAWER:-0}" = 1 ]; then
        mkdir -p "$work/profile/config/Veloran"
        printf '[General]\nversion=4\n\n[ui]\nbarsVisible=false\nlastPage=starter\nsidebarOpen=true\n' \
            > "$work/profile/config/Veloran/Veloran.ini"
    fi
    if [ "${APPCPU_SECOND_START:-0}" = 1 ]; then
        run_app
    fi
    run_app
    local width font spacing rows prepared laid pool_rows pool_threads pool_loaded process once bench_ms
    width=$(field 'rows at width \([0-9]*\),')
    font=$(field ', font \([0-9.]*\),')
    spacing=$(field ', spacing \([0-9.]*\);')
    rows=$(field ': \([0-9]*\) rows at')
    prepared=$(field 'so far \([0-9]*\) rows prepared')
    laid=$(field 'prepared, \([0-9]*\) laid out')
    pool_rows=$(field 'out, \([0-9]*\) ms of pool CPU')
    pool_threads=$(awk -F'\t' '$1 == "Thread (pooled)" { print $3 }' "$work/threads")
    pool_loaded=$(awk -F'\t' '$1 == "Thread (pooled)" { print $3 }' "$work/threads-loaded")
    process=$(cat "$work/process")
    # Right after the program, on the first of its cores: the same moment's machine.
    once=$(taskset -c "${cpus%%[-,]*}" "$bench" layout --once "$book" --width "$width" \
        --font-size "$font" --line-spacing "$spacing" 2>/dev/null)
    bench_ms=$(echo "$once" | python3 -c 'import json,sys; d=json.loads(sys.stdin.readline()); print(round(d["prepareMs"] + d["layoutMs"]))')
    printf '%-9s %6s %6s %9s %8s %9s %7s %11s %12s %9s %8s\n' "$label" "$width" "$rows" "$prepared" \
        "$laid" "${pool_rows}ms" "$(echo "scale=2; $pool_rows / $bench_ms" | bc)" "${pool_loaded:-0}s" \
        "${pool_threads:-0}s" "${process}s" "${bench_ms}ms"
    if [ ! -s "$work/steps.short" ]; then
        sed 's/^.*\[veloran.layout\] /    /' "$work/steps" > "$work/steps.short"
        sort -t$'\t' -k3 -rn "$work/threads" \
            | awk -F'\t' '{ printf "    %-22s %3d threads %8.2f s\n", $1, $2, $3 }' > "$work/threads.short"
    fi
}

printf 'book: %s\ncores: %s\n\n' "$book" "$cpus"
printf '%-9s %6s %6s %9s %8s %9s %7s %11s %12s %9s %8s\n' run width rows prepared laidOut poolRows \
    /bench poolAtStart poolThreads process bench
for run in $(seq "$runs"); do
    if [ -n "${APPCPU_BASE_BUILD:-}" ]; then
        measure "$run base" "$APPCPU_BASE_BUILD/veloran"
        measure "$run new" "$build/veloran"
    else
        measure "$run" "$build/veloran"
    fi
done
printf '\nsteps of the first start:\n'
cat "$work/steps.short"
printf '\nthreads of the first start (CPU since start, by name):\n'
cat "$work/threads.short"
printf '\nprepared, laidOut: rows since start; poolRows: pool CPU in rows prepared and laid out;\n'
printf '/bench: poolRows over bench; poolAtStart: CPU of the pool threads when the measurement\n'
printf 'started (the book loaded); poolThreads: CPU of the pool threads at the end (book load\n'
printf 'too); process: the whole program; bench: veloran-bench layout --once on one core\n'
