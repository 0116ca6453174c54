#include "SvgCheck.h"

#include "GifData.h"
#include "ImageHeader.h"
#include "JpegScans.h"
#include "MarkupScan.h"
#include "PngData.h"
#include "XmlLimits.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>

namespace SvgCheck {

namespace {

QStringView localName(QStringView name)
{
    return name.sliced(name.lastIndexOf(u':') + 1);
}

// The value of the tag's href, in any namespace, as Qt's renderer finds it
// whatever prefix it has; null when there is none.
QStringView href(QStringView tag)
{
    for (const QStringView name : {QStringView(u"xlink:href"), QStringView(u"href")}) {
        const QStringView value = MarkupScan::attributeValue(tag, name);
        if (!value.isNull())
            return value.trimmed();
    }
    return {};
}

// An <image>'s picture: Qt decodes one embedded as base64 data (whatever
// comes before the last "base64,") and reads any other reference from the
// file system. Its pixels, and for a JPEG what its scans cost; nothing when
// it is refused.
struct Embedded
{
    qint64 pixels = 0;
    qint64 scanWork = 0;
};

std::optional<Embedded> embeddedPicture(QStringView reference)
{
    if (reference.isEmpty())
        return Embedded();
    if (!reference.startsWith(u"data"))
        return std::nullopt;
    const qsizetype base64 = reference.lastIndexOf(u"base64,");
    if (base64 < 0)
        return Embedded(); // Qt draws nothing for it
    const QByteArray data = QByteArray::fromBase64(reference.sliced(base64 + 7).toLatin1());
    const ImageHeader::Format format = ImageHeader::formatOf(data);
    if (!ImageHeader::isRaster(format))
        return std::nullopt;
    const ImageHeader::Reading header = ImageHeader::read(data, true);
    if (header.status != ImageHeader::Reading::Sized)
        return std::nullopt;
    Embedded picture;
    picture.pixels = qint64(header.size.width()) * header.size.height();
    // Qt decodes it whole: JPEG scans counted up to one past the bound; a
    // GIF's codes that draw past its picture refused, and a PNG's data that
    // inflates past its rows.
    if ((format == ImageHeader::Format::Gif
            && GifData::read(data, ImageHeader::kMaxPixels).cut >= 0)
        || (format == ImageHeader::Format::Png && !PngData::withinRows(data)))
        return std::nullopt;
    if (format == ImageHeader::Format::Jpeg) {
        picture.scanWork
            = picture.pixels * JpegScans::scansOf(data, JpegScans::mostScans(picture.pixels));
    }
    return picture;
}

// The elements in document order: where each one's subtree ends, and the
// target a <use> names.
struct Tree
{
    QList<qsizetype> ends;
    QList<qsizetype> uses; // indices of <use> elements, in order
    QHash<qsizetype, QStringView> targets; // by <use>
    QHash<QStringView, qsizetype> ids;
};

// What drawing an element costs: its subtree, and what every <use> in it
// draws again. Each target is counted once and remembered; the total stops
// at the bound (a cost past kMaxDrawnElements means refused).
class Expansion
{
public:
    explicit Expansion(const Tree &tree) : m_tree(tree) { }

