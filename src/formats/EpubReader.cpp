#include "EpubReader.h"

#include "AppFontRegistry.h"
#include "DocumentChunkBuilder.h"
#include "DomParse.h"
#include "EpubPackage.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "XmlLimits.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace {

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
    m_ownWork.reset();
    m_fontPaths.clear();
    m_fontBytes = 0;
    m_fontsNoted = false;
    m_packageFolder.clear();
    m_manifest.clear();
    m_spine.clear();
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

    QString tooLong;
    const QByteArray container
        = readPackageFile(*source, QLatin1String(EpubPackage::kContainerPath), &tooLong);
    if (stopRequested())
        return false;
    if (!tooLong.isEmpty()) {
        m_lastError = tooLong;
        return false;
    }
    if (container.isEmpty()) {
        m_lastError = QStringLiteral("Missing or invalid META-INF/container.xml");
        return false;
    }
    QString opfPath;
    const bool found = parseContainer(container, opfPath, stopFlag());
    if (stopRequested())
        return false;
    if (!found) {
        m_lastError = QStringLiteral("Could not find OPF rootfile path in container.xml");
        return false;
    }
    m_packageFolder = EpubPackage::folderOf(opfPath);

    const QByteArray opf = readPackageFile(*source, opfPath, &tooLong);
    if (stopRequested())
        return false;
    if (!tooLong.isEmpty() || opf.isEmpty()) {
        m_packageFolder.clear();
        m_lastError
            = tooLong.isEmpty() ? QStringLiteral("Cannot read OPF file: ") + opfPath : tooLong;
        return false;
    }
    parseOpf(opf, *source, metadataOnly);
    if (stopRequested())
        return false;
    if (m_title.isEmpty())
        m_title = QFileInfo(path).completeBaseName();
    m_filePath = path;
    if (metadataOnly)
        return true;

    if (!appendSpine(*source))
        return false;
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

// The shared state of one open's walks on the pool, and what the in-order
// finish has settled about the book's style sheets.
//
// Walks made ahead run side by side, so they cannot know what book order
// leaves them: the style sheet text still allowed (linked sheets count once,
// inline ones once per distinct text) and the cascade work. They go by
// sums shared among them instead, so that all of them together parse and
// style no more than one open may. The in-order finish then checks each
// walk against book order: when the sheets it took, and the elements it
// styled, are those book order gives, the walk stands (as in every ordinary
// book, which gets nowhere near either bound); otherwise the document is
// walked again in its turn, with exactly what book order leaves. The book
// thus comes out the same on any number of threads.
struct EpubReader::SpineWork
{
    struct Entry
    {
        bool readDone = false;
        bool walked = false;
        Read read; // of the document itself
        qint64 textAhead = 0; // the text its bytes may give, for the style allowance
        QByteArray bytes; // read, not yet walked
        bool inOrder = false; // walked in its turn, with what book order leaves
        DocumentWalk walk;
    };
    // How a linked sheet was read: once per open when it gave a sheet or
    // was too long to be one, by each document that links it otherwise.
    struct LinkedRead
    {
        Read read;
        qint64 length = -1; // characters of a sheet that can be parsed
    };

    static constexpr qint64 kSideBySideBytes = 4 * 1024 * 1024;

    SpineWork(EpubReader &r, IByteSource &s) : reader(r), source(&s) { }

    Entry &entry(const QString &spinePath) { return entries[size_t(indexOf.value(spinePath))]; }
    // The entry of a document, made when it has none yet.
    Entry &add(const QString &spinePath)
    {
        if (!indexOf.contains(spinePath)) {
            indexOf.insert(spinePath, int(paths.size()));
            paths.append(spinePath);
            entries.emplace_back();
        }
        return entry(spinePath);
    }

