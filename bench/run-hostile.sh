#!/bin/sh
# Opens every hostile book with veloran-bench, one process each, and prints
# how long each open (or refusal) took and its peak memory against the
# budget: at most 10 s and 1 GiB per book, on a busy machine too; beside it,
# what the open added to the heap at its peak, which the open's own bound
# (OpenBudget::kMaxHeapBytes) holds. A book made
# here with a "-plain" twin keeps the twin's text (same chunks and weight in
# the JSON line veloran-bench prints).
#
#   bench/run-hostile.sh [extra books...]
#
# VELORAN_BENCH: the tool (default: build/tools/veloran-bench/veloran-bench)
# VELORAN_HOSTILE_DIR: the hostile books (default: ../shared/hostile beside the project)
# VELORAN_HOSTILE_WORK: a folder to make the books in and keep, made once
#   (remove it to make them again): for comparing two builds on the same books
# Pin it for steadier figures: taskset -c 0-3 bench/run-hostile.sh (the
# budget is for four cores)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELORAN_BENCH:-$root/build/tools/veloran-bench/veloran-bench}
hostile=${VELORAN_HOSTILE_DIR:-$root/../shared/hostile}
if [ ! -x "$bench" ]; then
    echo "veloran-bench not found at $bench (build it, or set VELORAN_BENCH)" >&2
    exit 1
fi

if [ -n "${VELORAN_HOSTILE_WORK:-}" ]; then
    work=$VELORAN_HOSTILE_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/veloran-hostile.XXXXXX")
    trap 'rm -rf "$work"' EXIT INT TERM
fi
if [ ! -e "$work/made" ]; then

# The plain-text cases are cheaper to make than to keep.
python3 - "$work" <<'PY'
import sys
cases = {"single-line-12.5M.txt": (b"word ", 2500000), "single-word-12.5M.txt": (b"a", 12500000),
         "hyphen-joined-syllables.txt": (b"syl-", 3000000),
         "zero-width-space-joined.txt": ("a\u200b".encode(), 3000000)}
for name, (unit, repeat) in cases.items():
    with open(sys.argv[1] + "/" + name, "wb") as f:
        f.write(unit * repeat + b"\n")
PY

# Sections nested near the depth limit, a hundred thousand more at the bottom.
python3 - "$work" <<'PY'
import sys
above = '<section id="%s" class="%s">' % ("i" * 250, "k" * 250)
bottom = "".join("<section><p>x%d</p></section>" % i for i in range(100000))
with open(sys.argv[1] + "/deep-and-wide.fb2", "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
            'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>'
            '<book-title>Deep</book-title></title-info></description><body>'
            + above * 480 + bottom + "</section>" * 480 + "</body></FictionBook>\n")
PY

# Style sheets made to cost far more than their size, each linked from the
# same chapter; "sheet-none.epub" is that book without one, to compare with.
python3 - "$work" <<'PY'
import sys, zipfile
out = sys.argv[1]
body = "".join('<p class="c0 c1">Paragraph %d of the book, with words enough to wrap.</p>' % i
               for i in range(200))
chapter = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
           '<link rel="stylesheet" href="s.css"/></head><body><div>' + body + '</div></body></html>')
opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Styled</dc:title></metadata>'
       '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
       '<item id="s" href="s.css" media-type="text/css"/></manifest>'
       '<spine><itemref idref="c"/></spine></package>')
container = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')
sheets = {"none": "",
          "chain-of-a-million-compounds": "p " * 1000000 + "{ color: red }",
          "a-million-rules": "p { color: red }\n" * 1000000,
          "a-hundred-thousand-classes": "p" + "".join(".c%d" % i for i in range(100000)) + " { color: red }",
          "200-MiB": "p.x { margin: 1em }\n" * (200 * 1024 * 1024 // 20)}
for name, sheet in sheets.items():
    with zipfile.ZipFile("%s/sheet-%s.epub" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container)
        z.writestr("content.opf", opf)
        z.writestr("c.xhtml", chapter)
        z.writestr("s.css", sheet)
PY

# Sheets whose cost multiplies with the book's documents, sections or
# elements: one allowance of style work and one bound on sheets serve the
# whole book. Each beside the same book without its sheets ("*-plain").
python3 - "$work" "$root/bench/support" <<'PY'
import sys, zipfile
out = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from epubwrite import link, write_epub, xhtml

def epub(name, documents, sheets):
    write_epub("%s/%s.epub" % (out, name),
               [("d%d.xhtml" % i, document) for i, document in enumerate(documents)],
               files=sheets, title="Styled")

# 30 000 rules that every paragraph of a section matches.
rules = "".join("section p, body p.c%d { text-indent: %dpx; color: #%06x }\n" % (i, i % 50, i)
                for i in range(30000))

# ... over 20 000 short FictionBook sections, zipped.
for name, sheet in (("fb2-30000-rules-20000-sections", rules), ("fb2-20000-sections-plain", "")):
    sections = "".join('<section><title><p>Section %d</p></title><p>Text of section %d.</p>'
                       '</section>' % (i, i) for i in range(20000))
    fb2 = ('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
           'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0">'
           + ('<stylesheet type="text/css">' + sheet + '</stylesheet>' if sheet else '')
           + '<description><title-info><book-title>Sections</book-title></title-info>'
           '</description><body>' + sections + '</body></FictionBook>\n')
    with zipfile.ZipFile("%s/%s.fb2.zip" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("book.fb2", fb2)

# ... linked from 2 000 one-paragraph EPUB documents.
for name, head in (("epub-30000-rules-2000-documents", link("s.css")),
                   ("epub-2000-documents-plain", "")):
    epub(name, [xhtml(head, "<p>Paragraph of document %d, with words.</p>" % i)
                for i in range(2000)], {"s.css": rules} if head else {})

# One value of a million tokens over 800 paragraphs.
paragraphs = "".join("<p>Paragraph %d of the book, with words enough to wrap.</p>" % i
                     for i in range(800))
epub("epub-million-token-value", [xhtml(link("s.css"), paragraphs)],
     {"s.css": "p { margin: " + "1em " * 1000000 + "}"})
epub("epub-800-paragraphs-plain", [xhtml("", paragraphs)], {})

# 40 sheets just under 4 MiB, each linked by 40 chapters, and 40 chapters
# each with a <style> of that size of its own.
def sheet(seed, limit=4 * 1024 * 1024 - 4096):
    parts, size, i = [], 0, 0
    while True:
        rule = ".a%dx%d p.b%d { color: #%06x; margin: %dpx }\n" % (
            seed, i, i % 977, i * 37 % 0xffffff, i % 9)
        if size + len(rule) > limit:
            return "".join(parts)
        parts.append(rule)
        size += len(rule)
        i += 1

chapter = "".join('<p class="x">Paragraph %d of the chapter, with words enough to wrap.</p>' % i
                  for i in range(50))
links = "".join(link("s%d.css" % i) for i in range(40))
epub("epub-40-linked-sheets-near-4MiB", [xhtml(links, chapter)] * 40,
     {"s%d.css" % i: sheet(i) for i in range(40)})
epub("epub-40-chapters-with-4MiB-styles",
     [xhtml("<style>" + sheet(i) + "</style>", chapter) for i in range(40)], {})
epub("epub-40-chapters-plain", [xhtml("", chapter)] * 40, {})

# Inline runs, attributes and classes past what real books hold: a word and
# a kept space each a run, 1 000 documents of them; 490 000 spans of eight
# attributes and one element of 100 000; a class attribute of a million
# characters on 120 elements; and a sheet of 10 000 rules that every element
# tries, over 58 million characters in 600 documents, beside the same book
# without it ("-plain"), which it may at most double.
epub("inline-20000-spaced-runs-1000-documents",
     [xhtml("", "<p>" + "<b>a</b> " * 20000 + "</p>")] * 1000, {})
epub("inline-5000-spaced-runs-1000-documents",
     [xhtml("", "<p>" + "<b>a</b> " * 5000 + "</p>")] * 1000, {})
epub("inline-2500-unspaced-pairs-1000-documents",
     [xhtml("", "<p>" + "<b>a</b><i>b</i>" * 2500 + "</p>")] * 1000, {})
attributes = " ".join('%s="1"' % k for k in "abcdefgh")
epub("attributes-8-on-490000-spans",
     [xhtml("", "<p>" + ('<span %s>w</span>' % attributes) * 490000 + "</p>")], {})
epub("attributes-100000-on-one-element",
     [xhtml("", "<p " + " ".join('a%d="%d"' % (k, k) for k in range(100000)) + ">x</p>")], {})
classes = " ".join("c%05d" % k for k in range(125000))[:1000000]
epub("class-of-a-million-characters-120-elements",
     [xhtml(link("s.css"), '<p class="%s">Paragraph %d.</p>' % (classes, i)) for i in range(120)],
     {"s.css": "".join(".c%05d { color: red }\n" % k for k in range(0, 125000, 50))})
costly = "".join("div div div div div div div div span.k%d, div div div div div div div div * "
                 "{ color: red }\n" % k for k in range(10000))
paragraph = ("<p>Words of a paragraph with <em>some</em> emphasis"
             + ", and more words to wrap the line" * 10 + ".</p>")
body = "<div>" * 7 + paragraph * 262 + "</div>" * 7
epub("costly-sheet-58M-characters-600-documents", [xhtml(link("s.css"), body)] * 600,
     {"s.css": costly})
epub("costly-sheet-58M-characters-600-documents-plain", [xhtml("", body)] * 600, {})

# Nesting and elements past the markup limits behind a prefix no namespace
# declares: 50 000 and 200 000 levels in an EPUB of 2 and 5 KB and in a
# FictionBook, plain and zipped, and 3.8 million inline elements behind an
# empty internal subset in an EPUB of 45 KB.
for levels in (50000, 200000):
    epub("epub-undeclared-prefix-%d-levels" % levels,
         [xhtml("", '<p q:a="1">start</p>' + "<span>" * levels + "x" + "</span>" * levels)], {})
    fb2 = ('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
           'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>'
           '<book-title>Prefix</book-title><coverpage><image l:href="#c"/></coverpage>'
           '</title-info></description><body><section><p>'
           + "<emphasis>" * levels + "x" + "</emphasis>" * levels
           + "</p></section></body></FictionBook>\n")
    with open("%s/fb2-undeclared-prefix-%d-levels.fb2" % (out, levels), "w") as f:
        f.write(fb2)
    with zipfile.ZipFile("%s/fb2-undeclared-prefix-%d-levels.fb2.zip" % (out, levels), "w",
                         zipfile.ZIP_DEFLATED) as z:
        z.writestr("book.fb2", fb2)
epub("epub-empty-subset-prefix-3.8M-elements",
     ['<?xml version="1.0"?><!DOCTYPE html [ ]><html xmlns="http://www.w3.org/1999/xhtml"><body>'
      '<p q:a="1">start</p><p>' + "<i>x</i>" * 3800000 + "</p></body></html>"], {})
PY

# The container and the package each holding one huge attribute or comment:
# 200 MiB that deflate to some hundred kilobytes.
python3 - "$work" <<'PY'
import sys, zipfile
out = sys.argv[1]
huge = 200 * 1024 * 1024
container = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"%s/>'
             '</rootfiles></container>%s')
opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Package</dc:title>'
       '</metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"%s/>'
       '</manifest><spine><itemref idref="c"/></spine></package>%s')
chapter = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>'
           '<p>One paragraph.</p></body></html>')
