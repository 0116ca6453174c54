#!/bin/sh
# The time from the window's close to the end of the process while a slow
# open runs (bench_quit --opening), over the books that take longest to
# open: a plain-text book of 60 million characters and the big EPUB and
# FictionBook of bench/make-big-book.sh, the edge books of
# bench/make-edge-books.sh (among them an EPUB whose style sheet holds one
# value of a million tokens over 800 paragraphs), two texts of one word
# (60 million letters, and one letter under 60 million combining marks), and
# the hostile books.
# Budget: 1 s from the close to the end of the process.
#
#   bench/run-quit.sh [--runs 3] [--close-after 100,1000] [more books...]
#
# VELORAN_BENCH_QUIT: the tool (default: build/bench/quit/bench_quit)
# VELORAN_HOSTILE_DIR: the hostile books (default: ../shared/hostile beside the project)
# Pin it for steadier figures: taskset -c 0-3 bench/run-quit.sh
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
tool=${VELORAN_BENCH_QUIT:-$root/build/bench/quit/bench_quit}
hostile=${VELORAN_HOSTILE_DIR:-$root/../shared/hostile}
if [ ! -x "$tool" ]; then
    echo "bench_quit not found at $tool (build it, or set VELORAN_BENCH_QUIT)" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/veloran-quit.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$root/bench/make-big-book.sh" "$work" > "$work/books"
"$root/bench/make-big-book.sh" --omnibus "$work" >> "$work/books"
"$root/bench/make-edge-books.sh" "$work" >> "$work/books"
python3 - "$work" >> "$work/books" <<'PY'
import sys
out = sys.argv[1]
with open(out + "/one-word-60M.txt", "wb") as f:
    f.write(b"a" * 60000000 + b"\n")
with open(out + "/combining-marks-60M.txt", "wb") as f:
    f.write(("a" + "\u0301" * 60000000 + "\n").encode())
print(out + "/one-word-60M.txt")
print(out + "/combining-marks-60M.txt")
PY
[ -d "$hostile" ] && find "$hostile" -type f ! -name '*.md' | sort >> "$work/books"

options=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs|--close-after) options="$options $1 $2"; shift 2 ;;
        *) echo "$1" >> "$work/books"; shift ;;
    esac
done

# One book a line; none of these paths holds a line feed.
set --
while IFS= read -r book; do
    set -- "$@" "$book"
done < "$work/books"
# shellcheck disable=SC2086
"$tool" --opening $options "$@"