    // Reads the entries in spine order before any is walked, so that the
    // walks can start with the largest: a book's one huge document (its
    // notes, often last) would otherwise be walked alone at the end. Stops
    // where the budget surely would; the opening thread reads the rest in
    // its turn.
    //
    // Entries of ordinary size are read side by side on the pool, each read
    // held to kSideBySideBytes so that the reads in flight stay small; the
    // longer ones are read after them, one at a time, in spine order.
    void readAhead()
    {
        ParallelWork::run(int(entries.size()), [this](int i) {
            if (!pastBudget() && !stopped())
                read(i, kSideBySideBytes);
        });
        qint64 text = 0;
        for (size_t i = 0; i < entries.size() && !pastBudget() && !stopped(); ++i) {
            if (!entries[i].readDone)
                read(int(i));
            text += entries[i].textAhead;
        }
        // The walks made ahead share the style work the text read may earn.
        styleWork.emplace(reader.m_budget.styleWorkLeft(text));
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

    // Walks entry i. Walked ahead, past what the budget can surely hold or
    // once the open is stopped, it is left to the opening thread, which
    // then walks it in its turn.
    void walk(int i, bool ahead)
    {
        Entry &entry = entries[size_t(i)];
        if (entry.walked || (ahead && (pastBudget() || stopped())))
            return;
        if (!entry.readDone)
            read(i);
        entry.inOrder = !ahead;
        reader.walkEntry({std::exchange(entry.bytes, {}), entry.read.status}, paths.at(i), *source);
        qint64 text = 0;
        for (const ContentChunk &chunk : std::as_const(entry.walk.chunks))
            text += OpenBudget::textCost(chunk);
        doneText += text;
        entry.walked = true;
    }

    bool stopped() const { return reader.stopFlag().isSet(); }

    // Whole entries read, or text walked, beyond the limits: the book ends
    // before the entries not yet walked, or soon after.
    bool pastBudget() const
    {
        return doneBytes.load() > reader.m_budget.maxInflatedBytes()
            || doneText.load() > reader.m_budget.maxTextCost();
    }

    // Reads entry i; one cut at a cap below the per-read one is dropped,
    // to be read again without it.
    void read(int i, qint64 cap = IByteSource::kMaxReadBytes)
    {
        Entry &entry = entries[size_t(i)];
        // The open's one source serves every read.
        EntryRead read = source->readEntryPart(paths.at(i), cap);
        if (read.status == EntryRead::Truncated && cap < IByteSource::kMaxReadBytes)
            return;
        entry.read = {paths.at(i), read.status, read.bytes.size()};
        doneBytes += read.bytes.size();
        if (read.status == EntryRead::Complete) {
            entry.textAhead = OpenBudget::textEstimate(read.bytes);
            entry.bytes = std::move(read.bytes);
        }
        entry.readDone = true;
    }

    // The linked sheet at a cleaned path for a walk, when it styles the
    // document: read, and parsed once per open, whichever walk needs it first.
    std::optional<Css::StyleSheet> linkedSheet(const QString &path, const IByteSource &from,
        QHash<QString, Css::StyleSheet> &cache, DocumentWalk &walk, bool inOrder)
    {
        QMutexLocker lock(&mutex);
        LinkedRead &known = linkedReads[path];
        QString text;
        const bool gaveSheet = known.length >= 0 || known.read.status == EntryRead::Truncated;
        if (!gaveSheet) {
            const EntryRead read = from.readEntryPart(path, Css::kMaxSheetLength);
            known = {{path, read.status, read.bytes.size(), Css::kMaxSheetLength}, -1};
            if (read.status == EntryRead::Truncated)
                qWarning() << "Style sheet skipped, longer than" << Css::kMaxSheetLength
                           << "bytes:" << path;
            if (read.status == EntryRead::Complete && !read.bytes.isEmpty()) {
                text = QString::fromUtf8(read.bytes);
                known.length = text.size();
            }
        }
        walk.reads.append(known.read);
        if (known.length < 0)
            return std::nullopt;
        const bool taken = inOrder ? bookTakesLinked(path, known.length)
                                   : cache.contains(path) || aheadTakes(known.length);
        walk.sheets.append({path, known.length, taken, true});
        if (!taken)
            return std::nullopt;
        const auto cached = cache.constFind(path);
        if (cached != cache.constEnd())
            return *cached;
        if (text.isEmpty())
            text = QString::fromUtf8(from.readEntryPart(path, Css::kMaxSheetLength).bytes);
        return *cache.insert(path, Css::StyleSheet::parse(text, reader.stopFlag()));
    }

    // An inline sheet for a walk, when it styles the document: parsed once
    // per open, whichever walk meets its text first.
    std::optional<Css::StyleSheet> inlineSheet(
        const QString &text, const QString &spinePath, DocumentWalk &walk, bool inOrder)
    {
        if (text.size() > Css::kMaxSheetLength)
            return std::nullopt; // parses to nothing
        const QByteArray key = QCryptographicHash::hash(
            QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
            QCryptographicHash::Md5);
        QMutexLocker lock(&mutex);
        const bool taken = inOrder ? bookTakesInline(key, text.size(), spinePath)
                                   : inlineSheets.contains(key) || aheadTakes(text.size());
        walk.sheets.append({QString::fromLatin1(key.toHex()), text.size(), taken, false});
        if (!taken)
            return std::nullopt;
        const auto cached = inlineSheets.constFind(key);
        if (cached != inlineSheets.constEnd())
            return *cached;
        return *inlineSheets.insert(key, Css::StyleSheet::parse(text, reader.stopFlag()));
    }

    // A sheet parsed ahead while the shared sum allows it.
    bool aheadTakes(qint64 length)
    {
        if (length > reader.m_budget.maxSheetText() - aheadSheetText)
            return false;
        aheadSheetText += length;
        return true;
    }

    // Book order, on the opening thread.
    bool bookTakesLinked(const QString &path, qint64 length)
    {
        const auto decided = linkedTaken.constFind(path);
        if (decided != linkedTaken.constEnd())
            return *decided;
        return *linkedTaken.insert(path, reader.m_budget.takeSheet(length, path));
    }
    bool bookTakesInline(const QByteArray &key, qint64 length, const QString &spinePath)
    {
        if (inlineTaken.contains(key))
            return true;
        if (!reader.m_budget.takeSheet(length, QStringLiteral("a <style> of ") + spinePath))
            return false;
        inlineTaken.insert(key);
        return true;
    }
    // Whether the walk took the sheets book order gives it now; nothing is
    // counted.
    bool sheetsAsInBookOrder(const DocumentWalk &walk) const
    {
        qint64 left = reader.m_budget.sheetTextLeft();
        QHash<QString, bool> decided = linkedTaken;
        QSet<QString> inlineTakenHere;
        for (const SheetUse &use : walk.sheets) {
            bool taken = false;
            if (use.linked && decided.contains(use.key)) {
                taken = decided.value(use.key);
            } else if (!use.linked
                && (inlineTaken.contains(QByteArray::fromHex(use.key.toLatin1()))
                    || inlineTakenHere.contains(use.key))) {
                taken = true;
            } else {
                taken = use.length <= left;
                if (taken)
                    left -= use.length;
                if (use.linked)
                    decided.insert(use.key, taken);
                else if (taken)
                    inlineTakenHere.insert(use.key);
            }
            if (taken != use.taken)
                return false;
        }
        return true;
    }
    // Counts the walk's sheets in book order.
    void takeSheets(const DocumentWalk &walk, const QString &spinePath)
    {
        for (const SheetUse &use : walk.sheets) {
            if (use.linked)
                bookTakesLinked(use.key, use.length);
            else
                bookTakesInline(QByteArray::fromHex(use.key.toLatin1()), use.length, spinePath);
        }
    }

    EpubReader &reader;
    IByteSource *source; // that of the open, or of the last call on its own
    QStringList paths; // each spine entry once, in first-listed order
    QHash<QString, int> indexOf;
    std::vector<Entry> entries;
    std::atomic<qint64> doneBytes {0};
    std::atomic<qint64> doneText {0};
    std::optional<Css::SharedWork> styleWork; // set once the entries are read ahead

    QMutex mutex; // guards what the walks share, below
    QHash<QString, Css::StyleSheet> linkedSheets; // the cache, by cleaned path
    QHash<QString, LinkedRead> linkedReads;
    QHash<QByteArray, Css::StyleSheet> inlineSheets; // by digest of their text
    QSet<QString> loadedFonts; // settled in book order, on the opening thread
    qint64 aheadSheetText = 0;

    // Settled in book order, on the opening thread.
    QHash<QString, bool> linkedTaken;
    QSet<QByteArray> inlineTaken;
    QSet<QString> countedReads;
};

// Every spine document in order, while the budget holds. A document listed
// again is shown again, but read and walked only the first time.
bool EpubReader::appendSpine(IByteSource &source)
{
    SpineWork work(*this, source);
    m_spineWork = &work;
    const auto done = qScopeGuard([this] { m_spineWork = nullptr; });
    for (const QString &spinePath : std::as_const(m_spine))
        work.add(spinePath);
    work.readAhead();
    const std::vector<int> order = work.walkOrder();
    ParallelWork::run(
        int(order.size()), [&work, &order](int k) { work.walk(order[size_t(k)], true); });

    QHash<QString, QList<ContentChunk>> walked;
    for (const QString &spinePath : std::as_const(m_spine)) {
        if (stopRequested())
            return false;
        const auto again = walked.constFind(spinePath);
        if (again != walked.constEnd()) {
            if (!keepChunks(*again, spinePath))
                return true;
            continue;
        }
        const qsizetype chunksBefore = m_chunks.size();
        const int notesBefore = noteCount();
        const int index = work.indexOf.value(spinePath);
        work.walk(index, false);
        SpineWork::Entry &entry = work.entries[size_t(index)];
        const EntryRead read
            = m_budget.count(source, spinePath, entry.read.status, entry.read.size);
        if (m_budget.exhausted()) {
            noteBudgetSpent(spinePath);
            return true;
        }
        const QString problem = OpenBudget::readProblem(spinePath, read);
        if (!problem.isEmpty())
            leaveOut(spinePath, problem);
        else if (entry.read.status == EntryRead::Complete)
            finishWalk(spinePath, source, work.loadedFonts);
        if (stopRequested())
            return false;
        entry.walk = {}; // its chunks are the book's now
        if (m_budget.exhausted()) {
            noteBudgetSpent(spinePath);
            return true;
        }
        // A document left out is left out once.
        walked.insert(spinePath,
            noteCount() == notesBefore ? m_chunks.mid(chunksBefore) : QList<ContentChunk>());
    }
    return true;
}

void EpubReader::walkEntry(EntryRead read, const QString &spinePath, IByteSource &source)
{
    SpineWork &work = *m_spineWork;
    DocumentWalk &walk = work.entry(spinePath).walk;
    walk = {};
    if (read.status != EntryRead::Complete || read.bytes.isEmpty())
        return;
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
        appendSpineChunks(std::move(text), spinePath, source, work.linkedSheets, work.loadedFonts);
    }
}

