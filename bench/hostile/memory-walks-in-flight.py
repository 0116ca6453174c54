"""Walks in flight: documents whose markup tree and chunks cost a hundred
times their bytes or more, several of them in one book, so that walking them
side by side holds several such trees at once. Each document stays within
every per-document limit; the open's memory bound has to hold them."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from epubwrite import write_epub, xhtml  # noqa: E402
from fb2write import write_fb2  # noqa: E402

out = sys.argv[1]


def chapters(count, body):
    return [("c%d.xhtml" % i, xhtml("", body)) for i in range(count)]


# A word and a kept space each a run: 499 000 of them a chapter.
spaced = "<p>" + "<b>x</b> " * 499000 + "</p>"
write_epub(out + "/inflight-4-chapters-499000-spaced-runs.epub", chapters(4, spaced))
write_epub(out + "/inflight-12-chapters-499000-spaced-runs.epub", chapters(12, spaced))
# Runs without a space between them, one paragraph each, and paragraphs of
# one run: the tree costs the same, the chunks differ.
unspaced = "<p>" + "<i>x</i>" * 499000 + "</p>"
write_epub(out + "/inflight-8-chapters-499000-unspaced-runs.epub", chapters(8, unspaced))
paragraphs = "<p>x</p>" * 499000
write_epub(out + "/inflight-8-chapters-499000-paragraphs.epub", chapters(8, paragraphs))
# Empty elements: a tree and no text at all.
empty = "<p>" + "<span/>" * 499000 + "</p>"
write_epub(out + "/inflight-8-chapters-499000-empty-spans.epub", chapters(8, empty))
# One chapter listed once, the rest a hundred small ones: the large one may
# not start beside the others and then push the small ones past the bound.
small = [("s%d.xhtml" % i, xhtml("", "<p>A short chapter %d, with a few words.</p>" % i))
         for i in range(100)]
write_epub(out + "/inflight-3-large-among-100-small.epub",
           small[:40] + chapters(3, spaced) + small[40:])

# The same in FictionBook: four sections of 124 000 spaced runs each, one
# document of 499 000 elements, and the same over four bodies.
section = "<section><p>" + "<emphasis>x</emphasis> " * 124000 + "</p></section>"
write_fb2(out + "/fb2-inflight-4-sections-124000-spaced-runs.fb2", "<body>" + section * 4 + "</body>")
write_fb2(out + "/fb2-inflight-4-bodies-124000-spaced-runs.fb2.zip",
          ("<body>" + section + "</body>") * 4, zipped=True)
