"""Token lists: attribute values of millions of short tokens or characters,
in class attributes and elsewhere (ids, style attributes, other long
values), which the walk may split, copy or parse into far more memory than
their bytes. Each document stays under the 32 M-character limit; several
such documents, or one, must stay within the open's memory bound."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from epubwrite import link, write_epub, xhtml  # noqa: E402
from fb2write import write_fb2  # noqa: E402

out = sys.argv[1]
sheet = {"s.css": ".a { color: red } #x { margin: 1em } p.b.c { text-indent: 2em }\n"}
tokens = " ".join(["a"] * 15000000)  # 30 M characters


def chapters(count, body):
    return [("c%d.xhtml" % i, xhtml(link("s.css"), body)) for i in range(count)]


write_epub(out + "/tokens-class-15M-4-chapters.epub",
           chapters(4, '<p class="%s">Paragraph.</p>' % tokens), sheet)
write_epub(out + "/tokens-class-15M-1-chapter.epub",
           chapters(1, '<p class="%s">Paragraph.</p>' % tokens), sheet)
# The same tokens over many elements: 1 500 paragraphs of 10 000 each.
many = "".join('<p class="%s">Paragraph %d.</p>' % (" ".join(["b"] * 10000), i)
               for i in range(1500))
write_epub(out + "/tokens-class-10000-on-1500-paragraphs-4-chapters.epub", chapters(4, many), sheet)
write_epub(out + "/tokens-id-15M-4-chapters.epub",
           chapters(4, '<p id="%s">Paragraph.</p>' % tokens), sheet)
declarations = "color: red; " * 2500000  # 30 M characters
write_epub(out + "/tokens-style-2.5M-declarations-4-chapters.epub",
           chapters(4, '<p style="%s">Paragraph.</p>' % declarations), sheet)
# Declarations in small pieces: two properties in turn past a block's bound,
# and 6 000 paragraphs a chapter each with a style of its own of 200
# declarations, just under that bound: some 30 M characters a chapter.
alternating = "color: red; margin: 1em; " * 1250000
write_epub(out + "/tokens-style-alternating-2.5M-declarations-4-chapters.epub",
           chapters(4, '<p style="%s">Paragraph.</p>' % alternating), sheet)
kinds = ("color: #%06x", "margin-left: %dpx", "text-indent: %dpx", "padding-top: %dpx")
styled = "".join('<p style="%s">Paragraph %d.</p>'
                 % ("; ".join(kinds[k % 4] % (i * 200 + k) for k in range(200)), i)
                 for i in range(6000))
write_epub(out + "/tokens-style-200-declarations-on-6000-paragraphs-4-chapters.epub",
           chapters(4, styled), sheet)
long_value = "a" * 30000000
write_epub(out + "/tokens-title-30M-characters-4-chapters.epub",
           chapters(4, '<p title="%s">Paragraph.</p>' % long_value), sheet)
# Long values on many elements: 250 spans of 120 000 characters each.
spans = "".join('<span title="%s" class="%s">w</span>' % ("t" * 60000, " ".join(["a"] * 30000))
                for _ in range(250))
write_epub(out + "/tokens-250-spans-of-long-values-4-chapters.epub",
           chapters(4, "<p>" + spans + "</p>"), sheet)
# A long image source and a long link target.
write_epub(out + "/tokens-img-src-30M-characters-4-chapters.epub",
           chapters(4, '<p><img src="%s"/></p>' % long_value), sheet)

# FictionBook: a class-like token list in a style sheet's reach, an id, and
# a long image reference, each in one section of four.
fb2_sheet = '<stylesheet type="text/css">p { color: red } .a { margin: 1em }</stylesheet>'
write_fb2(out + "/fb2-tokens-style-name-15M.fb2",
          '<body><section><p><style name="%s">x</style></p></section></body>' % tokens, fb2_sheet)
write_fb2(out + "/fb2-tokens-id-15M.fb2.zip",
          '<body><section id="%s"><p>Text.</p></section></body>' % tokens, fb2_sheet)
write_fb2(out + "/fb2-tokens-image-href-30M.fb2.zip",
          '<body><section><image l:href="#%s"/></section></body>' % long_value, fb2_sheet)
