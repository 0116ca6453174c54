#!/bin/sh
# The time from the window's close to the end of the process while a slow
# open runs (bench_quit --opening), over the books that take longest to
# open: a plain-text book of 60 million characters and the big EPUB and
# FictionBook of bench/make-big-book.sh, the edge books of
# bench/make-edge-books.sh (among them an EPUB whose style sheet holds one
# value of a million tokens over 800 paragraphs), two texts of one word
# (60 million letters, and one letter under 60 million combining marks),
# books of costly SVG drawings (Qt's XML reader takes time in the square of
# a root element's attributes, and its decoders cannot be stopped): an EPUB
# of four such pictures, one of 300 documents with one each, whose sizes
# only a decode tells, and a root of 300 000 attributes as the one page of
# a comic and as the picture of an EPUB; and the hostile books. Then the
# close of a profile whose history holds 300 000 books (bench_quit
# --history-rows; --history-rows 0 leaves it out).
# Budget: 1 s from the close to the end of the process.
#
#   bench/run-quit.sh [--runs 3] [--close-after 100,1000] [--history-rows N]
#                     [more books...]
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
python3 - "$work" "$root/bench/support" >> "$work/books" <<'PY'
import sys, zipfile
out = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from epubwrite import write_epub, xhtml

def drawing(attributes, seed, sized=True):
    # A root of many attributes: the header read and the decode both cost
    # their square.
    size = ' width="400" height="300"' if sized else ''
    return ('<svg xmlns="http://www.w3.org/2000/svg"%s' % size
            + "".join(' a%d="%d"' % (i, (i * seed) % 10) for i in range(attributes))
            + '><rect width="400" height="300" fill="#%06x"/></svg>' % (seed * 99991 % 0xffffff))

text = "<p>" + "A line of the story told around the pictures. " * 40 + "</p>"
pictures = {"p%d.svg" % i: drawing(25000, i + 1) for i in range(4)}
write_epub(out + "/svg-pictures.epub",
           [("c.xhtml", xhtml("", text + "".join('<p><img src="%s"/></p>' % name
                                                  for name in pictures) + text))],
           files=pictures)
documents = [("c%03d.xhtml" % i, xhtml("", text + '<p><img src="p%03d.svg"/></p>' % i))
             for i in range(300)]
write_epub(out + "/svg-300-documents.epub", documents,
           files={"p%03d.svg" % i: drawing(25000, i + 1, False) for i in range(300)})
wide = drawing(300000, 7)
with zipfile.ZipFile(out + "/svg-wide-root-page.cbz", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("001.png", wide)
write_epub(out + "/svg-wide-root-picture.epub",
           [("c.xhtml", xhtml("", text + '<p><img src="wide.svg"/></p>'))],
           files={"wide.svg": wide})
for name in ("svg-pictures.epub", "svg-300-documents.epub", "svg-wide-root-page.cbz",
             "svg-wide-root-picture.epub"):
    print(out + "/" + name)
PY
[ -d "$hostile" ] && find "$hostile" -type f ! -name '*.md' | sort >> "$work/books"

options=""
runs=""
history=300000
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) options="$options $1 $2"; runs="--runs $2"; shift 2 ;;
        --close-after) options="$options $1 $2"; shift 2 ;;
        --history-rows) history=$2; shift 2 ;;
        *) echo "$1" >> "$work/books"; shift ;;
    esac
done

# One book a line; none of these paths holds a line feed.
set --
while IFS= read -r book; do
    set -- "$@" "$book"
done < "$work/books"
status=0
# shellcheck disable=SC2086
"$tool" --opening $options "$@" || status=$?
if [ "$history" -gt 0 ]; then
    # shellcheck disable=SC2086
    "$tool" --history-rows "$history" $runs || status=$?
fi
exit $status
