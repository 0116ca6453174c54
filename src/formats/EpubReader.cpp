// The EPUB reader: the package first (container, OPF, title, cover,
// manifest, spine), read within the open's budget; then, in a full open, the
// book's fonts and its spine. The spine documents are read and walked by a
// SpineWork, on the pool; the reader takes what each finished document gives
// in spine order and keeps it within the budget: chunks, notes for what was
// left out, the fonts its sheets name. A document the spine lists again is
// shown again from the chunks it gave the first time.

#include "EpubReader.h"

#include "AppFontRegistry.h"

#include <QDebug>
#include <QFileInfo>

#include <utility>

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
    const std::unique_ptr<IByteSource> source
        = openSource(path, !metadataOnly, QStringLiteral("Cannot open EPUB file: "));
    if (!source)
        return false;

    QString refused;
    const QByteArray container = EpubPackage::readPackageFile(
        m_budget, *source, QLatin1String(EpubPackage::kContainerPath), &refused);
    if (stopFlag().isSet())
        return false;
    if (!refused.isEmpty()) {
        m_lastError = refused;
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

    const QByteArray opf = EpubPackage::readPackageFile(m_budget, *source, opfPath, &refused);
    if (stopFlag().isSet())
        return false;
    if (!refused.isEmpty() || opf.isEmpty()) {
        m_lastError
            = refused.isEmpty() ? QStringLiteral("Cannot read OPF file: ") + opfPath : refused;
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
    const std::unique_ptr<SpineWork> work = newSpineWork(source);
    for (const QString &spinePath : std::as_const(m_package.spine))
        work->add(spinePath);
    work->start();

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
        const bool kept = keepFinished(spinePath, source, work->finish(spinePath));
        if (stopFlag().isSet())
            return false;
        if (!kept)
            return true;
        // A document left out is left out once.
        walked.insert(spinePath,
            noteCount() == notesBefore ? m_chunks.mid(chunksBefore) : QList<ContentChunk>());
    }
    return true;
}

bool EpubReader::keepFinished(
    const QString &spinePath, const IByteSource &source, SpineWork::Finished finished)
{
    if (!finished.budgetSpent) {
        for (const QString &font : std::as_const(finished.fonts))
            addFont(source, font);
        if (!finished.leftOut.isEmpty())
            leaveOut(spinePath, finished.leftOut);
        else
            keepChunks(finished.chunks, spinePath);
    }
    if (!m_budget.exhausted())
        return true;
    noteBudgetSpent(spinePath);
    return false;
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
    return std::make_unique<SpineWork>(
        m_budget, stopFlag(), source, SpineWork::Book {m_providerId, m_filePath});
}

void EpubReader::appendSpineChunks(QString text, const QString &spinePath, IByteSource &source)
{
    if (!m_ownWork)
        m_ownWork = newSpineWork(source);
    keepFinished(spinePath, source, m_ownWork->finishRead(spinePath, text.toUtf8(), source));
}
