#include "Fb2Reader.h"

#include "CssParser.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "TextEncoding.h"
#include "XmlLimits.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <functional>

namespace {

constexpr int kChunkWeightThreshold = 512;
const ParseParams kParseParams {16.0, 600.0};

QString invalidXmlError()
{
    return QStringLiteral("Invalid or malformed FictionBook XML");
}

using Description = Fb2Reader::Description;

// The text up to the end of the first description, or empty when there is
// no end tag: enough for the metadata pass, which then never sees the bodies.
QString descriptionHead(const QString &text)
{
    static const QString kEnd = QStringLiteral("</description>");
    const qsizetype end = text.indexOf(kEnd);
    return end < 0 ? QString() : text.left(end + kEnd.size());
}

QString elementText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
}

AuthorName readAuthor(QXmlStreamReader &reader)
{
    AuthorName name;
    const struct
    {
        QLatin1String tag;
        std::optional<QString> AuthorName::*part;
    } kParts[] = {{QLatin1String("first-name"), &AuthorName::firstName},
        {QLatin1String("middle-name"), &AuthorName::middleName},
        {QLatin1String("last-name"), &AuthorName::lastName},
        {QLatin1String("nickname"), &AuthorName::nickname}};
    while (reader.readNextStartElement()) {
        bool taken = false;
        for (const auto &part : kParts) {
            if (reader.qualifiedName() == part.tag && !(name.*part.part)) {
                name.*part.part = elementText(reader);
                taken = true;
                break;
            }
        }
        if (!taken)
            reader.skipCurrentElement();
    }
    return name;
}

QString readCoverId(QXmlStreamReader &reader)
{
    QString id;
    bool imageSeen = false;
    while (reader.readNextStartElement()) {
        if (!imageSeen && reader.qualifiedName() == QLatin1String("image")) {
            imageSeen = true;
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const char *key : {"l:href", "xlink:href", "href"}) {
                id = attributes.value(QLatin1String(key)).toString();
                if (!id.isEmpty())
                    break;
            }
        }
        reader.skipCurrentElement();
    }
    if (id.startsWith(QLatin1Char('#')))
        id.remove(0, 1);
    return id;
}

