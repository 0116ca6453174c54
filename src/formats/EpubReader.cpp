#include "EpubReader.h"

#include "AppFontRegistry.h"
#include "DocumentChunkBuilder.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "XmlLimits.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDebug>
#include <QDomNodeList>
#include <QFileInfo>
#include <QMutex>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

constexpr char kContainerPath[] = "META-INF/container.xml";
constexpr char kDcNs[] = "http://purl.org/dc/elements/1.1/";

// Everything up to and including the last "/"; empty at the archive root.
QString folderOf(const QString &entryPath)
{
    const qsizetype slash = entryPath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : entryPath.left(slash + 1);
}

QString decodedHref(const QString &href)
{
    return QUrl::fromPercentEncoding(href.toUtf8());
}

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

// Moves to the next start element. False at the end, at an XML error, or
// when the markup nests deeper than any real book, which counts as broken.
bool nextStartElement(QXmlStreamReader &reader, int &depth)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            --depth;
        else if (token == QXmlStreamReader::StartElement)
            return ++depth <= XmlLimits::kMaxXmlDepth;
    }
    return false;
}

// The signatures of the book image formats.
bool isImageData(const QByteArray &bytes)
{
    return bytes.startsWith("\xFF\xD8\xFF") // JPEG
        || bytes.startsWith("\x89PNG\r\n\x1A\n") || bytes.startsWith("GIF87a")
        || bytes.startsWith("GIF89a") || (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
}

// One chunk holding one picture of the spine.
QList<ContentChunk> imageChunk(const QString &spinePath, const QString &imageUrl)
{
    DocumentChunkBuilder builder(spinePath, ReaderBase::kChunkWeightThreshold);
    builder.appendImage(imageUrl, -1.0, -1.0, -1.0, TextStyle());
    return builder.build();
}

} // namespace

EpubReader::EpubReader(SourceFactory sourceFactory, QString providerId)
    : ReaderBase(std::move(sourceFactory), std::move(providerId))
{ }

void EpubReader::clear()
{
    ReaderBase::clear();
    m_packageFolder.clear();
    m_manifest.clear();
    m_spine.clear();
}

QByteArray EpubReader::readWhole(const IByteSource &source, const QString &name, QString *problem)
{
    EntryRead read = m_budget.read(source, name);
    if (problem)
        *problem = OpenBudget::readProblem(name, read);
    return read.status == EntryRead::Complete ? std::move(read.bytes) : QByteArray();
}

bool EpubReader::parseOpen(const QString &path, bool metadataOnly)
{
    clear();

    const std::unique_ptr<IByteSource> source = makeSource();
    if (!source || !source->open(path)) {
        m_lastError = QStringLiteral("Cannot open EPUB file: ") + path;
        return false;
    }
    if (!metadataOnly)
        m_contentHash = source->contentHash();
    if (stopRequested())
        return false;

    const QByteArray container = readWhole(*source, QLatin1String(kContainerPath), nullptr);
    if (container.isEmpty()) {
        m_lastError = QStringLiteral("Missing or invalid META-INF/container.xml");
        return false;
    }
    QString opfPath;
    if (!parseContainer(container, opfPath)) {
        m_lastError = QStringLiteral("Could not find OPF rootfile path in container.xml");
        return false;
    }
    m_packageFolder = folderOf(opfPath);

    const QByteArray opf = readWhole(*source, opfPath, nullptr);
    if (stopRequested())
        return false;
    if (opf.isEmpty()) {
        m_packageFolder.clear();
        m_lastError = QStringLiteral("Cannot read OPF file: ") + opfPath;
        return false;
    }
    parseOpf(opf, *source, metadataOnly);
    if (m_title.isEmpty())
        m_title = QFileInfo(path).completeBaseName();
    m_filePath = path;
    if (metadataOnly)
        return true;

    appendSpine(*source);
    if (failWhenAllLeftOut()) {
        const QString error = m_lastError;
        const QByteArray hash = m_contentHash;
        clear();
        m_lastError = error;
        m_contentHash = hash;
        return false;
    }
    if (m_chunks.isEmpty())
        m_chunks.append(emptyBookChunk(m_filePath));
    return true;
}

