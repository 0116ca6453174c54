"""Many documents, each just under every per-document limit (elements,
attributes, other nodes, characters), so that no single one is refused and
only the open's memory bound can end the book."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from epubwrite import write_epub, xhtml  # noqa: E402
from fb2write import write_fb2  # noqa: E402

out = sys.argv[1]


def chapters(count, body):
    return [("c%d.xhtml" % i, xhtml("", body)) for i in range(count)]


# 49 000 spans of eight attributes (392 000 attributes) a document, ten of them.
attributes = " ".join('%s="1"' % k for k in "abcdefgh")
write_epub(out + "/limits-10-documents-49000-spans-8-attributes.epub",
           chapters(10, "<p>" + ('<span %s>w</span>' % attributes) * 49000 + "</p>"))
# 62 000 spans of eight: 496 000 attributes, just under their limit.
write_epub(out + "/limits-10-documents-62000-spans-8-attributes.epub",
           chapters(10, "<p>" + ('<span %s>w</span>' % attributes) * 62000 + "</p>"))
# Just under the elements and the other nodes at once: 249 000 runs and
# 249 000 comments between them.
write_epub(out + "/limits-10-documents-runs-and-comments.epub",
           chapters(10, "<p>" + "<b>x</b><!--c-->" * 249000 + "</p>"))
# Just under the characters: 31 M of text in paragraphs of 1 000 words.
words = "word " * 1000
write_epub(out + "/limits-10-documents-31M-characters.epub",
           chapters(10, ("<p>" + words + "</p>") * 6200))
# Elements, attributes and text together: 160 000 spans of three attributes
# and 40 characters each.
mixed = "<p>" + ('<span a="1" b="2" c="3">%s</span> ' % ("z" * 40)) * 160000 + "</p>"
write_epub(out + "/limits-10-documents-mixed.epub", chapters(10, mixed))

# FictionBook: one document just under the elements, attributes and other
# nodes, in sections of their own.
section = ("<section><p>" + '<emphasis a="1" b="2" c="3" d="4">x</emphasis><!--c-->' * 12400
           + "</p></section>")
write_fb2(out + "/fb2-limits-10-sections-elements-attributes-comments.fb2.zip",
          "<body>" + section * 10 + "</body>")
