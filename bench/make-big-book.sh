#!/bin/sh
# Builds two large synthetic books from the test corpus's text, for the
# pipeline benchmark: an EPUB of 1.2 million characters in 60 chapters and a
# FictionBook of 4.6 MB. Nothing large is committed; the books go to a
# temporary folder (or the one given) and their paths are printed. With
# --omnibus it makes instead one plain-text book of about 60 million
# characters, as the longest omnibus editions hold: the same paragraphs
# cycled, with a chapter heading every 400. With --one-line M it makes one
# plain-text book of the same text as a single line of M million characters
# (60 if not given): one paragraph, one row.
#
#   bench/make-big-book.sh [--omnibus | --one-line [M]] [output-folder]
set -eu

omnibus=0
oneline=0
if [ "${1:-}" = "--omnibus" ]; then
    omnibus=1
    shift
elif [ "${1:-}" = "--one-line" ]; then
    oneline=60
    shift
    case "${1:-}" in
        ''|*[!0-9]*) ;;
        *) oneline=$1; shift ;;
    esac
fi

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${VELORAN_CORPUS_DIR:-$root/../shared/corpus}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/veloran-big.XXXXXX")}
mkdir -p "$out"

if [ ! -d "$corpus/txt" ]; then
    echo "test books not found at $corpus (set VELORAN_CORPUS_DIR)" >&2
    exit 1
fi

python3 - "$corpus" "$out" "$omnibus" "$oneline" "$root/bench/support" <<'PY'
import base64, html, os, sys

corpus, out, omnibus, oneline = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
sys.path.insert(0, sys.argv[5])
from epubwrite import write_epub
sources = ["txt/candide-utf-8.txt", "txt/ubuntu-packaging-guide.ru.utf8.txt"]
paragraphs = []
for name in sources:
    with open(os.path.join(corpus, name), encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    for block in text.split("\n\n"):
        flat = " ".join(block.split())
        if len(flat) > 40:
            paragraphs.append(flat)
if not paragraphs:
    sys.exit("no paragraphs in the corpus text")

def take(total):
    """Paragraphs cycled from the sources until total characters."""
    got, i = [], 0
    while total > 0:
        p = paragraphs[i % len(paragraphs)]
        got.append(p)
        total -= len(p)
        i += 1
    return got

if oneline:
    total = oneline * 1000000
    txt = os.path.join(out, "one-line-%dM.txt" % oneline)
    with open(txt, "w", encoding="utf-8") as f:
        written = 0
        for p in take(total):
            p = p[:total - written - 1]
            f.write(p + " ")
            written += len(p) + 1
            if written >= total - 1:
                break
        f.write("\n")
    print(txt)
    sys.exit(0)

if omnibus:
    txt = os.path.join(out, "omnibus-60M.txt")
    with open(txt, "w", encoding="utf-8") as f:
        f.write("Title: Omnibus\nAuthor: Veloran Bench\n\n")
        for i, p in enumerate(take(60000000)):
            if i % 400 == 0:
                f.write("Chapter %d\n\n" % (i // 400 + 1))
            f.write(p + "\n\n")
    print(txt)
    sys.exit(0)

# EPUB: 1.2 M characters, 60 chapters, one style sheet.
chars, chapters = 1200000, 60
body = take(chars)
per = -(-len(body) // chapters)
epub = os.path.join(out, "big-1.2M.epub")
documents = []
for c in range(chapters):
    part = body[c * per:(c + 1) * per]
    if not part:
        break
    doc = ['<?xml version="1.0" encoding="utf-8"?>',
           '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter %d</title>'
           '<link rel="stylesheet" type="text/css" href="style.css"/></head><body>' % (c + 1),
           "<h1>Chapter %d</h1>" % (c + 1)]
    doc += ["<p>%s</p>" % html.escape(p, quote=False) for p in part]
    doc.append("</body></html>")
    documents.append(("ch%03d.xhtml" % c, "\n".join(doc)))
write_epub(epub, documents, folder="OEBPS", title="Big Book", creator="Veloran Bench",
           identifier="big-1",
           files={"style.css": "body { margin: 0 1em; }\np { text-indent: 1.5em; "
                               "text-align: justify; margin: 0; }\nh1 { font-size: 1.6em; "
                               "text-align: center; }\n"})

# FictionBook: 4.6 MB on disk, sections of 40 paragraphs, one cover image.
size = 4600000
cover = os.path.join(corpus, "comics/haruko-folder/01.jpg")
binary = ""
if os.path.exists(cover):
    with open(cover, "rb") as f:
        binary = ('<binary id="cover.jpg" content-type="image/jpeg">%s</binary>'
                  % base64.b64encode(f.read()).decode("ascii"))
head = ('<?xml version="1.0" encoding="utf-8"?>\n'
        '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
        'xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
        '<author><first-name>Veloran</first-name><last-name>Bench</last-name></author>'
        '<book-title>Big FictionBook</book-title>'
        + ('<coverpage><image l:href="#cover.jpg"/></coverpage>' if binary else "")
        + '<lang>en</lang></title-info></description><body>\n')
tail = "</body>" + binary + "</FictionBook>\n"
parts, used, i, section = [head], len(head.encode()) + len(tail.encode()), 0, 0
while used < size:
    if i % 40 == 0:
        if section:
            parts.append("</section>\n")
            used += 11
        section += 1
        s = "<section><title><p>Part %d</p></title>\n" % section
        parts.append(s)
        used += len(s.encode())
    p = "<p>%s</p>\n" % html.escape(paragraphs[i % len(paragraphs)], quote=False)
    parts.append(p)
    used += len(p.encode())
    i += 1
parts.append("</section>\n")
parts.append(tail)
fb2 = os.path.join(out, "big-4.6MB.fb2")
with open(fb2, "w", encoding="utf-8") as f:
    f.write("".join(parts))

print(epub)
print(fb2)
PY