void EpubReader::finishWalk(
    const QString &spinePath, IByteSource &source, QSet<QString> &loadedFonts)
{
    SpineWork &work = *m_spineWork;
    SpineWork::Entry &entry = work.entry(spinePath);
    if (!entry.inOrder) {
        if (work.sheetsAsInBookOrder(entry.walk)
            && m_budget.takeStyleWork(entry.walk.styleWork, spinePath, entry.textAhead)) {
            work.takeSheets(entry.walk, spinePath);
        } else {
            // Only a book with hostile sheets gets here.
            entry.inOrder = true;
            walkEntry(
                source.readEntryPart(spinePath, IByteSource::kMaxReadBytes), spinePath, source);
        }
    }
    DocumentWalk &walk = entry.walk;
    if (entry.inOrder)
        m_budget.chargeStyleWork(walk.styleWork, spinePath);
    // As if each read were made in its turn.
    for (const Read &read : std::as_const(walk.reads)) {
        if (work.countedReads.contains(read.path))
            continue;
        const EntryRead::Status counted
            = m_budget.count(source, read.path, read.status, read.size, read.cap).status;
        if ((counted == EntryRead::Complete || counted == EntryRead::Truncated) && read.size > 0)
            work.countedReads.insert(read.path);
    }
    for (const QString &font : std::as_const(walk.fonts)) {
        if (!loadedFonts.contains(font)) {
            loadedFonts.insert(font);
            addFont(source, font);
        }
    }
    if (!walk.leftOut.isEmpty())
        leaveOut(spinePath, walk.leftOut);
    else
        keepChunks(walk.chunks, spinePath);
}

