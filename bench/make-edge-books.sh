#!/bin/sh
# Builds books at the edge of what one open may cost, for the budget and
# memory figures of veloran-bench and of the application:
#
#   repeated-chapter.epub  one 650 KB chapter of nested, unclosed spans,
#                          listed 20 001 times in the spine: the open stops
#                          at the character budget;
#   many-spans.epub        one paragraph of 200 000 inline spans in a few
#                          styles;
#   sheet-value-of-a-million-tokens.epub
#                          800 paragraphs under a style sheet whose one
#                          value is a million tokens long;
#   history/               with --history N: N plain-text books of 20 MB and
#                          a settings file listing them all in the history
#                          (history/config/Veloran/Veloran.ini), for timing
#                          the quit with XDG_CONFIG_HOME=history/config;
#                          with --covers as well, the N books are EPUBs with
#                          a 4000 x 4000 cover each, which the history page
#                          reads in the background.
#
# Nothing is committed; the books go to a temporary folder (or the one
# given) and their paths are printed.
#
#   bench/make-edge-books.sh [--history N [--covers]] [output-folder]
set -eu

history=0
covers=0
if [ "${1:-}" = "--history" ]; then
    history=$2
    shift 2
fi
if [ "${1:-}" = "--covers" ]; then
    covers=1
    shift
fi
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/veloran-edge.XXXXXX")}
mkdir -p "$out"

python3 - "$out" "$history" "$covers" "$(cd "$(dirname "$0")" && pwd)/support" <<'PY'
import os, struct, sys, zlib

out, history, covers = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
sys.path.insert(0, sys.argv[4])
from epubwrite import write_epub
words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua").split()

def png(width, height):
    # Diagonal stripes: small on disk, every pixel still to decode.
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = bytes((x * 7) % 256 for x in range(width * 3 + 256))
    raw = b"".join(b"\0" + row[y % 256:y % 256 + width * 3] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

def epub(path, documents, spine, css="", cover=None):
    files = {"style.css": css} if css else {}
    if cover:
        files["cover.png"] = cover
    write_epub(path, documents, files=files, spine=spine, folder="OEBPS",
               cover="cover.png" if cover else None, stored=("cover.png",))
    print(path)

head = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
        '<head><title>t</title><link rel="stylesheet" type="text/css" href="style.css"/>'
        '</head><body>')

# 650 KB of spans that are opened and never closed, nested ever deeper.
parts, size, i = [head, "<p>"], 0, 0
while size < 650000:
    s = "<span>%s %s " % (words[i % len(words)], words[(i + 7) % len(words)])
    parts.append(s)
    size += len(s)
    i += 1
parts.append("</p></body></html>")
epub(os.path.join(out, "repeated-chapter.epub"), [("chapter.xhtml", "".join(parts))],
     [0] * 20001)

# One paragraph of 200 000 sibling spans, eight styles in turn.
css = "".join(".c%d { %s }\n" % (k, rule) for k, rule in enumerate([
    "font-weight: bold", "font-style: italic", "text-decoration: underline",
    "color: #884422", "font-size: 1.2em", "font-family: serif", "letter-spacing: 1px",
    "background-color: #eeeeee"]))
spans = ['<span class="c%d">%s</span> ' % (k % 8, words[k % len(words)])
         for k in range(200000)]
epub(os.path.join(out, "many-spans.epub"),
     [("chapter.xhtml", head + "<p>" + "".join(spans) + "</p></body></html>")], [0], css)

paragraphs = "".join('<p class="c0 c1">Paragraph %d of the book, with words enough to wrap.</p>'
                     % k for k in range(800))
epub(os.path.join(out, "sheet-value-of-a-million-tokens.epub"),
     [("chapter.xhtml", head + "<div>" + paragraphs + "</div></body></html>")], [0],
     "p { margin: " + "a " * 1000000 + "}\n")

if history > 0:
    folder = os.path.join(out, "history")
    os.makedirs(os.path.join(folder, "config", "Veloran"), exist_ok=True)
    line = " ".join(words) + "\n"
    block = ("Title: A big book\nAuthor: Nobody\n\n" + line * (20 * 1024 * 1024 // len(line)))
    ini = ["[General]", "version=4", "", "[history]"]
    picture = png(4000, 4000) if covers else None
    for n in range(history):
        if covers:
            path = os.path.join(folder, "cover-%03d.epub" % n)
            epub(path, [("chapter.xhtml", head + "<p>%s</p></body></html>" % line)], [0],
                 cover=picture)
        else:
            path = os.path.join(folder, "big-%03d.txt" % n)
            with open(path, "w") as f:
                f.write(block)
        ini.append("%d\\filePath=%s" % (n + 1, path))
        ini.append("%d\\progress=0" % (n + 1))
        ini.append("%d\\lastOpened=2026-01-01T10:%02d:%02dZ" % (n + 1, n // 60, n % 60))
    ini.append("size=%d" % history)
    with open(os.path.join(folder, "config", "Veloran", "Veloran.ini"), "w") as f:
        f.write("\n".join(ini) + "\n")
    print(folder)
PY
