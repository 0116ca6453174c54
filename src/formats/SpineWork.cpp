#include "SpineWork.h"

#include "DocumentChunkBuilder.h"
#include "DomParse.h"
#include "EpubPackage.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageHeader.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "ReaderBase.h"
#include "XmlLimits.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

// One chunk holding one picture of the spine.
QList<ContentChunk> imageChunk(const QString &spinePath, const QString &imageUrl)
{
    DocumentChunkBuilder builder(spinePath, ReaderBase::kChunkWeightThreshold);
    builder.appendImage(imageUrl, -1.0, -1.0, -1.0, TextStyle());
    return builder.build();
}

} // namespace

SpineWork::SpineWork(OpenBudget &budget, const StopFlag &stop, IByteSource &source, Book book)
    : m_budget(budget), m_stop(stop), m_source(&source), m_book(std::move(book)), m_gate(budget)
{ }

void SpineWork::add(const QString &spinePath)
{
    if (m_indexOf.contains(spinePath))
        return;
    m_indexOf.insert(spinePath, int(m_entries.size()));
    m_entries.emplace_back().path = spinePath;
}

void SpineWork::start()
{
    readAhead();
    walkAheadFrom(0);
}

SpineWork::Finished SpineWork::finish(const QString &spinePath)
{
    const int index = m_indexOf.value(spinePath);
    Entry &entry = m_entries[size_t(index)];
    if (!entry.walked && entry.pastEstimate)
        walkAheadFrom(index);
    // Documents walked ahead hold memory this one may need: dropped first
    // when the estimate says it would not fit beside them, and otherwise
    // once it passed the bound beside them, to be walked once more. Whether
    // it fits is for the measured bound to say, not the estimate.
    if (!entry.walked && entry.readDone && !fitsHeap(entry.walkBytes))
        dropWalksAfter(index);
    walk(index, false);
    if (entry.pastMemory && dropWalksAfter(index)) {
        unwalk(entry);
        walk(index, false);
    }
    Finished finished;
    if (entry.pastMemory) {
        if (!m_stop.isSet())
            m_budget.runOutOfMemory();
        finished.budgetSpent = true;
        return finished;
    }
    const EntryRead read = m_budget.count(*m_source, spinePath, entry.read.status, entry.read.size);
    if (m_budget.exhausted()) {
        finished.budgetSpent = true;
    } else {
        finished.leftOut = OpenBudget::readProblem(spinePath, read);
        if (finished.leftOut.isEmpty() && entry.read.status == EntryRead::Complete)
            settle(entry, finished);
    }
    entry.walk = {}; // its chunks are the reader's now
    return finished;
}

SpineWork::Finished SpineWork::finishRead(
    const QString &spinePath, QByteArray bytes, IByteSource &source)
{
    m_source = &source;
    add(spinePath);
    const int index = m_indexOf.value(spinePath);
    Entry &entry = m_entries[size_t(index)];
    // As if read ahead by the open; walked in its turn.
    entry = Entry();
    entry.path = spinePath;
    entry.read = {spinePath, EntryRead::Complete, bytes.size()};
    entry.basisAhead = OpenBudget::estimate(bytes).styleBasis();
    entry.bytes = std::move(bytes);
    entry.readDone = true;
    return finish(spinePath);
}

void SpineWork::settle(Entry &entry, Finished &finished)
{
    if (!entry.inOrder) {
        if (sheetsAsInBookOrder(entry.walk, entry.path)
            && m_budget.takeStyleWork(entry.walk.styleWork, entry.path, entry.basisAhead)) {
            for (const SheetUse &use : std::as_const(entry.walk.sheets))
                m_bookSheets.take(use, m_budget, entry.path, true);
        } else {
            // Only a book with hostile sheets gets here.
            entry.inOrder = true;
            walkEntry(entry, m_source->readEntryPart(entry.path, IByteSource::kMaxReadBytes),
                m_budget.walkStop(m_stop, &entry.pastMemory));
            if (entry.pastMemory) {
                entry.walk = {};
                if (!m_stop.isSet())
                    m_budget.runOutOfMemory();
                return;
            }
        }
    }
    DocumentWalk &walk = entry.walk;
    if (entry.inOrder)
        m_budget.chargeStyleWork(walk.styleWork, entry.path);
    // As if each read were made in its turn.
    for (const Read &read : std::as_const(walk.reads)) {
        if (m_countedReads.contains(read.path))
            continue;
        const EntryRead::Status counted
            = m_budget.count(*m_source, read.path, read.status, read.size, read.cap).status;
        if ((counted == EntryRead::Complete || counted == EntryRead::Truncated) && read.size > 0)
            m_countedReads.insert(read.path);
    }
    finished.fonts = std::move(walk.fonts);
    finished.leftOut = std::move(walk.leftOut);
    finished.chunks = std::move(walk.chunks);
}

