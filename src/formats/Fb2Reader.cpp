#include "Fb2Reader.h"

#include "CssParser.h"
#include "DomParse.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "TextEncoding.h"
#include "WalkGate.h"
#include "XmlLimits.h"

#include <QDomDocument>
#include <QFileInfo>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <algorithm>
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

} // namespace

struct Fb2Reader::Parsed
{
    QString text; // decoded, entities made XML-safe
    Fb2Outline outline;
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

QString Fb2Reader::sourceError(const IByteSource &source) const
{
    const auto *fb2Source = dynamic_cast<const Fb2ByteSource *>(&source);
    return fb2Source ? fb2Source->errorText() : QString();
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
    // The source took the hash in its open: a metadata open has it too.
    const std::unique_ptr<IByteSource> source
        = openSource(path, true, QStringLiteral("Cannot open FB2 file: "));
    m_filePath = path;
    if (!source)
        return false;
    const auto *fb2Source = dynamic_cast<const Fb2ByteSource *>(source.get());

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

    appendText(parsed, bookSheets(root));
    if (stopFlag().isSet())
        return false;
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
    const QString safe = HtmlEntities::toXmlSafe(head);
    // The read pays the square of one element's attributes: an element
    // past the bound goes to the whole parse, which refuses it.
    Description description;
    if (head.isEmpty() || XmlLimits::check(safe) == XmlLimits::Verdict::ElementTooWide
        || !readDescription(safe, &description))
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
        text = HtmlEntities::toXmlSafe(TextEncoding::decode(bytes, QString(), stopFlag()));
        if (stopFlag().isSet())
            return false;
        if (document)
            verdict = XmlLimits::check(text);
    }
    // Markup that does not parse is refused as it is below, and saves the
    // parse the walk to its error.
    if (verdict != XmlLimits::Verdict::Fits && verdict != XmlLimits::Verdict::Malformed) {
        m_lastError
            = QStringLiteral("Cannot read this book: the document ") + XmlLimits::reason(verdict);
        return false;
    }
    if (document) {
        const bool outlined
            = verdict == XmlLimits::Verdict::Fits && parsed->outline.read(text, stopFlag());
        if (!outlined && stopFlag().isSet())
            return false;
        if (!outlined
            || !DomParse::setReadContent(parsed->document,
                parts == Parts::Whole ? text : parsed->outline.rootOnly(text), stopFlag())
            || parsed->document.documentElement().tagName() != QLatin1String("FictionBook")) {
            if (stopFlag().isSet())
                return false;
            m_lastError = invalidXmlError();
            return false;
        }
    }
    if (!readDescription(text, description)) {
        m_lastError = invalidXmlError();
        return false;
    }
    return true;
}

Css::SheetList Fb2Reader::bookSheets(const QDomElement &root)
{
    Css::SheetList sheets;
    for (QDomElement child = root.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.tagName() != QLatin1String("stylesheet"))
            continue;
        const QString type = child.attribute(QStringLiteral("type"));
        if (!type.isEmpty() && type != QLatin1String("text/css"))
            continue;
        const QString text = child.text();
        // One too long to be a sheet parses to nothing, and costs nothing.
        if (text.size() <= Css::kMaxSheetLength
            && m_budget.takeSheet(text.size(), QStringLiteral("a stylesheet of the book")))
            sheets.append(Css::StyleSheet::parse(text, stopFlag()));
    }
    return sheets;
}

