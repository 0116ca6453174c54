/*
 * Builds an EPUB around a costly row spec as a Deflated zip. It holds a long chapter of ordinary
 * text, the chapter made from the spec, and a short one. The spec's extra files are listed in the
 * manifest, while the spine holds only the three chapters.
 */
#pragma once

// A costly row (CostlyRows.h) written into an EPUB book, for the program's
// test and bench_hold.

#include "CostlyRows.h"
#include "ZipFixture.h"

#include <QByteArray>
#include <QString>

namespace CostlyRows {

namespace detail {

inline QByteArray document(const QString &body)
{
    // Wraps a body in a minimal XHTML document with a fixed title, as UTF-8.
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html "
            "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>"
        + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

inline QString ordinaryParagraphs(int count)
{
    // The word index (p*7 + w*3) % 15 shifts from paragraph to paragraph. For example, word 0 is
    // "the" in paragraph 0 and "water" in paragraph 1. Each paragraph has 90 words.
    static const char *const kWords[] = {"the", "whale", "sea", "of", "and", "ship", "captain",
        "water", "upon", "little", "great", "before", "there", "which", "from"};
    QString html;
    for (int p = 0; p < count; ++p) {
        html += QStringLiteral("<p>");
        for (int w = 0; w < 90; ++w)
            html += QLatin1String(kWords[(p * 7 + w * 3) % 15]) + QLatin1Char(' ');
        html += QStringLiteral("</p>");
    }
    return html;
}

} // namespace detail

// An EPUB of a chapter of ordinary text a screen or two long, the row, and
// a short last chapter, titled `title`.
inline bool writeEpub(const QString &path, const Spec &spec, const QString &title)
{
    using detail::document;
    using detail::ordinaryParagraphs;
    // "mimetype" is the first entry, as the EPUB container layout expects.
    QList<QPair<QString, QByteArray>> entries {{QStringLiteral("mimetype"), "application/epub+zip"},
        {QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"OEBPS/content.opf\" "
            "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {QStringLiteral("OEBPS/intro.xhtml"), document(ordinaryParagraphs(14))},
        {QStringLiteral("OEBPS/costly.xhtml"), document(toXhtml(spec))},
        {QStringLiteral("OEBPS/outro.xhtml"), document(ordinaryParagraphs(3))}};
    QString manifest;
    // Each extra file of the spec goes under OEBPS/ and gets a manifest item.
    for (const auto &[entry, bytes] : spec.entries) {
        entries.append({QStringLiteral("OEBPS/") + entry, bytes});
        manifest += QStringLiteral("<item id=\"i%1\" href=\"%2\" media-type=\"%3\"/>")
                        .arg(manifest.size())
                        .arg(entry,
                            entry.endsWith(QLatin1String(".svg")) ? QStringLiteral("image/svg+xml")
                                                                  : QStringLiteral("image/png"));
    }
    // The package file is added last, after all items are known. The title serves as both dc:title
    // and the identifier.
    entries.append({QStringLiteral("OEBPS/content.opf"),
        QStringLiteral(
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
            "version=\"3.0\" unique-identifier=\"id\"><metadata "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title>"
            "<dc:identifier id=\"id\">%1</dc:identifier></metadata><manifest>"
            "<item id=\"a\" href=\"intro.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"b\" href=\"costly.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"c\" href=\"outro.xhtml\" media-type=\"application/xhtml+xml\"/>%2"
            "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/>"
            "<itemref idref=\"c\"/></spine></package>")
            .arg(title, manifest)
            .toUtf8()});
    // Returns whether the zip was written.
    return ZipFixture::write(path, entries, ZipFixture::Method::Deflated);
}

} // namespace CostlyRows