attribute = ' x="' + "a" * huge + '"'
comment = "<!--" + "a" * huge + "-->"
cases = {"container-200MiB-attribute": ((attribute, ""), ("", "")),
         "container-200MiB-comment": (("", comment), ("", "")),
         "package-200MiB-attribute": (("", ""), (attribute, "")),
         "package-200MiB-comment": (("", ""), ("", comment))}
for name, (inContainer, inOpf) in cases.items():
    with zipfile.ZipFile("%s/%s.epub" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container % inContainer)
        z.writestr("content.opf", opf % inOpf)
        z.writestr("c.xhtml", chapter)
PY

# One element of 100 000 attributes where the open reads markup before the
# documents: the container, the package, a comic's ComicInfo.xml and a
# FictionBook binary's tag; and 100 000 defaults a document type declares
# for every paragraph.
python3 - "$work" <<'PY'
import sys, zipfile
out = sys.argv[1]
wide = " ".join('a%d="%d"' % (k, k) for k in range(100000))
container = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="content.opf" media-type="application/oebps-package+xml" %s/>'
             '</rootfiles></container>')
opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
       '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title %s>Wide</dc:title>'
       '</metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
       '</manifest><spine><itemref idref="c"/></spine></package>')
chapter = ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>'
           '<p>One paragraph.</p></body></html>')
