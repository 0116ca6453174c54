#!/bin/sh
# Zips a folder of HTML pages, as a manual's build leaves them (DocBook's
# chunked pages, Sphinx's build), into an EPUB with every page in the spine,
# so that the open and bench_css --books see the manual's real markup and
# sheets. The pages are taken in name order, the index first; style sheets
# and images beside them come along. Nothing is committed: the book goes to
# the path given.
#
#   bench/make-html-manual-epub.sh FOLDER SUFFIX OUT.epub
#
# SUFFIX picks the pages, e.g. ".ja.html" for a manual built per language,
# ".html" for all.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 FOLDER SUFFIX OUT.epub" >&2; exit 2; }
python3 - "$1" "$2" "$3" <<'PY'
import os, re, sys, zipfile
folder, suffix, out = sys.argv[1:4]
pages, assets = [], []
for base, dirs, files in os.walk(folder):
    dirs[:] = [d for d in dirs if d not in ("_sources", "_modules", "_downloads")]
    for name in files:
        path = os.path.relpath(os.path.join(base, name), folder)
        if name.endswith(suffix) and name not in ("search" + suffix, "genindex" + suffix):
            pages.append(path)
        elif re.search(r"\.(css|png|jpe?g|gif|svg)$", name):
            assets.append(path)
pages.sort(key=lambda p: (not os.path.basename(p).startswith("index"), p))
kinds = {"css": "text/css", "png": "image/png", "jpg": "image/jpeg", "jpeg": "image/jpeg",
         "gif": "image/gif", "svg": "image/svg+xml"}
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml",
               '<?xml version="1.0"?><container version="1.0" '
               'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
               '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
               '</rootfiles></container>')
    manifest, spine = [], []
    for i, page in enumerate(pages):
        z.write(os.path.join(folder, page), page)
        manifest.append('<item id="p%d" href="%s" media-type="application/xhtml+xml"/>' % (i, page))
        spine.append('<itemref idref="p%d"/>' % i)
    for i, asset in enumerate(assets):
        z.write(os.path.join(folder, asset), asset)
        kind = kinds[asset.rsplit(".", 1)[1].lower()]
        manifest.append('<item id="a%d" href="%s" media-type="%s"/>' % (i, asset, kind))
    z.writestr("content.opf",
               '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" '
               'version="2.0" unique-identifier="id"><metadata '
               'xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>%s</dc:title>'
               '<dc:identifier id="id">%s</dc:identifier></metadata><manifest>%s</manifest>'
               '<spine>%s</spine></package>'
               % (os.path.basename(out), os.path.basename(out), "".join(manifest), "".join(spine)))
print("%d pages, %d assets: %s" % (len(pages), len(assets), out), file=sys.stderr)
PY
