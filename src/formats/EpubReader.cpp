#include "EpubReader.h"

#include "AppFontRegistry.h"
#include "CssCascade.h"
#include "DocumentChunkBuilder.h"
#include "DomParse.h"
#include "EpubPackage.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "ParallelWork.h"
#include "SpineWork.h"
#include "XmlLimits.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QScopeGuard>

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
    m_package = {};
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
    if (stopFlag().isSet())
        return false;

    QString tooLong;
    const QByteArray container = EpubPackage::readPackageFile(
        m_budget, *source, QLatin1String(EpubPackage::kContainerPath), &tooLong);
    if (stopFlag().isSet())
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
    const bool found = EpubPackage::parseContainer(container, opfPath, stopFlag());
    if (stopFlag().isSet())
        return false;
    if (!found) {
        m_lastError = QStringLiteral("Could not find OPF rootfile path in container.xml");
        return false;
    }

    const QByteArray opf = EpubPackage::readPackageFile(m_budget, *source, opfPath, &tooLong);
    if (stopFlag().isSet())
        return false;
    if (!tooLong.isEmpty() || opf.isEmpty()) {
        m_lastError
            = tooLong.isEmpty() ? QStringLiteral("Cannot read OPF file: ") + opfPath : tooLong;
        return false;
    }
    m_package = EpubPackage::parsePackage(opf, EpubPackage::folderOf(opfPath), stopFlag());
    m_title = m_package.title;
    m_author = m_package.author;
    m_coverEntry = m_package.coverEntry;
    if (stopFlag().isSet())
        return false;
    if (m_title.isEmpty())
        m_title = QFileInfo(path).completeBaseName();
    m_filePath = path;
    if (metadataOnly)
        return true;

    for (const QString &font : std::as_const(m_package.fonts))
        addFont(*source, font);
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

// Every spine document in order, while the budget holds. A document listed
// again is shown again, but read and walked only the first time.
bool EpubReader::appendSpine(IByteSource &source)
{
    const std::unique_ptr<SpineWork> ownedWork = newSpineWork(source);
    SpineWork &work = *ownedWork;
    m_spineWork = &work;
    const auto done = qScopeGuard([this] { m_spineWork = nullptr; });
    for (const QString &spinePath : std::as_const(m_package.spine))
        work.add(spinePath);
    work.readAhead();
    const std::vector<int> order = work.walkOrder();
    ParallelWork::run(
        int(order.size()), [&work, &order](int k) { work.walk(order[size_t(k)], true); });

    QHash<QString, QList<ContentChunk>> walked;
    for (const QString &spinePath : std::as_const(m_package.spine)) {
        if (stopFlag().isSet())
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
        if (stopFlag().isSet())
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
    SpineWork::DocumentWalk &walk = work.entry(spinePath).walk;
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
    SpineWork::DocumentWalk &walk = entry.walk;
    if (entry.inOrder)
        m_budget.chargeStyleWork(walk.styleWork, spinePath);
    // As if each read were made in its turn.
    for (const SpineWork::Read &read : std::as_const(walk.reads)) {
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

std::unique_ptr<SpineWork> EpubReader::newSpineWork(IByteSource &source)
{
    return std::make_unique<SpineWork>(m_budget, stopFlag(), source,
        [this](EntryRead read, const QString &spinePath, IByteSource &from) {
            walkEntry(std::move(read), spinePath, from);
        });
}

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
        m_ownWork = newSpineWork(source);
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
    SpineWork::DocumentWalk &walk = entry.walk;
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
