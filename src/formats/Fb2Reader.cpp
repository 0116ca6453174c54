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

bool isSection(QStringView name)
{
    return name.compare(QLatin1String("section"), Qt::CaseInsensitive) == 0;
}

// Every walk below an element repeats it: a value longer than any real id or
// class is left out rather than copied that many times.
constexpr qsizetype kMaxRepeatedAttribute = 256;

void appendAttribute(QString &out, QLatin1String name, const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxRepeatedAttribute)
        return;
    QString escaped = value.toHtmlEscaped();
    escaped.replace(QLatin1Char('\t'), QLatin1String("&#9;"))
        .replace(QLatin1Char('\n'), QLatin1String("&#10;"))
        .replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    out += QLatin1Char(' ') + name + QLatin1String("=\"") + escaped + QLatin1Char('"');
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

// Where the elements that are walked, and those above them, sit in the
// document text, found by one streaming pass. Each walk then parses a
// document of its own from pieces of the text: one tree is never read by two
// threads, which QDom does not allow.
class Fb2Reader::Outline
{
public:
    struct Node
    {
        QString name; // qualified, as written
        QString id;
        QString className;
        QString nameAttribute;
        int parent = -1;
        qsizetype tagFrom = 0; // the start tag
        qsizetype tagTo = 0;
        qsizetype endFrom = 0; // the end tag; empty after "<x/>"
        qsizetype endTo = 0;
        QList<int> sections; // section children, walked on their own
        bool exactSectionChild = false;
        bool body = false; // a body of the root
    };

    // False when the text is not well-formed.
    bool read(const QString &text);

    const Node &node(int i) const { return m_nodes.at(i); }
    int annotation() const { return m_annotation; }
    const QList<int> &bodies() const { return m_bodies; }

    // The text with the bodies and binaries left empty: what the root's own
    // elements need when the binaries come from elsewhere.
    QString rootOnly(const QString &text) const;
    // The document a walk parses: the elements above sibling `elements`
    // with what selectors read of them, then the elements as written, with
    // their sections left empty unless `withSections`.
    QString walkText(const QString &text, const QList<int> &elements, bool withSections) const;
    // The length of the element as written.
    qsizetype length(int element) const
    {
        return m_nodes.at(element).endTo - m_nodes.at(element).tagFrom;
    }
    // Elements above `element` in walkText.
    int levelsAbove(int element) const;
    // The walked elements under `element`, the tree's element for `node`,
    // in the order they are planned: the element, then its sections depth
    // first. A tree parsed from walkText holds the sections the outline
    // read, in the same order.
    void collectWalked(int node, const QDomElement &element, QList<QDomElement> &out) const;

private:
    enum class Role { Other, Root, Description, TitleInfo, Walked, Binary };
    Role roleOf(Role parentRole, QStringView name);
    // The element's tag ending at `to`, if it is in the text as read (an
    // entity's replacement text is not).
    static std::optional<qsizetype> tagStart(
        const QString &text, qsizetype to, QStringView name, bool end);

    QList<Node> m_nodes; // the root first
    int m_annotation = -1;
    QList<int> m_bodies;
    QList<int> m_emptied; // bodies and binaries, in document order
    bool m_descriptionSeen = false;
    bool m_titleInfoSeen = false;
};

Fb2Reader::Outline::Role Fb2Reader::Outline::roleOf(Role parentRole, QStringView name)
{
    switch (parentRole) {
    case Role::Root:
        if (!m_descriptionSeen && name == QLatin1String("description")) {
            m_descriptionSeen = true;
            return Role::Description;
        }
        if (name == QLatin1String("binary"))
            return Role::Binary;
        return name.compare(QLatin1String("body"), Qt::CaseInsensitive) == 0 ? Role::Walked
                                                                             : Role::Other;
    case Role::Description:
        if (!m_titleInfoSeen && name == QLatin1String("title-info")) {
            m_titleInfoSeen = true;
            return Role::TitleInfo;
        }
        return Role::Other;
    case Role::TitleInfo:
        return m_annotation < 0 && name == QLatin1String("annotation") ? Role::Walked : Role::Other;
    case Role::Walked:
        return isSection(name) ? Role::Walked : Role::Other;
    case Role::Other:
    case Role::Binary:
        break;
    }
    return Role::Other;
}