for name, (inContainer, inOpf) in {"container-100000-attributes": (wide, ""),
                                   "package-100000-attributes": ("", wide)}.items():
    with zipfile.ZipFile("%s/%s.epub" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container % inContainer)
        z.writestr("content.opf", opf % inOpf)
        z.writestr("c.xhtml", chapter)
defaults = "<!ATTLIST p " + " ".join('d%d CDATA "x"' % k for k in range(100000)) + ">"
with zipfile.ZipFile(out + "/document-100000-attribute-defaults.epub", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("mimetype", "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", container % "")
    z.writestr("content.opf", opf % "")
    z.writestr("c.xhtml", chapter.replace("<html", "<!DOCTYPE html [ %s ]><html" % defaults, 1))
gif = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00"
       b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
with zipfile.ZipFile(out + "/comicinfo-100000-attributes.cbz", "w") as z:
    z.writestr("ComicInfo.xml", '<?xml version="1.0"?><ComicInfo><Title %s>T</Title></ComicInfo>'
               % wide)
    z.writestr("01.gif", gif)
with open(out + "/fb2-binary-100000-attributes.fb2", "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
            'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>'
            '<book-title>Wide</book-title></title-info></description><body><section>'
            '<p>x</p></section></body><binary id="b" content-type="image/gif" %s>R0lGODlh'
            '</binary></FictionBook>\n' % wide)
PY

# 2 000 fonts of 1 MiB named by @font-face rules: copies of a real font,
# padded, each with a byte of its own. The zip is written by hand so that
# the copies share one deflated font.
python3 - "$work" <<'PY'
import glob, struct, sys, zlib
out = sys.argv[1]
fonts = (glob.glob("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
         + sorted(glob.glob("/usr/share/fonts/**/*.ttf", recursive=True)))
font = open(fonts[0], "rb").read()[: 1024 * 1024 - 4] if fonts else b""
if font:
    size = 1024 * 1024
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    head = packer.compress(font) + packer.flush(zlib.Z_FULL_FLUSH)
    headCrc = zlib.crc32(font)
    padding = b"\0" * (size - len(font) - 4)
    entries = []
    with open(out + "/epub-2000-fonts-1MiB.epub", "wb") as f:
        def add(name, data, deflated=None, crc=None, usize=None):
            if deflated is None:
                packer = zlib.compressobj(6, zlib.DEFLATED, -15)
                deflated = packer.compress(data) + packer.flush()
                crc, usize = zlib.crc32(data), len(data)
            name = name.encode()
            entries.append((name, crc, len(deflated), usize, f.tell()))
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc,
                                len(deflated), usize, len(name), 0) + name + deflated)
        sheet = "".join("@font-face { font-family: F%d; src: url(f%d.ttf) }\n" % (i, i)
                        for i in range(2000))
        add("META-INF/container.xml",
            b'<?xml version="1.0"?><container version="1.0" '
            b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
            b'<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
            b'</rootfiles></container>')
        add("content.opf",
            b'<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0">'
            b'<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Fonts</dc:title>'
            b'</metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
            b'</manifest><spine><itemref idref="c"/></spine></package>')
        add("c.xhtml", b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
            b'<link rel="stylesheet" href="s.css"/></head><body><p style="font-family: F1">'
            b'One paragraph.</p></body></html>')
        add("s.css", sheet.encode())
        for i in range(2000):
            tail = padding + struct.pack("<I", i)
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            add("f%d.ttf" % i, None, head + packer.compress(tail) + packer.flush(),
                zlib.crc32(tail, headCrc), size)
        start = f.tell()
        for name, crc, csize, usize, offset in entries:
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc,
                                csize, usize, len(name), 0, 0, 0, 0, 0, offset) + name)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                            f.tell() - start, start, 0))
