#include "Fb2Reader.h"

#include "CssParser.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "TextEncoding.h"
#include "XmlLimits.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace {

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

// Every "stylesheet" child of the root of type text/css (or none), merged.
Css::StyleSheet bookStyleSheet(const QDomElement &root)
{
    Css::StyleSheet styleSheet;
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() != QLatin1String("stylesheet"))
            continue;
        const QString type = child.attribute(QStringLiteral("type"));
        if (type.isEmpty() || type == QLatin1String("text/css"))
            styleSheet.append(Css::StyleSheet::parse(child.text()));
    }
    return styleSheet;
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
    : ReaderBase(std::move(sourceFactory), std::move(providerId))
{ }

void Fb2Reader::clear()
{
    ReaderBase::clear();
    m_binaries.clear();
}

void Fb2Reader::takeDescription(const Description &description)
{
    m_title = description.title.isEmpty() ? QFileInfo(m_filePath).completeBaseName()
                                          : description.title;
    m_author = description.authors.join(QLatin1String(", "));
    m_coverEntry
        = description.coverId.isEmpty() ? coverFromBinaries(m_binaries) : description.coverId;
}

bool Fb2Reader::parseOpen(const QString &path, bool metadataOnly)
{
    clear();
    m_filePath = path;

    const std::unique_ptr<IByteSource> source = makeSource();
    const auto *fb2Source = dynamic_cast<const Fb2ByteSource *>(source.get());
    if (!source || !source->open(path)) {
        if (fb2Source)
            m_lastError = fb2Source->errorText();
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("Cannot open FB2 file: ") + path;
        return false;
    }
    m_contentHash = source->contentHash();
    if (stopRequested())
        return false;

    // The description is all a metadata open reads; binaries taken from the
    // markup need the whole document.
    if (metadataOnly && fb2Source && readDescriptionOnly(*fb2Source))
        return true;

    const QByteArray bytes = fb2Source ? fb2Source->documentBytes() : source->readEntry(QString());
    m_budget.spendBytes(bytes.size());
    QDomDocument document;
    Description description;
    if (!parseDocument(bytes, metadataOnly && fb2Source ? nullptr : &document, &description))
        return false;

    const QDomElement root = document.documentElement();
    m_binaries = fb2Source ? fb2Source->resources() : binariesFromDom(root);
    takeDescription(description);
    if (metadataOnly)
        return true;

    appendText(root, bookStyleSheet(root));
    if (m_chunks.isEmpty())
        m_chunks.append(emptyBookChunk(m_filePath));
    return true;
}

bool Fb2Reader::readDescriptionOnly(const Fb2ByteSource &source)
{
    // In the common byte-compatible encodings the description ends at the
    // same bytes, so only the bytes up to it are decoded.
    static const QByteArray kEnd("</description>");
    const QByteArray &bytes = source.documentBytes();
    const qsizetype endAt = bytes.indexOf(kEnd);
    const QString head = descriptionHead(
        TextEncoding::decode(endAt < 0 ? bytes : bytes.first(endAt + kEnd.size()), QString()));
    Description description;
    if (head.isEmpty() || !readDescription(HtmlEntities::toXmlSafe(head), &description))
        return false;
    m_binaries = source.resources();
    takeDescription(description);
    return true;
}

bool Fb2Reader::parseDocument(
    const QByteArray &bytes, QDomDocument *document, Description *description)
{
    // Markup too large for a DOM is refused before it is built, or decoded
    // when its size alone tells.
    XmlLimits::Verdict verdict = XmlLimits::tooLongToDecode(bytes) ? XmlLimits::Verdict::TooLong
                                                                   : XmlLimits::Verdict::Fits;
    QString text;
    if (verdict == XmlLimits::Verdict::Fits) {
        // HTML named entities and undeclared ones are common in real books;
        // made XML-safe they read as their characters or as literal text.
        text = HtmlEntities::toXmlSafe(TextEncoding::decode(bytes, QString()));
        if (document)
            verdict = XmlLimits::check(text);
    }
    if (verdict == XmlLimits::Verdict::TooManyElements || verdict == XmlLimits::Verdict::TooLong) {
        m_lastError
            = QStringLiteral("Cannot read this book: the document ") + XmlLimits::reason(verdict);
        return false;
    }
    // A hostile depth is refused like markup that does not parse.
    if (document
        && (verdict == XmlLimits::Verdict::TooDeep || !document->setContent(text)
            || document->documentElement().tagName() != QLatin1String("FictionBook"))) {
        m_lastError = invalidXmlError();
        return false;
    }
    if (!readDescription(text, description)) {
        m_lastError = invalidXmlError();
        return false;
    }
    return true;
}