std::optional<qsizetype> Fb2Reader::Outline::tagStart(
    const QString &text, qsizetype to, QStringView name, bool end)
{
    // No "<" inside a tag, so the last one before its ">" starts it.
    if (to <= 0 || to > text.size() || text.at(to - 1) != QLatin1Char('>'))
        return std::nullopt;
    const qsizetype from = text.lastIndexOf(QLatin1Char('<'), to - 1);
    const qsizetype nameAt = from + (end ? 2 : 1);
    if (from < 0 || (end && text.at(from + 1) != QLatin1Char('/'))
        || QStringView(text).mid(nameAt, name.size()) != name)
        return std::nullopt;
    const QChar after = text.at(nameAt + name.size());
    if (after != QLatin1Char('>') && after != QLatin1Char('/') && !after.isSpace())
        return std::nullopt;
    return from;
}

bool Fb2Reader::Outline::read(const QString &text)
{
    struct Open
    {
        Role role;
        int node;
    };
    QList<Open> open;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.qualifiedName();
            const Role parentRole = open.isEmpty() ? Role::Other : open.constLast().role;
            const int parent = open.isEmpty() ? -1 : open.constLast().node;
            if (parentRole == Role::Walked && name == QLatin1String("section"))
                m_nodes[parent].exactSectionChild = true;
            Role role = open.isEmpty() ? Role::Root : roleOf(parentRole, name);
            const qsizetype to = reader.characterOffset();
            const std::optional<qsizetype> from = tagStart(text, to, name, false);
            if (!from)
                role = Role::Other;
            if (role == Role::Other) {
                open.append({role, -1});
                continue;
            }
            Node node;
            node.name = name.toString();
            node.parent = parent;
            node.tagFrom = *from;
            node.tagTo = to;
            if (role != Role::Binary) {
                const QXmlStreamAttributes attributes = reader.attributes();
                node.id = attributes.value(QLatin1String("id")).toString();
                node.className = attributes.value(QLatin1String("class")).toString();
                node.nameAttribute = attributes.value(QLatin1String("name")).toString();
            }
            const int index = int(m_nodes.size());
            m_nodes.append(node);
            if (role == Role::Binary)
                m_emptied.append(index);
            if (role == Role::Walked) {
                if (parentRole == Role::Root) {
                    m_bodies.append(index);
                    m_nodes[index].body = true;
                    m_emptied.append(index);
                } else if (parentRole == Role::TitleInfo) {
                    m_annotation = index;
                } else {
                    m_nodes[parent].sections.append(index);
                }
            }
            open.append({role, index});
        } else if (token == QXmlStreamReader::EndElement && !open.isEmpty()) {
            const Open closed = open.takeLast();
            if (closed.node < 0)
                continue;
            Node &node = m_nodes[closed.node];
            const qsizetype to = reader.characterOffset();
            if (to == node.tagTo) { // "<x/>"
                node.endFrom = node.endTo = to;
                continue;
            }
            const std::optional<qsizetype> from = tagStart(text, to, node.name, true);
            if (!from)
                return false; // an element of the text ends where the text does not say
            node.endFrom = *from;
            node.endTo = to;
        }
    }
    return !reader.hasError() && !m_nodes.isEmpty();
}

QString Fb2Reader::Outline::rootOnly(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const int emptied : m_emptied) {
        const Node &node = m_nodes.at(emptied);
        out += QStringView(text).mid(at, node.tagTo - at);
        at = node.endFrom;
    }
    out += QStringView(text).mid(at);
    return out;
}

int Fb2Reader::Outline::levelsAbove(int element) const
{
    int levels = 0;
    for (int i = m_nodes.at(element).parent; i >= 0; i = m_nodes.at(i).parent)
        ++levels;
    return levels;
}

QString Fb2Reader::Outline::walkText(
    const QString &text, const QList<int> &elements, bool withSections) const
{
    const QStringView all(text);
    QList<int> above;
    for (int i = m_nodes.at(elements.first()).parent; i >= 0; i = m_nodes.at(i).parent)
        above.prepend(i);
    QString out;
    out.reserve(m_nodes.at(elements.last()).endTo - m_nodes.at(elements.first()).tagFrom
        + 64 * above.size());
    for (const int i : std::as_const(above)) {
        const Node &outer = m_nodes.at(i);
        out += QLatin1Char('<') + outer.name;
        appendAttribute(out, QLatin1String("id"), outer.id);
        appendAttribute(out, QLatin1String("class"), outer.className);
        out += QLatin1Char('>');
    }
    for (const int element : elements) {
        const Node &node = m_nodes.at(element);
        qsizetype at = node.tagFrom;
        for (const int i : withSections ? QList<int>() : node.sections) {
            const Node &section = m_nodes.at(i);
            out += all.mid(at, section.tagTo - at);
            at = section.endFrom;
        }
        out += all.mid(at, node.endTo - at);
    }
    for (auto i = above.crbegin(); i != above.crend(); ++i)
        out += QLatin1String("</") + m_nodes.at(*i).name + QLatin1Char('>');
    return out;
}