void SpineWork::readAhead()
{
    ParallelWork::run(int(m_entries.size()), [this](int i) {
        if (!pastBudget() && !m_stop.isSet())
            read(i, kSideBySideBytes);
    });
    qint64 basis = 0;
    for (size_t i = 0; i < m_entries.size() && !pastBudget() && !m_stop.isSet(); ++i) {
        if (!m_entries[i].readDone)
            read(int(i));
        basis += m_entries[i].basisAhead;
    }
    estimateBounds(0);
    // The walks made ahead share the style work the markup read may earn.
    m_styleWork.emplace(m_budget.styleWorkLeft(basis));
}

void SpineWork::estimateBounds(int from)
{
    // Book order most likely keeps none of an entry whose estimated text or
    // bytes before it pass the bounds: walked ahead, it would take the
    // place of one that book order keeps. It is walked in its turn if book
    // order gets that far.
    // Nor does it give an entry more style work than the estimates before
    // it earn, with none spent: a costly sheet's first documents are then
    // cut ahead where book order cuts them.
    qint64 text = 0;
    qint64 kept = 0;
    qint64 basis = 0;
    for (size_t i = size_t(from); i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        entry.pastEstimate
            = text > m_budget.textLeft() || kept > m_budget.maxKeptBytes() - m_budget.keptBytes();
        text += entry.textAhead;
        kept += entry.keptAhead;
        basis += entry.basisAhead;
        entry.styleWorkAhead = m_budget.styleWorkLeft(basis);
    }
}

void SpineWork::walkAheadFrom(int from)
{
    if (from > 0)
        estimateBounds(from);
    std::vector<int> order;
    for (int i = from; i < int(m_entries.size()); ++i) {
        if (!m_entries[size_t(i)].walked && !m_entries[size_t(i)].pastEstimate)
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return m_entries[size_t(a)].bytes.size() > m_entries[size_t(b)].bytes.size();
    });
    ParallelWork::run(int(order.size()), [this, &order](int k) { walk(order[size_t(k)], true); });
}

void SpineWork::walk(int i, bool ahead)
{
    Entry &entry = m_entries[size_t(i)];
    if (entry.walked || (ahead && (entry.pastEstimate || pastBudget() || m_stop.isSet())))
        return;
    std::optional<qint64> place;
    if (ahead && !(place = m_gate.enter(entry.walkBytes, i)))
        return;
    const auto left = qScopeGuard([&] {
        if (ahead)
            m_gate.leave(*place);
    });
    if (!entry.readDone)
        read(i);
    entry.inOrder = !ahead;
    bool pastMemory = false;
    walkEntry(entry, {std::exchange(entry.bytes, {}), entry.read.status},
        m_budget.walkStop(m_stop, &pastMemory));
    if (pastMemory) {
        // Made ahead alone, after every document before it and with none
        // after it held, it passed the bound as it would in its turn: the
        // book ends there, and it is not walked again.
        const bool asInTurn = !ahead || (m_gate.close(*place) && endsBookHere(i));
        unwalk(entry);
        entry.pastMemory = asInTurn;
        entry.walked = asInTurn;
        return;
    }
    qint64 text = 0;
    qint64 bytes = 0;
    for (const ContentChunk &chunk : std::as_const(entry.walk.chunks)) {
        text += OpenBudget::textCost(chunk);
        bytes += OpenBudget::keptBytes(chunk);
    }
    m_doneText += text;
    m_doneKeptBytes += bytes;
    entry.walked = true;
}

bool SpineWork::endsBookHere(int index) const
{
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        const bool held = entry.walked && !entry.pastMemory;
        if (int(i) < index ? !held : int(i) > index && held && !entry.walk.chunks.isEmpty())
            return false;
    }
    return true;
}

