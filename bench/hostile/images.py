"""Pictures made to cost an image reader far more than their size: SVG roots
of many attributes, SVG trees deep, wide or multiplied by uses and style
rules, JPEGs whose frame comes after huge metadata or that hold a hundred
thousand scans, GIFs whose codes draw a billion pixels, PNGs claiming huge
sizes, carrying huge private chunks or inflating far past their rows. Each
as a comic's page (its size is read by the open), as an EPUB's picture and
as an EPUB's cover. The pictures' decodes are bounded too (ImageDecode).

    python3 bench/hostile/images.py OUT_DIR
"""

import base64
import os
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from epubwrite import write_epub, xhtml  # noqa: E402

out = sys.argv[1]

# An 8 by 8 grey JPEG.
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEAYABgAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4"
    "UG1RV19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
    "Y2NjY2NjY2NjY2NjY2NjY2P/wAARCAAIAAgDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL"
    "/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJico"
    "KSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKz"
    "tLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAEC"
    "AwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYk"
    "NOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJma"
    "oqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDQ"
    "ooopgf/Z")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, private=0):
    """A grey PNG whose header claims width by height; its pixels are one row
    of a tiny picture. private: bytes of a private chunk before the pixels."""
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
    extra = chunk(b"prVt", b"\0" * private) if private else b""
    return (b"\x89PNG\r\n\x1a\n" + header + extra
            + chunk(b"IDAT", zlib.compress(b"\0" + b"\x80" * min(width, 64))) + chunk(b"IEND", b""))


def png_inflating_past_its_rows(width, height, surplus):
    """A grey PNG whose data inflates to its rows and `surplus` zero bytes
    after them, deflated a thousand to one: libpng inflates all of it."""
    deflate = zlib.compressobj(9)
    data = deflate.compress(b"\0" * (width + 1) * height)
    block = b"\0" * (1 << 24)
    for _ in range(surplus >> 24):
        data += deflate.compress(block)
    data += deflate.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def jpeg_after_metadata(total):
    """The JPEG with `total` bytes of application segments before its frame."""
    segment = b"\xff\xe1" + struct.pack(">H", 65535) + b"m" * 65533
    count = total // len(segment)
    return JPEG[:2] + segment * count + JPEG[2:]