void Fb2Reader::appendText(const Parsed &parsed, const Css::SheetList &sheets)
{
    const Fb2Outline &outline = parsed.outline;
    QList<SectionWalk> walks;
    if (const int annotation = outline.annotation(); annotation >= 0) {
        const QString &id = outline.node(annotation).id;
        planSection(
            walks, outline, annotation, id.isEmpty() ? QStringLiteral("annotation") : id, 1);
    }

    int bodyNumber = 0;
    for (const int body : outline.bodies()) {
        const Fb2Outline::Node &node = outline.node(body);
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
    walkInOrder(parsed, walks, sheets);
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
    const Fb2Outline &outline, const QList<SectionWalk> &walks)
{
    // Sections side by side join a job until it is large enough to be worth
    // a thread.
    constexpr qsizetype kJobLength = 64 * 1024;
    QList<WalkJob> jobs;
    for (qsizetype i = 0; i < walks.size(); ++i) {
        const int element = walks.at(i).element;
        const Fb2Outline::Node &node = outline.node(element);
        const bool topSection = node.parent >= 0 && outline.node(node.parent).body
            && outline.node(node.parent).exactSectionChild;
        const bool joins = topSection && !jobs.isEmpty() && jobs.last().length < kJobLength
            && outline.node(jobs.last().roots.first()).parent == node.parent;
        if (joins) {
            jobs.last().roots.append(element);
            jobs.last().length += outline.length(element);
        } else if (jobs.isEmpty() || node.body || topSection || element == outline.annotation()) {
            jobs.append(
                {{element}, !(node.body && node.exactSectionChild), i, i, outline.length(element)});
        }
        jobs.last().end = i + 1;
    }
    return jobs;
}

void Fb2Reader::parseJob(
    const Parsed &parsed, const WalkJob &job, JobTree *tree, const StopFlag &stop)
{
    const Fb2Outline &outline = parsed.outline;
    // A tree of the job's own, parsed on its thread; the elements above
    // keep the style sheets' selectors matching as in the book.
    if (!DomParse::setReadContent(
            tree->document, outline.walkText(parsed.text, job.roots, job.withSections), stop))
        return;
    QDomElement root = tree->document.documentElement();
    for (int level = outline.levelsAbove(job.roots.first()); level > 0; --level)
        root = root.firstChildElement();
    for (const int node : job.roots) {
        if (job.withSections)
            outline.collectWalked(node, root, tree->elements);
        else
            tree->elements.append(root);
        root = root.nextSiblingElement();
    }
}

Fb2Reader::Walked Fb2Reader::walkSection(const JobTree &tree, const WalkJob &job,
    const SectionWalk &walk, qsizetype index, const Css::SheetList &sheets,
    Css::WorkAccount styleWork) const
{
    // A part that did not parse keeps nothing, as markup that breaks off.
    Walked walked {{}, styleWork};
    walked.chunks = HtmlBlockParser::parseChunks(tree.elements.value(index - job.first),
        walk.chunkId, kChunkWeightThreshold, kParseParams, sheets, m_providerId, m_filePath,
        QString(), walk.depth, walked.styleWork);
    return walked;
}

qint64 Fb2Reader::jobWalkBytes(const Parsed &parsed, const WalkJob &job)
{
    const Fb2Outline &outline = parsed.outline;
    const auto of = [&](int element) {
        return OpenBudget::walkBytes(
            QStringView(parsed.text)
                .sliced(outline.node(element).tagFrom, outline.length(element)));
    };
    qint64 bytes = 0;
    for (const int root : job.roots) {
        bytes += of(root);
        // A body's own walk leaves its sections to walks of their own.
        if (!job.withSections) {
            for (const int section : outline.node(root).sections)
                bytes -= of(section);
        }
    }
    return qMax<qint64>(0, bytes);
}

void Fb2Reader::walkInOrder(
    const Parsed &parsed, const QList<SectionWalk> &walks, const Css::SheetList &sheets)
{
    // Each part parses a tree of its own, and they only read the text and
    // the sheets, so they run side by side; their chunks are kept in
    // document order. Walking ahead stops where the budget surely would,
    // and styles no more than the open's style work allows, however the
    // parts interleave: a walk kept is one that styled what book order
    // gives it (as in any ordinary book), and any other is walked here, in
    // its turn, with what book order leaves, until the budget ends the book.
    const QList<WalkJob> jobs = planJobs(parsed.outline, walks);
    std::vector<std::optional<Walked>> walked(size_t(walks.size()));
    walkAhead(parsed, jobs, walks, sheets, walked);

    JobTree tree; // of the job last walked here
    qsizetype job = 0;
    for (qsizetype i = 0; i < walks.size(); ++i) {
        if (stopFlag().isSet())
            return;
        const QString &chunkId = walks.at(i).chunkId;
        std::optional<Walked> &chunks = walked[size_t(i)];
        if (!chunks || !m_budget.takeStyleWork(chunks->styleWork, chunkId)) {
            while (jobs.at(job).end <= i)
                ++job;
            chunks = walkInTurn(parsed, jobs, job, walks.at(i), i, sheets, tree, walked);
            if (!chunks) {
                if (stopFlag().isSet())
                    return;
                m_budget.runOutOfMemory();
                noteBudgetSpent(chunkId);
                return;
            }
            m_budget.chargeStyleWork(chunks->styleWork, chunkId);
        }
        const bool kept = keepChunks(chunks->chunks, chunkId);
        chunks.reset();
        if (!kept)
            return;
    }
}

void Fb2Reader::walkAhead(const Parsed &parsed, const QList<WalkJob> &jobs,
    const QList<SectionWalk> &walks, const Css::SheetList &sheets,
    std::vector<std::optional<Walked>> &walked) const
{
    // A part starts only while the open's memory leaves room for it
    // (WalkGate); one that passes the bound is dropped, and walked in its
    // turn.
    std::atomic<qint64> walkedText {0};
    std::atomic<qint64> walkedBytes {0};
    const qint64 maxText = m_budget.maxTextCost();
    const qint64 maxBytes = m_budget.maxKeptBytes();
    const auto pastBudget
        = [&] { return walkedText.load() > maxText || walkedBytes.load() > maxBytes; };
    Css::SharedWork styleWork(m_budget.styleWorkLeft());
    WalkGate gate(m_budget);
    const StopFlag &stop = stopFlag();
    ParallelWork::run(int(jobs.size()), [&](int j) {
        const WalkJob &job = jobs.at(j);
        const qint64 cost = jobWalkBytes(parsed, job);
        std::optional<qint64> place;
        if (pastBudget() || stop.isSet() || !(place = gate.enter(cost)))
            return;
        const auto left = qScopeGuard([&] { gate.leave(*place); });
        bool pastMemory = false;
        const StopFlag walkStop = m_budget.walkStop(stop, &pastMemory);
        JobTree tree;
        parseJob(parsed, job, &tree, walkStop);
        for (qsizetype i = job.first; i < job.end && !pastMemory; ++i) {
            Walked ahead = walkSection(tree, job, walks.at(i), i, sheets,
                Css::WorkAccount(styleWork.allowance(), &styleWork, walkStop));
            if (pastMemory)
                return;
            qint64 text = 0;
            qint64 bytes = 0;
            for (const ContentChunk &chunk : std::as_const(ahead.chunks)) {
                text += OpenBudget::textCost(chunk);
                bytes += OpenBudget::keptBytes(chunk);
            }
            walked[size_t(i)] = std::move(ahead);
            walkedText += text;
            walkedBytes += bytes;
            if (pastBudget() || stop.isSet())
                return;
        }
    });
}

std::optional<Fb2Reader::Walked> Fb2Reader::walkInTurn(const Parsed &parsed,
    const QList<WalkJob> &jobs, qsizetype jobIndex, const SectionWalk &walk, qsizetype index,
    const Css::SheetList &sheets, JobTree &tree, std::vector<std::optional<Walked>> &walked) const
{
    // Parts walked ahead hold memory this one may need: dropped first when
    // the estimate says it would not fit beside them, and otherwise once it
    // passed the bound beside them, to be walked once more. Whether it fits
    // is for the measured bound to say, not the estimate.
    const auto dropLater = [&walked, index] {
        const auto later = walked.begin() + index + 1;
        const bool held = std::any_of(
            later, walked.end(), [](const std::optional<Walked> &w) { return w.has_value(); });
        std::fill(later, walked.end(), std::nullopt);
        return held;
    };
    const qint64 cost = tree.job == jobIndex ? 0 : jobWalkBytes(parsed, jobs.at(jobIndex));
    const auto fits = [&] {
        const qint64 used = m_budget.heapBytesNow();
        return used < 0 || used + cost <= m_budget.maxHeapBytes();
    };
    if (!fits())
        dropLater();
    std::optional<Walked> chunks = walkAlone(parsed, jobs, jobIndex, walk, index, sheets, tree);
    if (!chunks && dropLater())
        chunks = walkAlone(parsed, jobs, jobIndex, walk, index, sheets, tree);
    return chunks;
}

std::optional<Fb2Reader::Walked> Fb2Reader::walkAlone(const Parsed &parsed,
    const QList<WalkJob> &jobs, qsizetype jobIndex, const SectionWalk &walk, qsizetype index,
    const Css::SheetList &sheets, JobTree &tree) const
{
    const WalkJob &job = jobs.at(jobIndex);
    bool pastMemory = false;
    const StopFlag walkStop = m_budget.walkStop(stopFlag(), &pastMemory);
    if (tree.job != jobIndex) {
        tree = JobTree();
        tree.job = jobIndex;
        parseJob(parsed, job, &tree, walkStop);
    }
    Walked walked = walkSection(tree, job, walk, index, sheets,
        Css::WorkAccount(m_budget.styleWorkLeft(), nullptr, walkStop));
    if (pastMemory || stopFlag().isSet()) {
        tree = JobTree(); // a tree cut short serves no later part
        return std::nullopt;
    }
    return walked;
}

// Recursion is bounded: the document nests no deeper than XmlLimits allows.
void Fb2Reader::planSection(QList<SectionWalk> &walks, const Fb2Outline &outline, int element,
    const QString &chunkId, int depth)
{
    walks.append({element, chunkId, depth});
    planSections(walks, outline, element, chunkId, depth + 1);
}

void Fb2Reader::planSections(QList<SectionWalk> &walks, const Fb2Outline &outline, int parent,
    const QString &prefix, int depth)
{
    int generated = 0;
    for (const int child : outline.node(parent).sections) {
        QString chunkId = outline.node(child).id;
        if (chunkId.isEmpty())
            chunkId = QStringLiteral("%1/section-%2").arg(prefix).arg(generated++);
        planSection(walks, outline, child, chunkId, depth);
    }
}