// Recursion is bounded: the document nests no deeper than XmlLimits allows.
void Fb2Reader::Outline::collectWalked(
    int node, const QDomElement &element, QList<QDomElement> &out) const
{
    out.append(element);
    const QList<int> &sections = m_nodes.at(node).sections;
    qsizetype next = 0;
    for (QDomElement child = element.firstChildElement(); !child.isNull() && next < sections.size();
         child = child.nextSiblingElement()) {
        if (isSection(child.tagName()))
            collectWalked(sections.at(next++), child, out);
    }
}

struct Fb2Reader::Parsed
{
    QString text; // decoded, entities made XML-safe
    Outline outline;
    QDomDocument document;
};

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
    Parsed parsed;
    Description description;
    // Binaries taken from the markup may sit anywhere, in the bodies too.
    const Parts parts = metadataOnly && fb2Source ? Parts::DescriptionOnly
        : fb2Source                               ? Parts::RootOnly
                                                  : Parts::Whole;
    if (!parseDocument(bytes, parts, &parsed, &description))
        return false;

    const QDomElement root = parsed.document.documentElement();
    m_binaries = fb2Source ? fb2Source->resources() : binariesFromDom(root);
    takeDescription(description);
    if (metadataOnly)
        return true;

    appendText(parsed, bookStyleSheet(root));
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
    const QByteArray &bytes, Parts parts, Parsed *parsed, Description *description)
{
    // Markup too large for a DOM is refused before it is built, or decoded
    // when its size alone tells.
    XmlLimits::Verdict verdict = XmlLimits::tooLongToDecode(bytes) ? XmlLimits::Verdict::TooLong
                                                                   : XmlLimits::Verdict::Fits;
    QString &text = parsed->text;
    const bool document = parts != Parts::DescriptionOnly;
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
        && (verdict == XmlLimits::Verdict::TooDeep || !parsed->outline.read(text)
            || !parsed->document.setContent(
                parts == Parts::Whole ? text : parsed->outline.rootOnly(text))
            || parsed->document.documentElement().tagName() != QLatin1String("FictionBook"))) {
        m_lastError = invalidXmlError();
        return false;
    }
    if (!readDescription(text, description)) {
        m_lastError = invalidXmlError();
        return false;
    }
    return true;
}

void Fb2Reader::appendText(const Parsed &parsed, const Css::StyleSheet &styleSheet)
{
    const Outline &outline = parsed.outline;
    QList<SectionWalk> walks;
    if (const int annotation = outline.annotation(); annotation >= 0) {
        const QString &id = outline.node(annotation).id;
        planSection(
            walks, outline, annotation, id.isEmpty() ? QStringLiteral("annotation") : id, 1);
    }

    int bodyNumber = 0;
    for (const int body : outline.bodies()) {
        const Outline::Node &node = outline.node(body);
        const QString defaultId = QStringLiteral("body-%1").arg(bodyNumber++);
        QString chunkId = node.id;
        if (!node.exactSectionChild) {
            if (chunkId.isEmpty())
                chunkId = node.nameAttribute;
            planSection(walks, outline, body, chunkId.isEmpty() ? defaultId : chunkId, 1);
            continue;
        }
        // The walk leaves the sections out, so this is the body's own title,
        // epigraphs and images.
        walks.append({body, chunkId.isEmpty() ? defaultId : chunkId, 1});
        planSections(walks, outline, body, defaultId, 1);
    }
    walkInOrder(parsed, walks, styleSheet);
}

// The walks one tree serves: parts of the book with few elements above them
// (the annotation, a body, top-level sections of a body), parsed whole on
// the thread that walks them, with the walks of every section inside. The
// elements above are repeated once per job, however deep and many the
// sections under them; small sections side by side share a job.
struct Fb2Reader::WalkJob
{
    QList<int> roots; // in the outline, siblings in document order
    bool withSections = true; // false for a body's own walk: its sections are parts
    qsizetype first = 0; // its walks, [first, end) of the planned list
    qsizetype end = 0;
    qsizetype length = 0; // of the roots as written
};