// The shared state of one open's walks on the pool.
struct EpubReader::SpineWork
{
    // How a read made by a walk ended.
    struct Read
    {
        QString path;
        EntryRead::Status status = EntryRead::Missing;
        qint64 size = 0; // bytes the read gave
    };
    struct Entry
    {
        bool readDone = false;
        bool walked = false;
        Read read;
        QByteArray bytes; // read, not yet walked
        QList<Read> sheetReads; // in the order the walk looked them up
        DocumentWalk walk;
    };
    struct Sheet
    {
        EntryRead::Status status = EntryRead::Complete;
        qint64 size = 0;
        Css::StyleSheet sheet;
    };

    SpineWork(const EpubReader &r, const IByteSource &s) : reader(r), source(s) { }

    // A linked sheet read whole and not empty is parsed once per open,
    // whichever walk needs it first, and one too long to be a style sheet is
    // skipped once; any other is looked up again by each document that links
    // it. The budget counts the reads later, in spine order.
    std::optional<Css::StyleSheet> sheet(const QString &path, QList<Read> *reads)
    {
        QMutexLocker lock(&mutex);
        const auto it = sheets.constFind(path);
        if (it != sheets.constEnd()) {
            reads->append({path, it->status, it->size});
            return it->sheet;
        }
        const EntryRead read = source.readEntryPart(path, Css::kMaxSheetLength);
        reads->append({path, read.status, read.bytes.size()});
        if (read.status == EntryRead::Truncated) {
            qWarning() << "Style sheet skipped, longer than" << Css::kMaxSheetLength
                       << "bytes:" << path;
            sheets.insert(path, {read.status, read.bytes.size(), {}});
            return std::nullopt;
        }
        if (read.status != EntryRead::Complete || read.bytes.isEmpty())
            return std::nullopt;
        const Css::StyleSheet parsed = Css::StyleSheet::parse(QString::fromUtf8(read.bytes));
        sheets.insert(path, {read.status, read.bytes.size(), parsed});
        return parsed;
    }

    // Reads the entries in spine order before any is walked, so that the
    // walks can start with the largest: a book's one huge document (its
    // notes, often last) would otherwise be walked alone at the end. Stops
    // where the budget surely would; the opening thread reads the rest in
    // its turn.
    void readAhead()
    {
        for (size_t i = 0; i < entries.size() && !pastBudget(); ++i)
            read(int(i));
    }
    // The order to walk in: the largest entries first.
    std::vector<int> walkOrder() const
    {
        std::vector<int> order(entries.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
            return entries[size_t(a)].bytes.size() > entries[size_t(b)].bytes.size();
        });
        return order;
    }

    // Walks entry i. Walked ahead, past what the budget can surely hold, it
    // is left to the opening thread, which then walks it in its turn.
    void walk(int i, bool ahead)
    {
        Entry &entry = entries[size_t(i)];
        if (entry.walked || (ahead && pastBudget()))
            return;
        if (!entry.readDone)
            read(i);
        entry.walk = reader.walkEntry(
            {std::exchange(entry.bytes, {}), entry.read.status}, paths.at(i),
            [this, &entry](const QString &path) { return sheet(path, &entry.sheetReads); });
        qint64 text = 0;
        for (const ContentChunk &chunk : std::as_const(entry.walk.chunks))
            text += OpenBudget::textCost(chunk);
        doneText += text;
        entry.walked = true;
    }

    // Whole entries read, or text walked, beyond the limits: the book ends
    // before the entries not yet walked, or soon after.
    bool pastBudget() const
    {
        return doneBytes.load() > reader.m_budget.maxInflatedBytes()
            || doneText.load() > reader.m_budget.maxTextCost();
    }

    void read(int i)
    {
        Entry &entry = entries[size_t(i)];
        // The open's one source serves every read, one at a time.
        EntryRead read = source.readEntryPart(paths.at(i), IByteSource::kMaxReadBytes);
        entry.read = {paths.at(i), read.status, read.bytes.size()};
        doneBytes += read.bytes.size();
        if (read.status == EntryRead::Complete)
            entry.bytes = std::move(read.bytes);
        entry.readDone = true;
    }

    const EpubReader &reader;
    const IByteSource &source;
    QStringList paths; // each spine entry once, in first-listed order
    std::vector<Entry> entries;
    std::atomic<qint64> doneBytes {0};
    std::atomic<qint64> doneText {0};
    QMutex mutex;
    QHash<QString, Sheet> sheets;
};