def jpeg_of_empty_scans(width, height, scans):
    """A grey progressive JPEG of `scans` scans that hold no coded data:
    libjpeg goes over every block of the picture for each."""
    def segment(marker, payload):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload
    frame = segment(0xc2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    table = segment(0xc4, b"\x00\x01" + b"\x00" * 16)
    scan = segment(0xda, b"\x01\x01\x00\x00\x00\x00")
    return (b"\xff\xd8" + segment(0xdb, b"\x00" + b"\x01" * 64) + frame + table + scan * scans
            + b"\xff\xd9")


def gif_of_long_runs(width, height, cycles):
    """A GIF whose codes draw runs of 1 to 4 090 pixels, the table cleared
    and filled again `cycles` times: 8 million pixels a cycle, whatever the
    picture's size, each drawn by Qt's reader."""
    codes = []
    for _ in range(cycles):
        codes += [4, 0] + list(range(6, 4096))
    codes.append(5)
    data, bits, pending, size, following, first = bytearray(), 0, 0, 3, 6, True
    for code in codes:
        bits |= code << pending
        pending += size
        while pending >= 8:
            data.append(bits & 0xff)
            bits >>= 8
            pending -= 8
        if code == 4:
            size, following, first = 3, 6, True
        elif first:
            first = False
        elif following < 4096:
            following += 1
            if following == 1 << size and size < 12:
                size += 1
    if pending:
        data.append(bits & 0xff)
    blocks = b"".join(bytes([len(data[k:k + 255])]) + data[k:k + 255] for k in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + bytes.fromhex("ff000000ff000000ffffffff")
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02" + blocks + b"\x00;")


def svg(attributes, body):
    return ('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
            'xmlns:xlink="http://www.w3.org/1999/xlink"%s>%s</svg>\n' % (attributes, body))


def nested_uses(levels, fanout=10):
    body = '<defs><g id="g0"><rect width="200" height="100"/></g>'
    for level in range(1, levels + 1):
        body += '<g id="g%d">%s</g>' % (level, ('<use xlink:href="#g%d"/>' % (level - 1)) * fanout)
    return svg("", body + '</defs><use xlink:href="#g%d"/>' % levels)


sized = ' width="1200" height="1800"'
pictures = {
    # Qt's XML reader checks each attribute against those before it.
    "svg-root-300000-attributes": ("svg", svg(sized + "".join(' a%d="1"' % k for k in range(300000)), "")),
    "svg-root-defaults-100000": ("svg", '<!DOCTYPE svg [<!ATTLIST svg %s>]>' % " ".join(
        "d%d CDATA 'x'" % k for k in range(100000)) + svg(sized, "")),
    # Sized by what they draw, so sized only by reading them whole.
    "svg-100000-levels": ("svg", svg("", "<g>" * 100000 + '<rect width="5" height="5"/>' + "</g>" * 100000)),
    "svg-500-levels": ("svg", svg("", "<g>" * 500 + '<rect width="5" height="5"/>' + "</g>" * 500)),
    "svg-600000-elements": ("svg", svg("", '<rect width="1200" height="1800"/>' * 600000)),
    "svg-95000-rects": ("svg", svg("", '<rect x="1" width="9" height="9"/>' * 95000)),
    "svg-190000-whole-rects": ("svg", svg("", '<rect width="1200" height="1800" opacity="0.5"/>' * 190000)),
    "svg-uses-of-uses-10-to-the-9": ("svg", nested_uses(9)),
    "svg-uses-of-uses-sized": ("svg", nested_uses(9).replace("<svg ", "<svg" + sized + " ", 1)),
    "svg-50000-rules-50000-elements": ("svg", svg("", "<style>" + "".join(
        ".c%d { fill: red }\n" % k for k in range(50000)) + "</style>"
        + '<rect width="2" height="2"/>' * 50000)),
    "svg-embedding-a-costly-svg": ("svg", svg(sized, '<image width="10" height="10" xlink:href="data:image/svg+xml;base64,%s"/>' % base64.b64encode(svg(sized, "".join(' a%d="1"' % k for k in range(300000)).join(["<g", "/>"])).encode()).decode())),
    # A frame header after 64 MB of metadata, past the bound of a header read.
    "jpeg-64MB-of-metadata": ("jpg", jpeg_after_metadata(64 * 1024 * 1024)),
    # A megabyte of scans over 16 million pixels: minutes of decoding.
    "jpeg-100000-empty-scans": ("jpg", jpeg_of_empty_scans(4000, 4000, 100000)),
    # Codes that draw a billion pixels into a hundred by a hundred.
    "gif-codes-drawing-a-billion-pixels": ("gif", gif_of_long_runs(100, 100, 130)),
    "png-100000-by-100000": ("png", png(100000, 100000)),
    "png-1000000-by-1000": ("png", png(1000000, 1000)),
    "png-64MB-private-chunk": ("png", png(600, 800, 64 * 1024 * 1024)),
    # A megabyte that inflates to a gigabyte past its rows.
    "png-a-gigabyte-past-its-rows": ("png", png_inflating_past_its_rows(100, 100, 1 << 30)),
}

for name, (suffix, data) in pictures.items():
    data = data.encode() if isinstance(data, str) else data
    # A comic of one good page and the costly one, named as a page.
    with zipfile.ZipFile("%s/comic-%s.cbz" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("01.jpg", JPEG)
        z.writestr("02.jpg", data)
    picture = "p." + suffix
    write_epub("%s/epub-picture-%s.epub" % (out, name),
               [("c.xhtml", xhtml("", '<p>Before.</p><p><img src="%s"/></p><p>After.</p>' % picture))],
               files={picture: data})
    write_epub("%s/epub-cover-%s.epub" % (out, name),
               [("c.xhtml", xhtml("", "<p>One paragraph.</p>"))], files={picture: data}, cover=picture)

# Many costly pages in one comic: the open sizes them within one allowance.
with zipfile.ZipFile(out + "/comic-40-pages-of-95000-drawn-rects.cbz", "w", zipfile.ZIP_DEFLATED) as z:
    drawing = pictures["svg-95000-rects"][1].encode()
    for page in range(40):
        z.writestr("%02d.jpg" % page, drawing)
with zipfile.ZipFile(out + "/comic-12-pages-after-30MB-of-metadata.cbz", "w", zipfile.ZIP_DEFLATED,
                     compresslevel=1) as z:
    metadata = jpeg_after_metadata(30 * 1024 * 1024)
    for page in range(12):
        z.writestr("%02d.jpg" % page, metadata)

# Pictures each just under every bound of one picture, many of them, so that
# only what the open allows all its pictures together holds: SVG roots of
# 255 attributes (one under the bound of an element's) filling nearly 8 MiB,
# and trees 255 levels deep (one under theirs) of 99 000 drawn elements,
# 400 of them as a comic's pages and as an EPUB's pictures.
value = "v" * (8 * 1024 * 1024 // 256 - 16)
root_under = svg(sized + "".join(' a%d="%s"' % (k, value) for k in range(253)), "").encode()
tree_under = svg(sized, "<g>" * 255 + '<rect width="5" height="5"/>' * 99000 + "</g>" * 255).encode()
for name, drawing in (("svg-roots-255-attributes-near-8MiB", root_under),
                      ("svg-trees-255-levels-99000-elements", tree_under)):
    with zipfile.ZipFile("%s/comic-400-pages-%s.cbz" % (out, name), "w", zipfile.ZIP_DEFLATED) as z:
        for page in range(400):
            z.writestr("%03d.jpg" % page, drawing)
    write_epub("%s/epub-400-pictures-%s.epub" % (out, name),
               [("c%d.xhtml" % i, xhtml("", "".join('<p><img src="p%d.svg"/></p>' % k
                                                    for k in range(i * 40, i * 40 + 40))))
                for i in range(10)],
               files={"p%d.svg" % k: drawing for k in range(400)})
