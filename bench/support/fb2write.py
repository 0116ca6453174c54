"""Writes the FictionBook books the bench scripts make, in one way.

    import sys; sys.path.insert(0, "<project>/bench/support")
    from fb2write import write_fb2
    write_fb2(path, "<body><section><p>Text</p></section></body>")

A path ending in .zip is written as a zipped FictionBook.
"""

import os
import zipfile


def fb2(bodies, title="Book", head=""):
    """One FictionBook document: `head` (style sheets) before the
    description, then `bodies` as markup."""
    return ('<?xml version="1.0" encoding="utf-8"?>\n<FictionBook '
            'xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" '
            'xmlns:l="http://www.w3.org/1999/xlink">' + head
            + '<description><title-info><book-title>%s</book-title></title-info></description>'
            % title + bodies + "</FictionBook>\n")


def write_fb2(path, bodies, head="", zipped=None):
    """Writes the document of `bodies` at `path`, zipped when the path ends
    in .zip (or `zipped` says so)."""
    text = fb2(bodies, os.path.basename(path), head)
    if zipped is None:
        zipped = path.endswith(".zip")
    if not zipped:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("book.fb2", text)