void Fb2Reader::appendText(const QDomElement &root, const Css::StyleSheet &styleSheet)
{
    QList<SectionWalk> walks;
    const QDomElement annotation = root.firstChildElement(QStringLiteral("description"))
                                       .firstChildElement(QStringLiteral("title-info"))
                                       .firstChildElement(QStringLiteral("annotation"));
    if (!annotation.isNull()) {
        const QString id = annotation.attribute(QStringLiteral("id"));
        planSection(walks, annotation, id.isEmpty() ? QStringLiteral("annotation") : id, 1);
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
            planSection(walks, body, chunkId.isEmpty() ? defaultId : chunkId, 1);
            continue;
        }
        // The walk leaves the sections out, so this is the body's own title,
        // epigraphs and images.
        walks.append({body, chunkId.isEmpty() ? defaultId : chunkId, 1});
        planSections(walks, body, defaultId, 1);
    }
    walkInOrder(walks, styleSheet);
}

QList<ContentChunk> Fb2Reader::walk(const SectionWalk &walk, const Css::StyleSheet &styleSheet) const
{
    return HtmlBlockParser::parseChunks(walk.element, walk.chunkId, kChunkWeightThreshold,
        kParseParams, &styleSheet, m_providerId, m_filePath, QString(), walk.depth);
}

void Fb2Reader::walkInOrder(const QList<SectionWalk> &walks, const Css::StyleSheet &styleSheet)
{
    // The walks only read the DOM and the sheet, so they run side by side;
    // their chunks are kept in document order. Walking ahead stops where the
    // budget surely would: what is left is walked here, in its turn, until
    // the budget ends the book.
    std::vector<std::optional<QList<ContentChunk>>> walked(size_t(walks.size()));
    std::atomic<qint64> walkedText {0};
    const qint64 maxText = m_budget.maxTextCost();
    ParallelWork::run(int(walks.size()), [&](int i) {
        if (walkedText.load() > maxText)
            return;
        QList<ContentChunk> chunks = walk(walks.at(i), styleSheet);
        qint64 text = 0;
        for (const ContentChunk &chunk : std::as_const(chunks))
            text += OpenBudget::textCost(chunk);
        walkedText += text;
        walked[size_t(i)] = std::move(chunks);
    });
    for (qsizetype i = 0; i < walks.size(); ++i) {
        std::optional<QList<ContentChunk>> &chunks = walked[size_t(i)];
        const bool kept = keepChunks(
            chunks ? *chunks : walk(walks.at(i), styleSheet), walks.at(i).chunkId);
        chunks.reset();
        if (!kept)
            return;
    }
}

// Recursion is bounded: the document nests no deeper than XmlLimits allows.
void Fb2Reader::planSection(
    QList<SectionWalk> &walks, const QDomElement &element, const QString &chunkId, int depth)
{
    walks.append({element, chunkId, depth});
    planSections(walks, element, chunkId, depth + 1);
}

void Fb2Reader::planSections(
    QList<SectionWalk> &walks, const QDomElement &parent, const QString &prefix, int depth)
{
    int generated = 0;
    for (QDomElement child = parent.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (!isSection(child))
            continue;
        QString chunkId = child.attribute(QStringLiteral("id"));
        if (chunkId.isEmpty())
            chunkId = QStringLiteral("%1/section-%2").arg(prefix).arg(generated++);
        planSection(walks, child, chunkId, depth);
    }
}
