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
python3 - "$1" "$2" "$3" "$(cd "$(dirname "$0")" && pwd)/support" <<'PY'
import os, re, sys
folder, suffix, out = sys.argv[1:4]
sys.path.insert(0, sys.argv[4])
from epubwrite import write_epub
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

def read(path):
    with open(os.path.join(folder, path), "rb") as f:
        return f.read()

write_epub(out, [(page, read(page)) for page in pages],
           files={asset: read(asset) for asset in assets})
print("%d pages, %d assets: %s" % (len(pages), len(assets), out), file=sys.stderr)
PY
