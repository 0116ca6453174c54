#include "Book.h"

#include "FormatReader.h"
#include "FormatRegistry.h"
#include "Heap.h"
#include "IFileDialogService.h"
#include "ImageFiles.h"
#include "NotifyingSetter.h"
#include "PoolJobs.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString kNoReader = QStringLiteral("No format reader available for this file type");

// A chosen image stands for the folder of pages it lies in.
QString openTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir() && imageFileExtensions().contains(info.suffix().toLower()))
        return info.absolutePath();
    return path;
}

} // namespace

Book::Book(IFileDialogService &dialog, FormatRegistry &registry, QObject *parent)
    : QObject(parent), m_dialog(dialog), m_registry(registry)
{
    connect(&m_dialog, &IFileDialogService::fileSelected, this, &Book::openFromPath);
}

Book::~Book()
{
    stopCurrentLoad();
    PoolJobs::cancelAndWait(m_loadFutures);
}

void Book::stopLoads()
{
    stopCurrentLoad();
    PoolJobs::cancelQueued(m_loadFutures);
}

void Book::openFromUrl(const QUrl &url)
{
    openImpl(url.toLocalFile());
}

void Book::openFromPath(const QString &path)
{
    openImpl(path);
}

void Book::browseAndOpen()
{
    QList<QString> extensions = m_registry.supportedExtensions();
    for (const QString &extension : imageFileExtensions()) {
        if (!extensions.contains(extension))
            extensions.append(extension);
    }
    m_dialog.open(extensions);
}

void Book::close()
{
    ++m_generation;
    stopCurrentLoad();
    setLoading(false);
    if (!m_reader)
        return;
    emit willCloseBook();
    m_reader.reset();
    emit bookChanged();
    // The book is freed: its pages go back from the pool, since a big book's
    // take long enough to stall the window.
    PoolJobs::dropFinished(m_loadFutures);
    m_loadFutures.append(
        PoolJobs::start(PoolJobs::kBookLoadPriority, [] { Heap::releaseFreePages(); }));
}

void Book::clearError()
{
    if (m_errorMessage.isEmpty())
        return;
    m_errorMessage.clear();
    emit errorMessageChanged();
}

QString Book::title() const
{
    return m_reader ? m_reader->title() : QString();
}

QString Book::author() const
{
    return m_reader ? m_reader->author() : QString();
}

QString Book::filePath() const
{
    return m_reader ? m_reader->filePath() : QString();
}

QString Book::coverImageUrl() const
{
    return m_reader ? m_reader->coverImageUrl() : QString();
}

QString Book::fallbackError(const QString &target)
{
    const QString name = QFileInfo(QDir::cleanPath(target)).fileName();
    return QStringLiteral("Cannot open this book: ") + (name.isEmpty() ? target : name);
}

void Book::openImpl(const QString &path)
{
    const QString target = openTarget(path);
    if (m_reader)
        emit willOpenNewBook();
    const int number = ++m_generation;
    stopCurrentLoad();
    setLoading(true);
    clearError();
    if (m_reader) {
        m_reader.reset();
        emit bookChanged();
    }
    m_loadStop.emplace();
    m_loadTarget = target;
    startLoad(target, number, *m_loadStop);
}

void Book::stopCurrentLoad()
{
    if (!m_loadStop)
        return;
    // Said here, where the load is given up: a load still queued on the
    // pool never runs to say it.
    qInfo() << "Book load stopped:" << m_loadTarget;
    m_loadStop->requestStop();
    m_loadStop.reset();
}

void Book::startLoad(const QString &target, int number, const StopFlag &stop)
{
    PoolJobs::dropFinished(m_loadFutures);
    // An open frees and takes far more than reading does: the heap hands
    // back what it leaves within seconds again, as it did before a book was read.
    Heap::keepFreedPages(Heap::FreedPages::KeptWhileWorking);
    // The Book outlives the job (its destructor waits), and the registry
    // outlives the Book; the result travels back by a queued call that dies
    // with the Book if it is never delivered.
    const FormatRegistry *registry = &m_registry;
    m_loadFutures.append(PoolJobs::start(PoolJobs::kBookLoadPriority,
        [this, registry, target, number, stop, ready = std::exchange(m_readReady, {})] {
            if (ready.valid())
                ready.wait();
            std::unique_ptr<FormatReader> reader;
            QString failure;
            try {
                reader = registry->createReader(target);
                if (!reader) {
                    failure = kNoReader;
                } else {
                    reader->setStopFlag(stop);
                    if (!reader->open(target)) {
                        failure = reader->lastError();
                        reader.reset();
                    }
                }
            } catch (...) {
                // Out of memory or a fault deep in a reader: a failed open.
                reader.reset();
                failure.clear();
            }
            // Nobody waits for this book any more: whatever the open gave,
            // the user sees no error for it.
            if (stop.isSet())
                return;
            // The open is over: the pages it freed go back before the
            // measurement starts, which asks for others (or after a failure,
            // when nothing follows).
            Heap::releaseFreePages();
            if (reader) {
                auto holder = std::make_shared<std::unique_ptr<FormatReader>>(std::move(reader));
                QMetaObject::invokeMethod(
                    this, [this, number, holder] { applySuccess(number, holder); },
                    Qt::QueuedConnection);
                return;
            }
            if (failure.isEmpty())
                failure = fallbackError(target);
            QMetaObject::invokeMethod(
                this, [this, number, target, failure] { applyFailure(number, target, failure); },
                Qt::QueuedConnection);
        }));
}

void Book::applySuccess(int number, const ReaderHolder &holder)
{
    if (number != m_generation)
        return; // the holder frees the stale reader
    // The load is over; a later stop must not reach the open book's reader.
    m_loadStop.reset();
    m_reader = std::move(*holder);
    setLoading(false);
    emit bookChanged();
}

void Book::applyFailure(int number, const QString &target, const QString &failure)
{
    if (number != m_generation)
        return;
    m_loadStop.reset();
    setLoading(false);
    m_errorMessage = failure;
    qWarning() << "Book load failed:" << target << "—" << failure;
    emit errorMessageChanged();
}

void Book::setLoading(bool loading)
{
    setNotifying(this, m_loading, loading, &Book::loadingChanged);
}
