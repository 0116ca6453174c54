#include "XmlLimits.h"

#include "MarkupScan.h"

#include <QStringView>
#include <QXmlStreamReader>

#include <limits>

namespace XmlLimits {

namespace {

struct CharacterScan
{
    int depthBound = 0; // -1 when a document type declaration leaves it unsure
    qsizetype startTags = 0;
};

// An upper bound on the nesting depth a parse of text can reach, and the
// start tags it meets; the depth is unsure when a document type declaration
// with an internal subset, whose entities may hold elements, comes first.
CharacterScan characterScan(QStringView text)
{
    CharacterScan scan;
    int depth = 0;
    int deepest = 0;
    MarkupScan::Scanner scanner(text);
    MarkupScan::Piece piece;
    while (scanner.next(&piece)) {
        switch (piece.kind) {
        case MarkupScan::Kind::DocumentType:
            // Only an internal subset can declare entities that hold
            // elements; a bare document type (an XHTML one, say) cannot.
            if (!piece.internalSubset)
                break;
            [[fallthrough]];
        case MarkupScan::Kind::Declaration:
            scan.depthBound = -1;
            return scan;
        case MarkupScan::Kind::EndTag:
            --depth;
            break;
        case MarkupScan::Kind::StartTag:
            deepest = qMax(deepest, ++depth);
            ++scan.startTags;
            break;
        case MarkupScan::Kind::EmptyTag:
            deepest = qMax(deepest, depth + 1);
            ++scan.startTags;
            break;
        default:
            break;
        }
    }
    scan.depthBound = deepest;
    return scan;
}

// The exact verdict of a streaming parse, which expands what a document type
// declares; it stops as soon as a limit is passed, or at the first error,
// where the DOM parse would stop too.
Verdict streamingCheck(QXmlStreamReader &reader, const Limits &limits)
{
    int depth = 0;
    qsizetype elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > limits.depth)
                return Verdict::TooDeep;
            if (++elements > limits.elements)
                return Verdict::TooManyElements;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Invalid:
            return Verdict::Fits;
        default:
            break;
        }
    }
    return Verdict::Fits;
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

Verdict check(const QString &xml, const Limits &limits)
{
    if (xml.size() > limits.characters)
        return Verdict::TooLong;
    const CharacterScan scan = characterScan(xml);
    if (scan.depthBound < 0) {
        QXmlStreamReader reader(xml);
        return streamingCheck(reader, limits);
    }
    if (scan.startTags > limits.elements)
        return Verdict::TooManyElements;
    if (scan.depthBound <= limits.depth)
        return Verdict::Fits;
    QXmlStreamReader reader(xml);
    return streamingCheck(reader, depthOnly(limits.depth));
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
    default:
        return {};
    }
}

bool exceedsDepth(const QString &xml, int maxDepth)
{
    // The character scan settles almost every real document at memory
    // speed; only a deep or unsure bound pays for the exact streaming scan.
    const int bound = characterScan(xml).depthBound;
    if (bound >= 0 && bound <= maxDepth)
        return false;
    QXmlStreamReader reader(xml);
    return streamingCheck(reader, depthOnly(maxDepth)) == Verdict::TooDeep;
}

bool exceedsDepth(const QByteArray &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return streamingCheck(reader, depthOnly(maxDepth)) == Verdict::TooDeep;
}

} // namespace XmlLimits
