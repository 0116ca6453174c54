#!/bin/sh
# Builds a big heavily styled EPUB from one real manual of the test corpus:
# the manual's pages (each chapter cut at its top-level sections, as a
# DocBook build chunked by section has them, every page keeping the
# chapter's frame and the manual's style sheet) repeated as distinct spine
# documents until the book holds about M million characters of text (60 if
# not given; 13 is the other size the benchmarks use). Nothing is
# committed; the book goes to a temporary folder (or the one given) and its
# path is printed.
#
#   bench/make-manual-book.sh [M] [output-folder]
#
# VELORAN_MANUAL: the manual, relative to the corpus (default
# epub/debmake-doc.en.epub, the corpus's heaviest sheets per character).
set -eu

millions=60
case "${1:-}" in
    ''|*[!0-9.]*) ;;
    *) millions=$1; shift ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${VELORAN_CORPUS_DIR:-$root/../shared/corpus}
manual=$corpus/${VELORAN_MANUAL:-epub/debmake-doc.en.epub}
out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/veloran-manual.XXXXXX")}
mkdir -p "$out"

if [ ! -f "$manual" ]; then
    echo "manual not found at $manual (set VELORAN_CORPUS_DIR)" >&2
    exit 1
fi

python3 - "$manual" "$out" "$millions" <<'PY'
import html, math, os, posixpath, re, sys, zipfile
import xml.etree.ElementTree as ET

manual, out, millions = sys.argv[1], sys.argv[2], float(sys.argv[3])
src = zipfile.ZipFile(manual)

def entry(name):
    return src.read(name).decode("utf-8")

container = entry("META-INF/container.xml")
opf_path = re.search(r'full-path="([^"]+)"', container).group(1)
folder = posixpath.dirname(opf_path)
opf = ET.fromstring(src.read(opf_path))
ns = {"o": "http://www.idpf.org/2007/opf"}
items = {i.get("id"): i for i in opf.find("o:manifest", ns)}
spine = [items[r.get("idref")].get("href") for r in opf.find("o:spine", ns)
         if r.get("idref") in items and r.get("linear") != "no"]

def pages(text):
    """The document cut at the top-level sections of its outer division."""
    open_body = re.search(r"<body[^>]*>", text)
    close_body = text.rfind("</body>")
    if not open_body or close_body < 0:
        return [text]
    head, body, tail = text[:open_body.end()], text[open_body.end():close_body], text[close_body:]
    depth, outer, cuts = 0, None, []
    for m in re.finditer(r"<div\b[^>]*?(/?)>|</div\s*>", body):
        if m.group(0).startswith("</"):
            depth -= 1
            if depth == 1 and cuts and cuts[-1][1] is None:
                cuts[-1][1] = m.end()
            continue
        if m.group(1):
            continue
        depth += 1
        if depth == 1 and outer is None:
            outer = m
        elif depth == 2 and re.search(r'class="section"', m.group(0)):
            cuts.append([m.start(), None])
    cuts = [c for c in cuts if c[1] is not None]
    if outer is None or not cuts:
        return [text]
    frame_open, frame_close = outer.group(0), "</div>"
    got = [head + body[:cuts[0][0]] + frame_close + tail]
    for k, (start, end) in enumerate(cuts):
        rest = body[end:cuts[k + 1][0]] if k + 1 < len(cuts) else body[end:]
        if k + 1 == len(cuts):
            got.append(head + frame_open + body[start:end] + rest + tail)
        else:
            got.append(head + frame_open + body[start:end] + rest + frame_close + tail)
    return got

def text_length(page):
    body = page[page.find("<body"):]
    return len(" ".join(html.unescape(re.sub(r"<[^>]*>", " ", body)).split()))

book = []
for href in spine:
    name = posixpath.normpath(posixpath.join(folder, href))
    for k, page in enumerate(pages(entry(name))):
        book.append((href, k, page))
per_copy = sum(text_length(page) for _, _, page in book)
copies = max(1, math.ceil(millions * 1e6 / per_copy))

stem = os.path.splitext(os.path.basename(manual))[0]
path = os.path.join(out, "%s-x%d.epub" % (stem, copies))
keep = [i for i in src.infolist() if not i.filename.endswith("/")
        and i.filename not in ("mimetype", "META-INF/container.xml", opf_path)
        and posixpath.relpath(i.filename, folder or ".") not in spine]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", container)
    manifest, refs = [], []
    for info in keep:
        z.writestr(info.filename, src.read(info.filename))
        href = posixpath.relpath(info.filename, folder or ".")
        kind = "text/css" if href.endswith(".css") else "application/octet-stream"
        if href.endswith(".png"):
            kind = "image/png"
        manifest.append('<item id="r%d" href="%s" media-type="%s"/>' % (len(manifest), href, kind))
    n = 0
    for copy in range(copies):
        for href, k, page in book:
            base, ext = posixpath.splitext(href)
            name = "%s-%04d-%02d%s" % (base, copy, k, ext)
            z.writestr(posixpath.join(folder, name), page)
            manifest.append('<item id="p%d" href="%s" media-type="application/xhtml+xml"/>'
                            % (n, name))
            refs.append('<itemref idref="p%d"/>' % n)
            n += 1
    z.writestr(opf_path,
               '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" '
               'version="2.0" unique-identifier="id"><metadata '
               'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>%s, %d copies</dc:title>'
               '<dc:identifier id="id">manual-%d</dc:identifier></metadata><manifest>%s</manifest>'
               '<spine>%s</spine></package>'
               % (html.escape(stem), copies, copies, "".join(manifest), "".join(refs)))
print("%d pages a copy, about %d characters; %d copies, %d documents"
      % (len(book), per_copy, copies, n), file=sys.stderr)
print(path)
PY