PY

# A FictionBook of 200 000 tiny binaries, each a picture of its own.
python3 - "$work" <<'PY'
import base64, sys
out = sys.argv[1]
with open(out + "/fb2-200000-binaries.fb2", "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
            'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
            'xmlns:l="http://www.w3.org/1999/xlink"><description><title-info>'
            '<book-title>Binaries</book-title></title-info></description><body><section>'
            '<p>One paragraph.</p><image l:href="#b1"/></section></body>\n')
    picture = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
    for i in range(200000):
        f.write('<binary id="b%d" content-type="image/gif">%s</binary>\n'
                % (i, base64.b64encode(picture + i.to_bytes(4, "little")).decode()))
    f.write("</FictionBook>\n")
PY

# Inline elements up to the element limit, a line each: the white space
# between them, kept for the spaces it makes, counts against the limit too.
python3 - "$work" <<'PY'
import sys
with open(sys.argv[1] + "/fb2-499000-elements-spaced.fb2", "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
            'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description><title-info>'
            '<book-title>Spaced</book-title></title-info></description><body><section><p>'
            + "<emphasis>x</emphasis>\n " * 499000 + "</p></section></body></FictionBook>\n")
PY

# Shapes kept in scripts of their own under bench/hostile, one per kind of
# bound; each writes its books into the folder it is given.
for maker in "$root"/bench/hostile/*.py; do
    [ -e "$maker" ] && python3 "$maker" "$work"
done
touch "$work/made"
fi

{
    find "$work" -name '*.txt' -o -name '*.fb2' -o -name '*.fb2.zip' -o -name '*.epub' -o -name '*.cbz' | sort
    [ -d "$hostile" ] && find "$hostile" -type f ! -name '*.md' | sort
    find "$root/tests/tools/hostile" -type f ! -name '*.md' | sort
    for book in "$@"; do echo "$book"; done
} > "$work/books"

over=0
printf '%-44s %-8s %10s %10s %10s  %-7s %8s %9s\n' book result "total ms" "peak MiB" "heap MiB" \
    budget chunks weight
while IFS= read -r book; do
    line=$(timeout 120 "$bench" open "$book" 2>/dev/null | tail -1) || true
    if [ -z "$line" ]; then
        printf '%-44s %-8s %10s %10s %10s  %s\n' "$(basename "$book")" hang - - - OVER
        over=1
        continue
    fi
    echo "$line" | python3 -c '
import json, os, sys
o = json.loads(sys.stdin.read())
heap = o.get("openHeapPeakKb", -1)
print("%-44s %-8s %10.1f %10.1f %10s  %-7s %8s %9s" % (os.path.basename(o["book"]),
      "opened" if o["ok"] else "refused", o["totalMs"], o["peakKb"] / 1024.0,
      "%.1f" % (heap / 1024.0) if heap >= 0 else "-",
      "within" if o["withinBudget"] else "OVER", o.get("chunks", "-"), o.get("weight", "-")))
sys.exit(0 if o["withinBudget"] else 3)' || over=1
done < "$work/books"
exit $over