void readTitleInfo(QXmlStreamReader &reader, Description *out)
{
    bool titleSeen = false;
    bool coverSeen = false;
    while (reader.readNextStartElement()) {
        const QStringView tag = reader.qualifiedName();
        if (!titleSeen && tag == QLatin1String("book-title")) {
            titleSeen = true;
            out->title = elementText(reader);
        } else if (tag == QLatin1String("author")) {
            const QString name = readAuthor(reader).format();
            if (!name.isEmpty())
                out->authors.append(name);
        } else if (!coverSeen && tag == QLatin1String("coverpage")) {
            coverSeen = true;
            out->coverId = readCoverId(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
}

// Reads the root element and its first description, streaming, and stops
// there: the bodies are never parsed. False when the markup up to that point
// is not well-formed or the root is not "FictionBook". Prefixes are taken as
// written, as in the DOM parse without namespace processing.
bool readDescription(const QString &text, Description *out)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    if (!reader.readNextStartElement() || reader.qualifiedName() != QLatin1String("FictionBook"))
        return false;
    while (reader.readNextStartElement()) {
        if (reader.qualifiedName() != QLatin1String("description")) {
            reader.skipCurrentElement();
            continue;
        }
        bool titleInfoSeen = false;
        while (reader.readNextStartElement()) {
            if (!titleInfoSeen && reader.qualifiedName() == QLatin1String("title-info")) {
                titleInfoSeen = true;
                readTitleInfo(reader, out);
            } else {
                reader.skipCurrentElement();
            }
        }
        break;
    }
    return !reader.hasError();
}

QList<BinaryResource> binariesFromDom(const QDomElement &root)
{
    QList<BinaryResource> out;
    const QDomNodeList nodes = root.elementsByTagName(QStringLiteral("binary"));
    for (int i = 0; i < nodes.size(); ++i) {
        const QDomElement element = nodes.at(i).toElement();
        BinaryResource resource;
        resource.id = element.attribute(QStringLiteral("id"));
        const QString type = element.attribute(QStringLiteral("content-type"));
        if (!type.isEmpty())
            resource.contentType = type;
        resource.bytes = QByteArray::fromBase64(element.text().trimmed().toUtf8());
        out.append(resource);
    }
    return out;
}

// The first resource that says "cover" in its id and is an image, or may be.
QString coverFromBinaries(const QList<BinaryResource> &binaries)
{
    for (const BinaryResource &resource : binaries) {
        if (!resource.id.contains(QLatin1String("cover"), Qt::CaseInsensitive))
            continue;
        if (!resource.contentType || resource.contentType->isEmpty()
            || resource.contentType->startsWith(QLatin1String("image/"), Qt::CaseInsensitive))
            return resource.id;
    }
    return {};
}

bool isSection(const QDomElement &element)
{
    return element.tagName().toLower() == QLatin1String("section");
}

bool hasExactSectionChild(const QDomElement &element)
{
    return !element.firstChildElement(QStringLiteral("section")).isNull();
}

} // namespace

QString AuthorName::format() const
{
    QStringList parts;
    for (const std::optional<QString> *part : {&firstName, &middleName, &lastName}) {
        if (*part) {
            const QString trimmed = (*part)->trimmed();
            if (!trimmed.isEmpty())
                parts.append(trimmed);
        }
    }
    if (!parts.isEmpty())
        return parts.join(QLatin1Char(' '));
    return nickname ? nickname->trimmed() : QString();
}

Fb2Reader::Fb2Reader(SourceFactory sourceFactory, QString providerId)
    : m_sourceFactory(std::move(sourceFactory)), m_providerId(std::move(providerId))
{ }

bool Fb2Reader::open(const QString &path)
{
    return parseOpen(path, false);
}

bool Fb2Reader::loadMetadata(const QString &path)
{
    return parseOpen(path, true);
}

void Fb2Reader::clear()
{
    m_contentHash.clear();
    m_title.clear();
    m_author.clear();
    m_lastError.clear();
    m_coverImageUrl.clear();
    m_binaries.clear();
    m_chunks.clear();
}

void Fb2Reader::takeDescription(const Description &description)
{
    m_title = description.title.isEmpty() ? QFileInfo(m_bookPath).completeBaseName()
                                          : description.title;
    m_author = description.authors.join(QLatin1String(", "));
    const QString coverId
        = description.coverId.isEmpty() ? coverFromBinaries(m_binaries) : description.coverId;
    if (!coverId.isEmpty())
        m_coverImageUrl = ImageUrl::build(m_providerId, coverId, m_bookPath);
}

bool Fb2Reader::parseOpen(const QString &path, bool metadataOnly)
{
    m_bookPath = path;
    clear();

    const std::unique_ptr<IByteSource> source = m_sourceFactory ? m_sourceFactory() : nullptr;
    const auto *fb2Source = dynamic_cast<const Fb2ByteSource *>(source.get());
    if (!source || !source->open(path)) {
        if (fb2Source)
            m_lastError = fb2Source->errorText();
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("Cannot open FB2 file: ") + path;
        return false;
    }
    m_contentHash = source->contentHash();

    const QByteArray bytes
        = fb2Source ? fb2Source->documentBytes() : source->readEntry(QString());
    // Only the full open, and binaries taken from markup, need the whole
    // document.
    const bool wholeDocument = !metadataOnly || !fb2Source;

    // HTML named entities and undeclared ones are common in real books; made
    // XML-safe they read as their characters or as literal text.
    Description description;
    if (!wholeDocument) {
        // The description is all a metadata open reads: in the common
        // byte-compatible encodings it ends at the same bytes, so only the
        // bytes up to it are decoded.
        static const QByteArray kEnd("</description>");
        const qsizetype endAt = bytes.indexOf(kEnd);
        const QString head = descriptionHead(TextEncoding::decode(
            endAt < 0 ? bytes : bytes.first(endAt + kEnd.size()), QString()));
        if (!head.isEmpty() && readDescription(HtmlEntities::toXmlSafe(head), &description)) {
            m_binaries = fb2Source->resources();
            takeDescription(description);
            return true;
        }
        description = {};
    }
    const QString text = HtmlEntities::toXmlSafe(TextEncoding::decode(bytes, QString()));

    // A hostile depth is refused before the DOM is built.
    QDomDocument document;
    if (wholeDocument) {
        if (XmlLimits::exceedsDepth(text) || !document.setContent(text)
            || document.documentElement().tagName() != QLatin1String("FictionBook")) {
            m_lastError = invalidXmlError();
            return false;
        }
    }
    if (!readDescription(text, &description)) {
        m_lastError = invalidXmlError();
        return false;
    }

    const QDomElement root = document.documentElement();
    m_binaries = fb2Source ? fb2Source->resources() : binariesFromDom(root);
    takeDescription(description);
    if (metadataOnly)
        return true;

    Css::StyleSheet styleSheet;
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() != QLatin1String("stylesheet"))
            continue;
        const QString type = child.attribute(QStringLiteral("type"));
        if (type.isEmpty() || type == QLatin1String("text/css"))
            styleSheet.append(Css::StyleSheet::parse(child.text()));
    }

    const auto walk = [&](const QDomElement &element, const QString &chunkId, int depth) {
        m_chunks.append(HtmlBlockParser::parseChunks(element, chunkId, kChunkWeightThreshold,
            kParseParams, &styleSheet, m_providerId, m_bookPath, QString(), depth));
    };
    // Recursion is bounded: the document nests no deeper than XmlLimits allows.
    std::function<void(const QDomElement &, const QString &, int)> appendSection;
    const auto appendSections = [&](const QDomElement &parent, const QString &prefix, int depth) {
        int generated = 0;
        for (QDomElement child = parent.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (!isSection(child))
                continue;
            QString chunkId = child.attribute(QStringLiteral("id"));
            if (chunkId.isEmpty())
                chunkId = QStringLiteral("%1/section-%2").arg(prefix).arg(generated++);
            appendSection(child, chunkId, depth);
        }
    };
    appendSection = [&](const QDomElement &element, const QString &chunkId, int depth) {
        walk(element, chunkId, depth);
        appendSections(element, chunkId, depth + 1);
    };

    const QDomElement annotation = root.firstChildElement(QStringLiteral("description"))
                                       .firstChildElement(QStringLiteral("title-info"))
                                       .firstChildElement(QStringLiteral("annotation"));
    if (!annotation.isNull()) {
        const QString id = annotation.attribute(QStringLiteral("id"));
        appendSection(annotation, id.isEmpty() ? QStringLiteral("annotation") : id, 1);
    }

    int bodyNumber = 0;
    for (QDomElement body = root.firstChildElement(); !body.isNull();
         body = body.nextSiblingElement()) {
        if (body.tagName().toLower() != QLatin1String("body"))
            continue;
        const QString defaultId = QStringLiteral("body-%1").arg(bodyNumber++);
        QString chunkId = body.attribute(QStringLiteral("id"));
        if (!hasExactSectionChild(body)) {
            if (chunkId.isEmpty())
                chunkId = body.attribute(QStringLiteral("name"));
            appendSection(body, chunkId.isEmpty() ? defaultId : chunkId, 1);
            continue;
        }
        // The walk leaves the sections out, so this is the body's own title,
        // epigraphs and images.
        walk(body, chunkId.isEmpty() ? defaultId : chunkId, 1);
        appendSections(body, defaultId, 1);
    }

    if (m_chunks.isEmpty()) {
        ContentChunk empty;
        empty.id = m_bookPath;
        empty.blocks.append(BlockItem());
        m_chunks.append(empty);
    }
    return true;
}
