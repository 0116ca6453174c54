#include "XmlLimits.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <limits>

namespace XmlLimits {

namespace {

// The bound of the whole text: past where it became unsure, for the
// attributes of the elements written in it.
ScanBound characterScan(QStringView text)
{
    ScanBound bound;
    MarkupScan::Scanner scanner(text);
    MarkupScan::Piece piece;
    while (scanner.next(&piece))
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
    limits.attributes = limits.elements;
    limits.elementAttributes = limits.elements;
    limits.otherNodes = limits.elements;
    limits.defaultChecks = limits.elements;
    return limits;
}

} // namespace

bool isTooLarge(Verdict verdict)
{
    switch (verdict) {
    case Verdict::TooManyElements:
    case Verdict::TooLong:
    case Verdict::TooManyAttributes:
    case Verdict::ElementTooWide:
    case Verdict::TooManyOtherNodes:
    case Verdict::TooManyDefaults:
        return true;
    default:
        return false;
    }
}

std::optional<Verdict> ScanBound::verdict(const Limits &limits) const
{
    // A tag the text holds is met by the parse, or the parse stops at an
    // error before it, and gets the defaults declared for its name; entities
    // add none this wide within Qt's bound on what they expand to.
    if (m_widest > limits.elementAttributes)
        return Verdict::ElementTooWide;
    if (m_declaredDefaults > 0 && m_declaredDefaults > limits.defaultChecks / (m_elements + 1))
        return Verdict::TooManyDefaults;
    if (!m_sure)
        return std::nullopt;
    // A parse that meets fewer pieces than the text holds stopped at an
    // error: it fails, or it passes the limit too.
    if (m_elements > limits.elements)
        return Verdict::TooManyElements;
    if (m_attributes > limits.attributes)
        return Verdict::TooManyAttributes;
    if (m_otherNodes > limits.otherNodes)
        return Verdict::TooManyOtherNodes;
    if (m_deepest <= limits.depth)
        return Verdict::Fits;
    return std::nullopt;
}

Verdict ElementCount::readOn(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++m_depth > m_limits.depth)
                return Verdict::TooDeep;
            if (++m_elements > m_limits.elements)
                return Verdict::TooManyElements;
            const qsizetype attributes = reader.attributes().size();
            if (attributes > m_limits.elementAttributes)
                return Verdict::ElementTooWide;
            if ((m_attributes += attributes) > m_limits.attributes)
                return Verdict::TooManyAttributes;
            break;
        }
        case QXmlStreamReader::Characters:
            if (reader.isCDATA() && ++m_otherNodes > m_limits.otherNodes)
                return Verdict::TooManyOtherNodes;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (++m_otherNodes > m_limits.otherNodes)
                return Verdict::TooManyOtherNodes;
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

// The parse gives an element the defaults declared for its name that it
// does not write itself. Its written names are read only when the count
// could pass the widest so far, so the scan stays linear in the text.
qsizetype ScanBound::widthWithDefaults(const MarkupScan::Piece &tag) const
{
    const auto declared = m_defaults.constFind(MarkupScan::tagName(tag.text));
    if (declared == m_defaults.cend())
        return tag.attributes;
    qsizetype width = tag.attributes + declared->size();
    if (width <= m_widest)
        return width;
    for (const QStringView name : MarkupScan::attributeNames(tag.text)) {
        if (declared->contains(name))
            --width;
    }
    return width;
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

QString markupText(const QByteArray &xml)
{
    // A tag's marks are ASCII in every encoding the read takes but UTF-16,
    // and the UTF-8 decoder keeps an ASCII byte as it is wherever it stands.
    const auto *p = reinterpret_cast<const unsigned char *>(xml.constData());
    std::optional<QStringDecoder::Encoding> utf16;
    if (xml.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] != 0 && p[1] == 0)))
        utf16 = QStringDecoder::Utf16LE;
    else if (xml.size() >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || p[0] == 0))
        utf16 = QStringDecoder::Utf16BE;
    return utf16 ? QStringDecoder(*utf16).decode(xml) : QString::fromUtf8(xml);
}

std::optional<Verdict> costlyToRead(const QByteArray &xml, const Limits &limits)
{
    const std::optional<Verdict> verdict = characterScan(markupText(xml)).verdict(limits);
    if (verdict == Verdict::ElementTooWide || verdict == Verdict::TooManyDefaults)
        return verdict;
    return std::nullopt;
}

bool hasTooWideElement(const QByteArray &xml, const Limits &limits)
{
    return costlyToRead(xml, limits).has_value();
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
    case Verdict::TooManyAttributes:
        return QStringLiteral("has more than %1 attributes").arg(limits.attributes);
    case Verdict::ElementTooWide:
        return QStringLiteral("has an element with more than %1 attributes")
            .arg(limits.elementAttributes);
    case Verdict::TooManyOtherNodes:
        return QStringLiteral("has more than %1 comments, instructions and CDATA sections")
            .arg(limits.otherNodes);
    case Verdict::TooManyDefaults:
        return QStringLiteral("declares attribute defaults that its elements would be checked "
                              "against more than %1 times")
            .arg(limits.defaultChecks);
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
