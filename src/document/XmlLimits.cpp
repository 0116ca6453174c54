#include "XmlLimits.h"

#include <QStringView>
#include <QXmlStreamReader>

namespace XmlLimits {

namespace {

bool scanExceeds(QXmlStreamReader &reader, int maxDepth)
{
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

// An upper bound on the nesting depth a parse of text can reach, from a plain
// character scan at memory speed; -1 when a document type declaration, whose
// entities may hold elements, leaves it unsure. Up to the first error the
// scan counts the same tags as the parser; past it the parser has stopped.
int nestingBound(QStringView text)
{
    const auto skipPast = [&text](qsizetype from, QStringView marker) {
        const qsizetype at = text.indexOf(marker, from);
        return at < 0 ? text.size() : at + marker.size();
    };
    int depth = 0;
    int deepest = 0;
    qsizetype i = 0;
    while ((i = text.indexOf(QLatin1Char('<'), i)) >= 0) {
        const QStringView rest = text.sliced(i);
        if (rest.startsWith(u"<!--")) {
            i = skipPast(i + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            i = skipPast(i + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            i = skipPast(i + 2, u"?>");
        } else if (rest.startsWith(u"<!")) {
            return -1;
        } else if (rest.startsWith(u"</")) {
            --depth;
            i = skipPast(i + 2, u">");
        } else {
            deepest = qMax(deepest, ++depth);
            // The tag ends at the first ">" outside a quoted attribute value.
            QChar quote;
            qsizetype j = i + 1;
            for (; j < text.size(); ++j) {
                const QChar c = text[j];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'>') {
                    break;
                }
            }
            if (j < text.size() && text[j - 1] == u'/')
                --depth;
            i = j + 1;
        }
        if (i >= text.size())
            break;
    }
    return deepest;
}

} // namespace

bool exceedsDepth(const QString &xml, int maxDepth)
{
    // The character scan settles almost every real document at memory
    // speed; only a deep or unsure bound pays for the exact streaming scan.
    const int bound = nestingBound(xml);
    if (bound >= 0 && bound <= maxDepth)
        return false;
    QXmlStreamReader reader(xml);
    return scanExceeds(reader, maxDepth);
}

bool exceedsDepth(const QByteArray &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return scanExceeds(reader, maxDepth);
}

} // namespace XmlLimits