// Every spine document in order, while the budget holds. A document listed
// again is shown again, but read and walked only the first time.
void EpubReader::appendSpine(IByteSource &source)
{
    SpineWork work(*this, source);
    QHash<QString, int> indexOf;
    for (const QString &spinePath : std::as_const(m_spine)) {
        if (!indexOf.contains(spinePath)) {
            indexOf.insert(spinePath, int(work.paths.size()));
            work.paths.append(spinePath);
        }
    }
    work.entries.resize(size_t(work.paths.size()));
    work.readAhead();
    const std::vector<int> order = work.walkOrder();
    ParallelWork::run(int(order.size()), [&work, &order](int k) { work.walk(order[size_t(k)], true); });

    QSet<QString> countedSheets;
    QSet<QString> loadedFonts;
    QHash<QString, QList<ContentChunk>> walked;
    for (const QString &spinePath : std::as_const(m_spine)) {
        const auto again = walked.constFind(spinePath);
        if (again != walked.constEnd()) {
            if (!keepChunks(*again, spinePath))
                return;
            continue;
        }
        const qsizetype chunksBefore = m_chunks.size();
        const int notesBefore = noteCount();
        const int index = indexOf.value(spinePath);
        work.walk(index, false);
        SpineWork::Entry &entry = work.entries[size_t(index)];
        const EntryRead read
            = m_budget.count(source, spinePath, entry.read.status, entry.read.size);
        if (m_budget.exhausted()) {
            noteBudgetSpent(spinePath);
            return;
        }
        const QString problem = OpenBudget::readProblem(spinePath, read);
        if (!problem.isEmpty()) {
            leaveOut(spinePath, problem);
        } else if (entry.read.status == EntryRead::Complete) {
            // As if each sheet were read in its turn: once per open when it
            // gave a sheet, by each document that links it otherwise.
            for (const SpineWork::Read &sheet : std::as_const(entry.sheetReads)) {
                if (countedSheets.contains(sheet.path))
                    continue;
                const EntryRead::Status counted
                    = m_budget
                          .count(source, sheet.path, sheet.status, sheet.size,
                              Css::kMaxSheetLength)
                          .status;
                if ((counted == EntryRead::Complete || counted == EntryRead::Truncated)
                    && sheet.size > 0)
                    countedSheets.insert(sheet.path);
            }
            finishWalk(entry.walk, spinePath, source, loadedFonts);
        }
        entry.walk = {}; // its chunks are the book's now
        if (m_budget.exhausted()) {
            noteBudgetSpent(spinePath);
            return;
        }
        // A document left out is left out once.
        walked.insert(spinePath,
            noteCount() == notesBefore ? m_chunks.mid(chunksBefore) : QList<ContentChunk>());
    }
}

EpubReader::DocumentWalk EpubReader::walkEntry(
    EntryRead read, const QString &spinePath, const SheetLookup &sheets) const
{
    DocumentWalk walk;
    if (read.status != EntryRead::Complete || read.bytes.isEmpty())
        return walk;
    if (XmlLimits::tooLongToDecode(read.bytes)) {
        walk.leftOut
            = spinePath + QLatin1Char(' ') + XmlLimits::reason(XmlLimits::Verdict::TooLong);
    } else if (isImageData(read.bytes)) {
        // Picture books list their page images in the spine: show the
        // picture rather than its bytes decoded as text. The bytes decide,
        // not the declared media type.
        walk.chunks = imageChunk(spinePath, ImageUrl::build(m_providerId, spinePath, m_filePath));
    } else {
        QString text = QString::fromUtf8(read.bytes);
        read.bytes = QByteArray();
        walk = walkDocument(std::move(text), spinePath, sheets);
    }
    return walk;
}

void EpubReader::finishWalk(const DocumentWalk &walk, const QString &spinePath,
    IByteSource &source, QSet<QString> &loadedFonts)
{
    if (!walk.leftOut.isEmpty()) {
        leaveOut(spinePath, walk.leftOut);
        return;
    }
    for (const QString &path : walk.fonts) {
        if (loadedFonts.contains(path))
            continue;
        loadedFonts.insert(path);
        AppFontRegistry::addFontData(readWhole(source, path, nullptr));
    }
    keepChunks(walk.chunks, spinePath);
}

