#include "XmlLimits.h"

#include <QXmlStreamReader>

#include <limits>

namespace XmlLimits {

namespace {

// The bound of the whole text, or of the text up to where it became unsure.
ScanBound characterScan(QStringView text)
{
    ScanBound bound;
    MarkupScan::Scanner scanner(text);
    MarkupScan::Piece piece;
    while (bound.isSure() && scanner.next(&piece))
        bound.take(piece);
    return bound;
}

// The verdict of a reader like the parse's over the whole text.
Verdict readWhole(QXmlStreamReader &reader, const Limits &limits)
{
    reader.setNamespaceProcessing(false);
    const Verdict verdict = ElementCount(limits).readOn(reader);
    // Given the whole text, a reader that wants more met an end cut short.
    return verdict == Verdict::Fits && reader.hasError() ? Verdict::Malformed : verdict;
}

// Only the depth counts.
Limits depthOnly(int maxDepth)
{
    Limits limits;
    limits.depth = maxDepth;
    limits.elements = std::numeric_limits<qsizetype>::max();
    return limits;
}

} // namespace

std::optional<Verdict> ScanBound::verdict(const Limits &limits) const
{
    if (!m_sure)
        return std::nullopt;
    // A parse that meets fewer start tags than the text holds stopped at an
    // error: it fails, or it passes the limit too.
    if (m_elements > limits.elements)
        return Verdict::TooManyElements;
    if (m_deepest <= limits.depth)
        return Verdict::Fits;
    return std::nullopt;
}

Verdict ElementCount::readOn(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++m_depth > m_limits.depth)
                return Verdict::TooDeep;
            if (++m_elements > m_limits.elements)
                return Verdict::TooManyElements;
            break;
        case QXmlStreamReader::EndElement:
            --m_depth;
            break;
        case QXmlStreamReader::Invalid:
            return reader.error() == QXmlStreamReader::PrematureEndOfDocumentError
                ? Verdict::Fits
                : Verdict::Malformed;
        default:
            break;
        }
    }
    return Verdict::Fits;
}

Verdict check(const QString &xml, const Limits &limits)
{
    if (xml.size() > limits.characters)
        return Verdict::TooLong;
    if (const std::optional<Verdict> settled = characterScan(xml).verdict(limits))
        return *settled;
    // Qt reads a string as its UTF-8, the encoding an XML declaration names
    // ignored, as the DOM parse reads it.
    QXmlStreamReader reader(xml);
    return readWhole(reader, limits);
}

bool tooLongToDecode(const QByteArray &encoded, const Limits &limits)
{
    return encoded.size() / 4 > limits.characters;
}

QString reason(Verdict verdict, const Limits &limits)
{
    switch (verdict) {
    case Verdict::TooDeep:
        return QStringLiteral("nests more than %1 elements deep").arg(limits.depth);
    case Verdict::TooManyElements:
        return QStringLiteral("has more than %1 elements").arg(limits.elements);
    case Verdict::TooLong:
        return QStringLiteral("has more than %1 characters of markup").arg(limits.characters);
    case Verdict::Malformed:
        return QStringLiteral("is not well-formed");
    default:
        return {};
    }
}

bool exceedsDepth(const QString &xml, int maxDepth)
{
    // The character scan settles almost every real document at memory
    // speed; only a deep or unsure bound pays for the exact read.
    const Limits limits = depthOnly(maxDepth);
    if (characterScan(xml).verdict(limits) == Verdict::Fits)
        return false;
    QXmlStreamReader reader(xml);
    return readWhole(reader, limits) == Verdict::TooDeep;
}

bool exceedsDepth(const QByteArray &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return readWhole(reader, depthOnly(maxDepth)) == Verdict::TooDeep;
}

} // namespace XmlLimits
