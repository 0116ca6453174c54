// The markup walk, as the EPUB reader drives it: the input is a style sheet,
// a NUL byte, then an XHTML document (without a NUL: the document alone).
// The same markup is walked with the FictionBook rules and as raw text.

#include "CssParser.h"
#include "FuzzSupport.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "XmlLimits.h"

#include <QDomDocument>

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype split = input.indexOf('\0');
    const Css::StyleSheet sheet
        = Css::StyleSheet::parse(split < 0 ? QString() : QString::fromUtf8(input.first(split)));
    const QString markup = QString::fromUtf8(split < 0 ? input : input.sliced(split + 1));
    const ParseParams params;

    (void)HtmlBlockParser::parseChunks(markup, QStringLiteral("raw"), 512, params);

    const QString xml = HtmlEntities::toXmlSafe(markup);
    if (XmlLimits::check(xml) != XmlLimits::Verdict::Fits)
        return 0;
    QDomDocument document;
    if (!document.setContent(xml))
        return 0;
    const QDomElement root = document.documentElement();
    (void)HtmlBlockParser::parseChunks(root, QStringLiteral("ch.xhtml"), 512, params, &sheet,
        QStringLiteral("epub"), QStringLiteral("/b.epub"), QStringLiteral("text/"), 1);
    (void)HtmlBlockParser::parseChunks(root, QStringLiteral("s"), 512, params, &sheet,
        QStringLiteral("fb2"), QStringLiteral("/b.fb2"), QString(), 3);
    return 0;
}