void EpubReader::addFont(const IByteSource &source, const QString &path)
{
    if (m_fontPaths.contains(path) || m_budget.exhausted())
        return;
    m_fontPaths.insert(path);
    const qint64 left = AppFontRegistry::kMaxBookFontBytes - m_fontBytes;
    if (left < AppFontRegistry::kMinFontCost) {
        if (!std::exchange(m_fontsNoted, true))
            qWarning() << "Fonts left out from" << path << "on: the book's fonts pass"
                       << OpenBudget::byteCount(AppFontRegistry::kMaxBookFontBytes);
        return;
    }
    const EntryRead read = m_budget.read(source, path, qMin(left, IByteSource::kMaxReadBytes));
    if (read.status == EntryRead::Missing)
        return;
    m_fontBytes += qMax<qint64>(read.bytes.size(), AppFontRegistry::kMinFontCost);
    if (read.status == EntryRead::Truncated) {
        // Longer than the fonts' bound allows: none after it fits either.
        m_fontBytes = AppFontRegistry::kMaxBookFontBytes;
        qWarning() << "Font skipped, past the"
                   << OpenBudget::byteCount(AppFontRegistry::kMaxBookFontBytes)
                   << "of fonts one book may have:" << path;
        m_fontsNoted = true;
        return;
    }
    if (read.status == EntryRead::Complete)
        AppFontRegistry::addFontData(read.bytes);
}

