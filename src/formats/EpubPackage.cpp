#include "EpubPackage.h"

#include "StoppableMarkup.h"
#include "XmlLimits.h"

#include <QDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <utility>

namespace {

constexpr char kDcNs[] = "http://purl.org/dc/elements/1.1/";

bool isFontMediaType(const QString &mediaType)
{
    return mediaType.startsWith(QLatin1String("font/"))
        || mediaType.startsWith(QLatin1String("application/font"))
        || mediaType.startsWith(QLatin1String("application/x-font"))
        || mediaType == QLatin1String("application/vnd.ms-opentype");
}

bool isDublinCore(const QXmlStreamReader &reader)
{
    const QStringView ns = reader.namespaceUri();
    return ns.isEmpty() || ns == QLatin1String(kDcNs);
}

// The container and the package are markup from the book like the spine
// documents, and have their bounds: no entry is read past what could decode
// within the documents' markup length.
constexpr qint64 kMaxPackageBytes = 4 * qint64(XmlLimits::kMaxMarkupCharacters) + 3;

// The UTF-16 units the markup decodes to: half its bytes in UTF-16, else one
// per UTF-8 character and two per one beyond the BMP.
qint64 markupCharacters(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size >= 2
        && (p[0] == 0 || p[1] == 0 || (p[0] == 0xFF && p[1] == 0xFE)
            || (p[0] == 0xFE && p[1] == 0xFF)))
        return size / 2;
    qint64 units = 0;
    for (qsizetype i = 0; i < size; ++i)
        units += (p[i] & 0xC0) == 0x80 ? 0 : (p[i] >= 0xF0 ? 2 : 1);
    return units;
}

// Moves to the next start element. False at the end, at an XML error, or
// when the markup nests deeper, or holds more elements, than a document may
// (either counts as broken).
bool nextStartElement(QXmlStreamReader &reader, int &depth, qsizetype &elements)
{
    // Reading from a device, the reader takes an early end (a stop, or
    // markup cut short) for data still to come: any error ends the walk.
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::StartElement)
            return ++depth <= XmlLimits::kMaxXmlDepth && ++elements <= XmlLimits::kMaxElements;
    }
    return false;
}

} // namespace

QString EpubPackage::folderOf(const QString &entryPath)
{
    const qsizetype slash = entryPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : entryPath.left(slash + 1);
}

QString EpubPackage::decodedHref(const QString &href)
{
    return QUrl::fromPercentEncoding(href.toUtf8());
}

QByteArray EpubPackage::readPackageFile(
    OpenBudget &budget, const IByteSource &source, const QString &name, QString *refused)
{
    EntryRead read = budget.read(source, name, kMaxPackageBytes);
    std::optional<XmlLimits::Verdict> verdict;
    if (read.status == EntryRead::Truncated
        || (read.status == EntryRead::Complete
            && markupCharacters(read.bytes) > XmlLimits::kMaxMarkupCharacters))
        verdict = XmlLimits::Verdict::TooLong;
    else if (read.status == EntryRead::Complete)
        verdict = XmlLimits::costlyToRead(read.bytes);
    if (verdict) {
        *refused = QStringLiteral("Cannot read this book: ") + name + QLatin1Char(' ')
            + XmlLimits::reason(*verdict);
        return {};
    }
    return read.status == EntryRead::Complete ? std::move(read.bytes) : QByteArray();
}

bool EpubPackage::parseContainer(const QByteArray &xml, QString &opfPath, const StopFlag &stop)
{
    StoppableMarkup markup(xml, {}, stop);
    QXmlStreamReader reader(&markup);
    int depth = 0;
    qsizetype elements = 0;
    while (nextStartElement(reader, depth, elements)) {
        if (reader.name() != QLatin1String("rootfile"))
            continue;
        const QString fullPath = reader.attributes().value(QLatin1String("full-path")).toString();
        if (!fullPath.isEmpty()) {
            opfPath = fullPath;
            return true;
        }
    }
    return false;
}

EpubPackage::Package EpubPackage::parsePackage(
    const QByteArray &xml, const QString &folder, const StopFlag &stop)
{
    Package package;
    package.folder = folder;
    StoppableMarkup markup(xml, {}, stop);
    QXmlStreamReader reader(&markup);
    QString coverId;
    QStringList itemOrder; // the manifest's document order, for the cover fallback
    int depth = 0;
    qsizetype elements = 0;
    while (nextStartElement(reader, depth, elements)) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == QLatin1String("title") || name == QLatin1String("creator")) {
            QString &target = name == QLatin1String("title") ? package.title : package.author;
            if (target.isEmpty() && isDublinCore(reader)) {
                target
                    = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
                --depth; // the element's end was read with its text
            }
        } else if (name == QLatin1String("meta")) {
            if (attributes.value(QLatin1String("name")) == QLatin1String("cover"))
                coverId = attributes.value(QLatin1String("content")).toString();
            else if (attributes.value(QLatin1String("content")) == QLatin1String("cover"))
                coverId = attributes.value(QLatin1String("name")).toString();
        } else if (name == QLatin1String("item")) {
            const QString id = attributes.value(QLatin1String("id")).toString();
            ManifestItem item;
            item.href = decodedHref(attributes.value(QLatin1String("href")).toString());
            if (id.isEmpty() || item.href.isEmpty())
                continue;
            item.mediaType = attributes.value(QLatin1String("media-type")).toString().toLower();
            item.properties = attributes.value(QLatin1String("properties")).toString();
            if (item.properties.contains(QLatin1String("cover-image")))
                coverId = id;
            if (isFontMediaType(item.mediaType))
                package.fonts.append(QDir::cleanPath(folder + item.href));
            package.manifest.insert(id, item);
            itemOrder.append(id);
        } else if (name == QLatin1String("itemref")) {
            const auto it
                = package.manifest.constFind(attributes.value(QLatin1String("idref")).toString());
            if (it != package.manifest.constEnd())
                package.spine.append(QDir::cleanPath(folder + it->href));
        }
    }

    if (!coverId.isEmpty()) {
        const auto it = package.manifest.constFind(coverId);
        if (it != package.manifest.constEnd())
            package.coverEntry = QDir::cleanPath(folder + it->href);
        return package;
    }
    // No declared cover: the first image item, in manifest order, whose id
    // says "cover".
    for (const QString &id : std::as_const(itemOrder)) {
        const ManifestItem item = package.manifest.value(id);
        if (id.contains(QLatin1String("cover"), Qt::CaseInsensitive)
            && item.mediaType.startsWith(QLatin1String("image/"))) {
            package.coverEntry = QDir::cleanPath(folder + item.href);
            break;
        }
    }
    return package;
}