QList<Fb2Reader::WalkJob> Fb2Reader::planJobs(
    const Outline &outline, const QList<SectionWalk> &walks)
{
    // Sections side by side join a job until it is large enough to be worth
    // a thread.
    constexpr qsizetype kJobLength = 64 * 1024;
    QList<WalkJob> jobs;
    for (qsizetype i = 0; i < walks.size(); ++i) {
        const int element = walks.at(i).element;
        const Outline::Node &node = outline.node(element);
        const bool topSection = node.parent >= 0 && outline.node(node.parent).body
            && outline.node(node.parent).exactSectionChild;
        const bool joins = topSection && !jobs.isEmpty() && jobs.last().length < kJobLength
            && outline.node(jobs.last().roots.first()).parent == node.parent;
        if (joins) {
            jobs.last().roots.append(element);
            jobs.last().length += outline.length(element);
        } else if (jobs.isEmpty() || node.body || topSection || element == outline.annotation()) {
            jobs.append({{element}, !(node.body && node.exactSectionChild), i, i,
                outline.length(element)});
        }
        jobs.last().end = i + 1;
    }
    return jobs;
}

void Fb2Reader::walkJob(const Parsed &parsed, const QList<SectionWalk> &walks, const WalkJob &job,
    const Css::StyleSheet &styleSheet,
    const std::function<bool(qsizetype, QList<ContentChunk>)> &take) const
{
    const Outline &outline = parsed.outline;
    // A tree of the job's own, parsed on its thread; the elements above
    // keep the style sheet's selectors matching as in the book.
    QDomDocument document;
    QList<QDomElement> elements;
    if (document.setContent(outline.walkText(parsed.text, job.roots, job.withSections))) {
        QDomElement root = document.documentElement();
        for (int level = outline.levelsAbove(job.roots.first()); level > 0; --level)
            root = root.firstChildElement();
        for (const int node : job.roots) {
            if (job.withSections)
                outline.collectWalked(node, root, elements);
            else
                elements.append(root);
            root = root.nextSiblingElement();
        }
    }
    for (qsizetype i = job.first; i < job.end; ++i) {
        const SectionWalk &walk = walks.at(i);
        // A part that did not parse keeps nothing, as markup that breaks off.
        const QList<ContentChunk> chunks = HtmlBlockParser::parseChunks(
            elements.value(i - job.first), walk.chunkId, kChunkWeightThreshold, kParseParams,
            &styleSheet, m_providerId, m_filePath, QString(), walk.depth);
        if (!take(i, chunks))
            return;
    }
}

void Fb2Reader::walkInOrder(
    const Parsed &parsed, const QList<SectionWalk> &walks, const Css::StyleSheet &styleSheet)
{
    // Each part parses a tree of its own, and they only read the text and
    // the sheet, so they run side by side; their chunks are kept in
    // document order. Walking ahead stops where the budget surely would:
    // what is left is walked here, in its turn, until the budget ends the
    // book.
    const QList<WalkJob> jobs = planJobs(parsed.outline, walks);
    std::vector<std::optional<QList<ContentChunk>>> walked(size_t(walks.size()));
    std::atomic<qint64> walkedText {0};
    const qint64 maxText = m_budget.maxTextCost();
    ParallelWork::run(int(jobs.size()), [&](int j) {
        if (walkedText.load() > maxText)
            return;
        walkJob(parsed, walks, jobs.at(j), styleSheet, [&](qsizetype i, QList<ContentChunk> chunks) {
            qint64 text = 0;
            for (const ContentChunk &chunk : std::as_const(chunks))
                text += OpenBudget::textCost(chunk);
            walked[size_t(i)] = std::move(chunks);
            return (walkedText += text) <= maxText;
        });
    });
    qsizetype job = 0;
    for (qsizetype i = 0; i < walks.size(); ++i) {
        std::optional<QList<ContentChunk>> &chunks = walked[size_t(i)];
        if (!chunks) {
            while (jobs.at(job).end <= i)
                ++job;
            walkJob(parsed, walks, jobs.at(job), styleSheet,
                [&walked](qsizetype k, QList<ContentChunk> rest) {
                    if (!walked[size_t(k)])
                        walked[size_t(k)] = std::move(rest);
                    return true;
                });
        }
        const bool kept = keepChunks(*chunks, walks.at(i).chunkId);
        chunks.reset();
        if (!kept)
            return;
    }
}

// Recursion is bounded: the document nests no deeper than XmlLimits allows.
void Fb2Reader::planSection(QList<SectionWalk> &walks, const Outline &outline, int element,
    const QString &chunkId, int depth)
{
    walks.append({element, chunkId, depth});
    planSections(walks, outline, element, chunkId, depth + 1);
}

void Fb2Reader::planSections(
    QList<SectionWalk> &walks, const Outline &outline, int parent, const QString &prefix, int depth)
{
    int generated = 0;
    for (const int child : outline.node(parent).sections) {
        QString chunkId = outline.node(child).id;
        if (chunkId.isEmpty())
            chunkId = QStringLiteral("%1/section-%2").arg(prefix).arg(generated++);
        planSection(walks, outline, child, chunkId, depth);
    }
}