    qint64 cost(qsizetype element, int nesting = 0)
    {
        if (const auto known = m_costs.constFind(element); known != m_costs.cend())
            return *known;
        if (nesting > kMaxUseNesting || m_open.contains(element))
            return kMaxDrawnElements + 1; // too deep, or a cycle
        m_open.insert(element);
        qint64 total = m_tree.ends.at(element) - element;
        auto use = std::lower_bound(m_tree.uses.cbegin(), m_tree.uses.cend(), element);
        for (; use != m_tree.uses.cend() && *use < m_tree.ends.at(element); ++use) {
            const qsizetype target = m_tree.ids.value(m_tree.targets.value(*use), -1);
            if (target >= 0)
                total += cost(target, nesting + 1);
            if (total > kMaxDrawnElements)
                break;
        }
        m_open.remove(element);
        m_costs.insert(element, total);
        return total;
    }

private:
    const Tree &m_tree;
    QHash<qsizetype, qint64> m_costs;
    QSet<qsizetype> m_open;
};

// A document type whose entities hold markup (a "<" that opens no
// declaration) could add elements the scan does not see.
bool entitiesHoldMarkup(QStringView documentType)
{
    for (qsizetype at = documentType.indexOf(u'<', 1); at >= 0;
         at = documentType.indexOf(u'<', at + 1)) {
        if (at + 1 < documentType.size() && documentType[at + 1] != u'!'
            && documentType[at + 1] != u'?')
            return true;
    }
    return false;
}

} // namespace

std::optional<qint64> drawingCost(const QByteArray &svg)
{
    if (svg.size() > kMaxBytes)
        return std::nullopt;
    const QString text = XmlLimits::markupText(svg);
    XmlLimits::Limits limits;
    limits.depth = kMaxDepth;
    limits.elements = kMaxDrawnElements;
    if (XmlLimits::check(text, limits) != XmlLimits::Verdict::Fits)
        return std::nullopt;

    Tree tree;
    QList<qsizetype> open;
    qint64 pixels = 0;
    qint64 scanWork = 0;
    qint64 styleRules = 0;
    qsizetype styleFrom = -1; // where the open <style> element's content starts
    MarkupScan::Scanner scanner(text);
    MarkupScan::Piece piece;
    while (scanner.next(&piece) && piece.to >= 0) {
        if (piece.kind == MarkupScan::Kind::DocumentType && entitiesHoldMarkup(piece.text))
            return std::nullopt;
        if (piece.kind == MarkupScan::Kind::EndTag) {
            if (open.isEmpty())
                return std::nullopt;
            tree.ends[open.takeLast()] = tree.ends.size();
            if (styleFrom >= 0 && localName(MarkupScan::tagName(piece.text)) == u"style") {
                styleRules
                    += QStringView(text).sliced(styleFrom, piece.from - styleFrom).count(u'{');
                styleFrom = -1;
            }
            // Qt's image reader stops at the root's end, whatever follows it.
            if (open.isEmpty())
                break;
            continue;
        }
        if (piece.kind != MarkupScan::Kind::StartTag && piece.kind != MarkupScan::Kind::EmptyTag)
            continue;
        const qsizetype element = tree.ends.size();
        tree.ends.append(element + 1);
        const QStringView name = localName(MarkupScan::tagName(piece.text));
        for (const QStringView idName : {QStringView(u"id"), QStringView(u"xml:id")}) {
            const QStringView id = MarkupScan::attributeValue(piece.text, idName);
            if (!id.isEmpty() && !tree.ids.contains(id))
                tree.ids.insert(id, element);
        }
        if (name == u"use") {
            const QStringView target = href(piece.text);
            // A target spelt with references only a parse can read.
            if (target.contains(u'&'))
                return std::nullopt;
            tree.uses.append(element);
            if (target.startsWith(u'#'))
                tree.targets.insert(element, target.sliced(1));
        } else if (name == u"image") {
            const std::optional<Embedded> picture = embeddedPicture(href(piece.text));
            if (!picture || (pixels += picture->pixels) > ImageHeader::kMaxPixels
                || (scanWork += picture->scanWork) > JpegScans::kMaxScanWork)
                return std::nullopt;
        } else if (name == u"style" && piece.kind == MarkupScan::Kind::StartTag) {
            styleFrom = piece.to;
        }
        if (piece.kind == MarkupScan::Kind::StartTag)
            open.append(element);
    }
    if (tree.ends.isEmpty())
        return std::nullopt;
    for (const qsizetype element : std::as_const(open))
        tree.ends[element] = tree.ends.size();
    const qint64 drawn = Expansion(tree).cost(0);
    if (drawn > kMaxDrawnElements || styleRules * drawn > kMaxStyleChecks)
        return std::nullopt;
    return drawn;
}

} // namespace SvgCheck