bool SpineWork::fitsHeap(qint64 walkBytes) const
{
    const qint64 used = m_budget.heapBytesNow();
    return used < 0 || used + walkBytes <= m_budget.maxHeapBytes();
}

bool SpineWork::dropWalksAfter(int index)
{
    bool dropped = false;
    for (size_t i = size_t(index) + 1; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (entry.walked && !entry.walk.chunks.isEmpty()) {
            unwalk(entry);
            dropped = true;
        }
    }
    return dropped;
}

void SpineWork::unwalk(Entry &entry)
{
    // The sums that stop walks ahead keep what it counted: they only stop
    // walks ahead sooner.
    entry.walk = {};
    entry.bytes = {};
    entry.walked = false;
    entry.readDone = false;
    entry.pastMemory = false;
}

bool SpineWork::pastBudget() const
{
    return m_doneBytes.load() > m_budget.maxInflatedBytes()
        || m_doneText.load() > m_budget.maxTextCost()
        || m_doneKeptBytes.load() > m_budget.maxKeptBytes();
}

void SpineWork::read(int i, qint64 cap)
{
    Entry &entry = m_entries[size_t(i)];
    // The open's one source serves every read.
    EntryRead read = m_source->readEntryPart(entry.path, cap);
    if (read.status == EntryRead::Truncated && cap < IByteSource::kMaxReadBytes)
        return;
    entry.read = {entry.path, read.status, read.bytes.size()};
    m_doneBytes += read.bytes.size();
    if (read.status == EntryRead::Complete) {
        const OpenBudget::Estimate estimate = OpenBudget::estimate(read.bytes);
        entry.basisAhead = estimate.styleBasis();
        entry.textAhead = estimate.text;
        entry.keptAhead = estimate.keptBytes();
        entry.walkBytes = estimate.walkBytes();
        entry.bytes = std::move(read.bytes);
    }
    entry.readDone = true;
}

void SpineWork::walkEntry(Entry &entry, EntryRead read, const StopFlag &stop)
{
    DocumentWalk &walk = entry.walk;
    walk = {};
    if (read.status != EntryRead::Complete || read.bytes.isEmpty())
        return;
    if (XmlLimits::tooLongToDecode(read.bytes)) {
        walk.leftOut
            = entry.path + QLatin1Char(' ') + XmlLimits::reason(XmlLimits::Verdict::TooLong);
    } else if (ImageHeader::isRaster(ImageHeader::formatOf(read.bytes))) {
        // Picture books list their page images in the spine: show the
        // picture rather than its bytes decoded as text. The bytes decide,
        // not the declared media type.
        walk.chunks
            = imageChunk(entry.path, ImageUrl::build(m_book.providerId, entry.path, m_book.path));
    } else {
        QString text = QString::fromUtf8(read.bytes);
        read.bytes = QByteArray();
        walkDocument(entry, std::move(text), stop);
    }
}

void SpineWork::walkDocument(Entry &entry, QString text, const StopFlag &stop)
{
    const QString &spinePath = entry.path;
    const bool inOrder = entry.inOrder;
    DocumentWalk &walk = entry.walk;
    walk.styleWork = inOrder
        ? Css::WorkAccount(m_budget.styleWorkLeft(entry.basisAhead), nullptr, stop)
        : Css::WorkAccount(
            qMin(m_styleWork->allowance(), entry.styleWorkAhead), &*m_styleWork, stop);

    QString xml = HtmlEntities::toXmlSafe(text);
    const XmlLimits::Verdict verdict = XmlLimits::check(xml);
    if (XmlLimits::isTooLarge(verdict)) {
        walk.leftOut = spinePath + QLatin1Char(' ') + XmlLimits::reason(verdict);
        return;
    }
    QDomDocument document;
    // Too deep a document is refused before the DOM is built, like one
    // that does not parse.
    if (verdict != XmlLimits::Verdict::Fits || !DomParse::setReadContent(document, xml, stop)) {
        if (stop.isSet())
            return;
        walk.chunks = HtmlBlockParser::parseChunks(
            text, spinePath, ReaderBase::kChunkWeightThreshold, ReaderBase::kParseParams, stop);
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
        if (const std::optional<Css::StyleSheet> sheet = linkedSheet(path, walk, inOrder))
            sheets.append(*sheet);
    }
    const QDomNodeList styles = document.elementsByTagName(QStringLiteral("style"));
    for (int i = 0; i < styles.size(); ++i) {
        if (const std::optional<Css::StyleSheet> sheet
            = inlineSheet(styles.at(i).toElement().text(), spinePath, walk, inOrder))
            sheets.append(*sheet);
    }

    // Resolved against the document, not the sheet that declared them;
    // read and registered by the reader in book order, so that the book's
    // bound on fonts takes them in that order.
    for (const Css::FontFace &face : sheets.fontFaces()) {
        if (!face.src.isEmpty())
            walk.fonts.append(QDir::cleanPath(documentFolder + face.src));
    }

    walk.chunks = HtmlBlockParser::parseChunks(document.documentElement(), spinePath,
        ReaderBase::kChunkWeightThreshold, ReaderBase::kParseParams, sheets, m_book.providerId,
        m_book.path, documentFolder, 1, walk.styleWork);
}