bool EpubReader::parseContainer(const QByteArray &xml, QString &opfPath)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (nextStartElement(reader, depth)) {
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

bool EpubReader::parseOpf(const QByteArray &xml, IByteSource &source, bool metadataOnly)
{
    QXmlStreamReader reader(xml);
    QString coverId;
    QStringList itemOrder; // the manifest's document order, for the cover fallback
    int depth = 0;
    while (nextStartElement(reader, depth)) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == QLatin1String("title") || name == QLatin1String("creator")) {
            QString &target = name == QLatin1String("title") ? m_title : m_author;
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
            if (!metadataOnly && isFontMediaType(item.mediaType))
                AppFontRegistry::addFontData(
                    readWhole(source, QDir::cleanPath(m_packageFolder + item.href), nullptr));
            m_manifest.insert(id, item);
            itemOrder.append(id);
        } else if (name == QLatin1String("itemref")) {
            const auto it
                = m_manifest.constFind(attributes.value(QLatin1String("idref")).toString());
            if (it != m_manifest.constEnd())
                m_spine.append(QDir::cleanPath(m_packageFolder + it->href));
        }
    }

    if (!coverId.isEmpty()) {
        const auto it = m_manifest.constFind(coverId);
        if (it != m_manifest.constEnd())
            m_coverEntry = QDir::cleanPath(m_packageFolder + it->href);
        return true;
    }
    // No declared cover: the first image item, in manifest order, whose id
    // says "cover".
    for (const QString &id : std::as_const(itemOrder)) {
        const ManifestItem item = m_manifest.value(id);
        if (id.contains(QLatin1String("cover"), Qt::CaseInsensitive)
            && item.mediaType.startsWith(QLatin1String("image/"))) {
            m_coverEntry = QDir::cleanPath(m_packageFolder + item.href);
            break;
        }
    }
    return true;
}

EpubReader::DocumentWalk EpubReader::walkDocument(
    QString text, const QString &spinePath, const SheetLookup &sheets) const
{
    DocumentWalk walk;
    QString xml = HtmlEntities::toXmlSafe(text);
    const XmlLimits::Verdict verdict = XmlLimits::check(xml);
    if (verdict == XmlLimits::Verdict::TooManyElements || verdict == XmlLimits::Verdict::TooLong) {
        walk.leftOut = spinePath + QLatin1Char(' ') + XmlLimits::reason(verdict);
        return walk;
    }
    QDomDocument document;
    // Too deep a document is refused before the DOM is built, like one
    // that does not parse.
    if (verdict == XmlLimits::Verdict::TooDeep || !document.setContent(xml)) {
        walk.chunks
            = HtmlBlockParser::parseChunks(text, spinePath, kChunkWeightThreshold, kParseParams);
        return walk;
    }
    text = QString();
    xml = QString();

    const QString documentFolder = folderOf(spinePath);
    Css::StyleSheet merged;

    const QDomNodeList links = document.elementsByTagName(QStringLiteral("link"));
    for (int i = 0; i < links.size(); ++i) {
        const QDomElement link = links.at(i).toElement();
        if (link.attribute(QStringLiteral("rel")).toLower() != QLatin1String("stylesheet"))
            continue;
        const QString path
            = QDir::cleanPath(documentFolder + decodedHref(link.attribute(QStringLiteral("href"))));
        if (const std::optional<Css::StyleSheet> sheet = sheets(path))
            merged.append(*sheet);
    }

    const QDomNodeList styles = document.elementsByTagName(QStringLiteral("style"));
    for (int i = 0; i < styles.size(); ++i)
        merged.append(Css::StyleSheet::parse(styles.at(i).toElement().text()));

    // Resolved against the document, not the sheet that declared them.
    for (const Css::FontFace &face : std::as_const(merged.fontFaces)) {
        if (!face.src.isEmpty())
            walk.fonts.append(QDir::cleanPath(documentFolder + face.src));
    }

    walk.chunks = HtmlBlockParser::parseChunks(document.documentElement(), spinePath,
        kChunkWeightThreshold, kParseParams, &merged, m_providerId, m_filePath, documentFolder, 1);
    return walk;
}
