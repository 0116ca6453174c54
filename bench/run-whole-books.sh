#!/bin/sh
# Opens books in the whole program, each in a fresh private profile and a
# process of its own, and prints for each when its first screen came, when
# the whole book was measured, the event loop's longest stall and how many
# stalls passed 100 ms, and the peak memory (bench_wholebook). Without
# books it makes its own: an omnibus of about 60 million characters of plain
# text (bench/make-big-book.sh --omnibus), the same text as one line, one
# paragraph of 60 million characters (--one-line), and the one-paragraph
# books that stress a single row: 4 million characters joined by zero-width
# spaces, 200 000 inline spans (bench/make-edge-books.sh), a line of 12.5
# million, and the paragraphs with no break point at all: one word of 50 MiB
# and a run of 4 million zero-width spaces. With --one-line it makes and opens
# the one paragraph of 60 million characters alone.
#
#   taskset -c 0-3 bench/run-whole-books.sh [--one-line | books...]
#
# BENCH_WHOLEBOOK: the program (default: build/bench/wholebook/bench_wholebook)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH_WHOLEBOOK:-$root/build/bench/wholebook/bench_wholebook}
if [ ! -x "$bench" ]; then
    echo "bench_wholebook not found at $bench (build it, or set BENCH_WHOLEBOOK)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veloran-whole.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

if [ "${1:-}" = "--one-line" ]; then
    shift
    sh "$root/bench/make-big-book.sh" --one-line 60 "$work/books" > /dev/null
    set -- "$work/books/one-line-60M.txt" "$@"
elif [ $# -eq 0 ]; then
    sh "$root/bench/make-big-book.sh" --omnibus "$work/books" > /dev/null
    sh "$root/bench/make-big-book.sh" --one-line 60 "$work/books" > /dev/null
    sh "$root/bench/make-edge-books.sh" "$work/books" > /dev/null
    python3 - "$work/books" <<'PY'
import sys
out = sys.argv[1]
with open(out + "/zero-width-space-joined-4M.txt", "wb") as f:
    f.write(("a\u200b" * 2000000 + "\n").encode())
with open(out + "/single-line-12.5M.txt", "wb") as f:
    f.write(b"word " * 2500000 + b"\n")
alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
size = 50 << 20
with open(out + "/one-word-50MiB.txt", "wb") as f:
    f.write(alphabet * (size // len(alphabet)) + b"\n")
with open(out + "/zero-width-spaces-4M.txt", "wb") as f:
    f.write(("\u200b" * 4000000 + "\n").encode())
PY
    set -- "$work/books/omnibus-60M.txt" "$work/books/one-line-60M.txt" \
        "$work/books/zero-width-space-joined-4M.txt" \
        "$work/books/many-spans.epub" "$work/books/single-line-12.5M.txt" \
        "$work/books/one-word-50MiB.txt" "$work/books/zero-width-spaces-4M.txt"
fi

printf '%-36s %12s %12s %10s %8s %10s %11s %9s\n' book "first ms" "measured ms" "stall ms" \
    ">100ms" "peak MiB" characters "left out"
for book in "$@"; do
    profile="$work/profile"
    rm -rf "$profile"
    mkdir -p "$profile/config" "$profile/cache" "$profile/runtime"
    chmod 700 "$profile/runtime"
    line=$(XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" \
        XDG_RUNTIME_DIR="$profile/runtime" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
        "$bench" "$book" 2>/dev/null | grep '^{' | tail -1) || true
    if [ -z "$line" ]; then
        printf '%-36s %s\n' "$(basename "$book")" "no result (crashed?)"
        continue
    fi
    echo "$line" | python3 -c '
import json, os, sys
o = json.loads(sys.stdin.read())
print("%-36s %12d %12d %10d %8d %10.1f %11d %9s%s" % (os.path.basename(o["book"]), o["firstScreenMs"],
      o["measuredMs"], o["longestStallMs"], o["stallsOver100Ms"], o["peakKb"] / 1024.0,
      o["characters"], "yes" if o["leftOut"] else "no", ("  error: " + o["error"]) if o["error"] else ""))
if o["stalls"]:
    print("    stalls (at+ms): " + o["stalls"])'
done
