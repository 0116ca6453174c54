"""Writes the EPUB books the bench scripts make, in one way.

    import sys; sys.path.insert(0, "<project>/bench/support")
    from epubwrite import write_epub, xhtml
    write_epub(path, [("c.xhtml", xhtml("", "<p>Text</p>"))], files={"s.css": "p {}"})

Every entry but the mimetype is deflated unless it is named in `stored`.
"""

import os
import zipfile

CONTAINER = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="%s" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')

MEDIA_TYPES = {"xhtml": "application/xhtml+xml", "html": "application/xhtml+xml",
               "htm": "application/xhtml+xml",
               "css": "text/css", "png": "image/png", "jpg": "image/jpeg", "jpeg": "image/jpeg",
               "gif": "image/gif", "svg": "image/svg+xml", "webp": "image/webp",
               "ttf": "font/ttf", "otf": "font/otf"}


def xhtml(head, body):
    """One XHTML document with `head` and `body` as markup."""
    return ('<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>' + head
            + '</head><body>' + body + '</body></html>')


def link(href):
    """A link to a style sheet, for a document's head."""
    return '<link rel="stylesheet" href="%s"/>' % href


def media_type(name):
    return MEDIA_TYPES.get(name.rsplit(".", 1)[-1].lower(), "application/octet-stream")


def write_epub(path, documents, files=None, spine=None, title=None, folder="", cover=None,
               stored=(), metadata="", creator=None, identifier=None):
    """Writes an EPUB at `path`.

    documents: (name, text) pairs, in manifest order; spine: indices into them
    (default: each once, in order). files: name -> text or bytes of the other
    entries (sheets, pictures, fonts), each in the manifest. Names are relative
    to `folder`, where the package lies. cover: the name of an entry in files
    that the package names as its cover. title and identifier default to the
    file's name; creator, when given, names the author. metadata: more markup
    for the package's metadata element.
    """
    files = files or {}
    prefix = folder + "/" if folder and not folder.endswith("/") else folder
    title = os.path.basename(path) if title is None else title
    identifier = os.path.basename(path) if identifier is None else identifier
    creator = "" if creator is None else "<dc:creator>%s</dc:creator>" % creator
    if spine is None:
        spine = range(len(documents))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER % (prefix + "content.opf"))
        items = []
        for i, (name, text) in enumerate(documents):
            z.writestr(prefix + name, text)
            items.append('<item id="d%d" href="%s" media-type="%s"/>' % (i, name, media_type(name)))
        for i, (name, data) in enumerate(files.items()):
            z.writestr(prefix + name, data,
                       zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED)
            items.append('<item id="%s" href="%s" media-type="%s"/>'
                         % ("cover" if name == cover else "f%d" % i, name, media_type(name)))
        z.writestr(prefix + "content.opf",
                   '<?xml version="1.0" encoding="utf-8"?><package '
                   'xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">'
                   '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   '<dc:title>%s</dc:title>%s<dc:identifier id="id">%s</dc:identifier>%s%s'
                   '</metadata><manifest>%s</manifest><spine>%s</spine></package>'
                   % (title, creator, identifier,
                      '<meta name="cover" content="cover"/>' if cover else "", metadata,
                      "".join(items), "".join('<itemref idref="d%d"/>' % i for i in spine)))