EpubReader::~EpubReader() = default;

void EpubReader::appendSpineChunks(QString text, const QString &spinePath, IByteSource &source,
    QHash<QString, Css::StyleSheet> &styleSheetCache, QSet<QString> &loadedFonts)
{
    if (m_spineWork) {
        // A walk of this reader's open: its in-order finish keeps the chunks.
        walkDocument(std::move(text), spinePath, source, styleSheetCache);
        return;
    }
    // On its own: walked in its turn, with what book order leaves, and kept
    // at once, as the open does with a document it walks in its turn.
    if (!m_ownWork)
        m_ownWork = std::make_unique<SpineWork>(*this, source);
    m_ownWork->source = &source;
    SpineWork::Entry &entry = m_ownWork->add(spinePath);
    entry.inOrder = true;
    // The estimate the open makes from the entry's bytes.
    entry.textAhead = OpenBudget::textEstimate(text.toUtf8());
    m_spineWork = m_ownWork.get();
    const auto done = qScopeGuard([this] { m_spineWork = nullptr; });
    walkDocument(std::move(text), spinePath, source, styleSheetCache);
    finishWalk(spinePath, source, loadedFonts);
    m_ownWork->entry(spinePath).walk = {};
}

void EpubReader::walkDocument(QString text, const QString &spinePath, IByteSource &source,
    QHash<QString, Css::StyleSheet> &styleSheetCache)
{
    SpineWork &work = *m_spineWork;
    SpineWork::Entry &entry = work.entry(spinePath);
    const bool inOrder = entry.inOrder;
    DocumentWalk &walk = entry.walk;
    walk.styleWork = inOrder
        ? Css::WorkAccount(m_budget.styleWorkLeft(entry.textAhead), nullptr, stopFlag())
        : Css::WorkAccount(work.styleWork->allowance(), &*work.styleWork, stopFlag());

    QString xml = HtmlEntities::toXmlSafe(text);
    const XmlLimits::Verdict verdict = XmlLimits::check(xml);
    if (verdict == XmlLimits::Verdict::TooManyElements || verdict == XmlLimits::Verdict::TooLong) {
        walk.leftOut = spinePath + QLatin1Char(' ') + XmlLimits::reason(verdict);
        return;
    }
    QDomDocument document;
    // Too deep a document is refused before the DOM is built, like one
    // that does not parse.
    const StopFlag &stop = stopFlag();
    if (verdict != XmlLimits::Verdict::Fits || !DomParse::setContent(document, xml, stop)) {
        if (stop.isSet())
            return;
        walk.chunks = HtmlBlockParser::parseChunks(
            text, spinePath, kChunkWeightThreshold, kParseParams, stop);
        return;
    }
    text = QString();
    xml = QString();

    // Linked sheets in link order, then inline ones: each shared with the
    // book's other documents, not copied.
    const QString documentFolder = EpubPackage::folderOf(spinePath);
    Css::SheetList sheets;
    const QDomNodeList links = document.elementsByTagName(QStringLiteral("link"));
    for (int i = 0; i < links.size(); ++i) {
        const QDomElement link = links.at(i).toElement();
        if (link.attribute(QStringLiteral("rel")).toLower() != QLatin1String("stylesheet"))
            continue;
        const QString path = QDir::cleanPath(
            documentFolder + EpubPackage::decodedHref(link.attribute(QStringLiteral("href"))));
        if (const std::optional<Css::StyleSheet> sheet
            = work.linkedSheet(path, source, styleSheetCache, walk, inOrder))
            sheets.append(*sheet);
    }
    const QDomNodeList styles = document.elementsByTagName(QStringLiteral("style"));
    for (int i = 0; i < styles.size(); ++i) {
        if (const std::optional<Css::StyleSheet> sheet
            = work.inlineSheet(styles.at(i).toElement().text(), spinePath, walk, inOrder))
            sheets.append(*sheet);
    }

    // Resolved against the document, not the sheet that declared them;
    // read and registered by the in-order finish, so that the book's bound
    // on fonts takes them in book order.
    for (const Css::FontFace &face : sheets.fontFaces()) {
        if (!face.src.isEmpty())
            walk.fonts.append(QDir::cleanPath(documentFolder + face.src));
    }

    walk.chunks
        = HtmlBlockParser::parseChunks(document.documentElement(), spinePath, kChunkWeightThreshold,
            kParseParams, sheets, m_providerId, m_filePath, documentFolder, 1, walk.styleWork);
}