std::optional<Css::StyleSheet> SpineWork::linkedSheet(
    const QString &path, DocumentWalk &walk, bool inOrder)
{
    QMutexLocker lock(&m_mutex);
    LinkedRead &known = m_linkedReads[path];
    QString text;
    const bool gaveSheet = known.length >= 0 || known.read.status == EntryRead::Truncated;
    if (!gaveSheet) {
        const EntryRead read = m_source->readEntryPart(path, Css::kMaxSheetLength);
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
    const SheetUse use {path, known.length, false, true};
    const bool taken = inOrder ? m_bookSheets.take(use, m_budget, QString(), true)
                               : m_linkedSheets.contains(path) || aheadTakes(known.length);
    walk.sheets.append({path, known.length, taken, true});
    if (!taken)
        return std::nullopt;
    const auto cached = m_linkedSheets.constFind(path);
    if (cached != m_linkedSheets.constEnd())
        return *cached;
    if (text.isEmpty())
        text = QString::fromUtf8(m_source->readEntryPart(path, Css::kMaxSheetLength).bytes);
    return *m_linkedSheets.insert(path, Css::StyleSheet::parse(text, m_stop));
}

std::optional<Css::StyleSheet> SpineWork::inlineSheet(
    const QString &text, const QString &spinePath, DocumentWalk &walk, bool inOrder)
{
    if (text.size() > Css::kMaxSheetLength)
        return std::nullopt; // parses to nothing
    const QByteArray key = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
        QCryptographicHash::Md5);
    const SheetUse use {QString::fromLatin1(key.toHex()), text.size(), false, false};
    QMutexLocker lock(&m_mutex);
    const bool taken = inOrder ? m_bookSheets.take(use, m_budget, spinePath, true)
                               : m_inlineSheets.contains(key) || aheadTakes(text.size());
    walk.sheets.append({use.key, use.length, taken, false});
    if (!taken)
        return std::nullopt;
    const auto cached = m_inlineSheets.constFind(key);
    if (cached != m_inlineSheets.constEnd())
        return *cached;
    return *m_inlineSheets.insert(key, Css::StyleSheet::parse(text, m_stop));
}

bool SpineWork::aheadTakes(qint64 length)
{
    if (length > m_budget.maxSheetText() - m_aheadSheetText)
        return false;
    m_aheadSheetText += length;
    return true;
}

bool SpineWork::BookSheets::take(
    const SheetUse &use, OpenBudget &budget, const QString &spinePath, bool log)
{
    if (use.linked) {
        const auto decided = linked.constFind(use.key);
        if (decided != linked.constEnd())
            return *decided;
        return *linked.insert(use.key, budget.takeSheet(use.length, use.key, log));
    }
    if (inlined.contains(use.key))
        return true;
    if (!budget.takeSheet(use.length, QStringLiteral("a <style> of ") + spinePath, log))
        return false;
    inlined.insert(use.key);
    return true;
}

bool SpineWork::sheetsAsInBookOrder(const DocumentWalk &walk, const QString &spinePath) const
{
    // Book order tried on copies: nothing is counted.
    BookSheets sheets = m_bookSheets;
    OpenBudget budget = m_budget;
    return std::all_of(walk.sheets.begin(), walk.sheets.end(), [&](const SheetUse &use) {
        return sheets.take(use, budget, spinePath, false) == use.taken;
    });
}
