#pragma once

// A format reader that reads no file: what it does is chosen by the book's
// file name, so tests of the open book and the history can drive every
// outcome of a pool job. It counts its instances and the order in which its
// opens begin, across threads.
//
//   name contains  open / loadMetadata
//   "fail"         false, lastError "Damaged book"
//   "silent"       false, empty lastError
//   "throw"        throws std::bad_alloc
//   "gated"        waits for a permit of FakeReader::gate() first
//   "stoppable"    waits until its stop flag is set (or a permit of gate()
//                  comes), then false, lastError "Stopped", as a long open
//                  that polls its flag
//   anything else  true; title "Title of " + file name, author "Author of " + file name

#include "FormatReader.h"
#include "FormatRegistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <new>
#include <thread>

class FakeReader : public FormatReader
{
public:
    FakeReader() { ++s_live; }
    ~FakeReader() override { --s_live; }

    int mode() const override { return 1; }
    bool open(const QString &path) override { return read(path); }
    bool loadMetadata(const QString &path) override { return read(path); }
    QString lastError() const override { return m_lastError; }
    QString filePath() const override { return m_filePath; }
    QString title() const override { return m_title; }
    QString author() const override { return m_author; }
    QString coverImageUrl() const override { return m_cover; }
    QByteArray contentHash() const override { return m_hash; }
    void setStopFlag(StopFlag stop) override { m_stop = std::move(stop); }

    // Readers alive now.
    static int live() { return s_live; }
    // Opens and metadata reads that have ended, by any outcome but a throw.
    static int finished() { return s_finished; }
    // Opens and metadata reads begun since reset().
    static int started() { return s_started; }
    // Reads that ended because their stop flag was set, since reset().
    static int stopped() { return s_stopped; }
    // 1 for the first read begun since reset(), 0 when the name was never read.
    static int startOrder(const QString &fileName)
    {
        QMutexLocker lock(&s_mutex);
        return s_order.value(fileName);
    }
    static QSemaphore &gate()
    {
        static QSemaphore semaphore;
        return semaphore;
    }
    // Gives the gate one permit from another thread after a moment: for a
    // test whose GUI thread blocks until a gated read has ended.
    static std::thread releaseGateSoon()
    {
        return std::thread([] {
            QThread::msleep(50);
            gate().release();
        });
    }
    // Forgets the reads begun and takes back the gate's unused permits.
    static void reset()
    {
        gate().tryAcquire(gate().available());
        QMutexLocker lock(&s_mutex);
        s_order.clear();
        s_started = 0;
        s_finished = 0;
        s_stopped = 0;
    }

    static QString titleFor(const QString &fileName)
    {
        return QStringLiteral("Title of ") + fileName;
    }
    static QString authorFor(const QString &fileName)
    {
        return QStringLiteral("Author of ") + fileName;
    }
    static QString coverFor(const QString &fileName)
    {
        return QStringLiteral("image://fake/cover.png?src=") + fileName;
    }

private:
    bool read(const QString &path)
    {
        const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
        {
            QMutexLocker lock(&s_mutex);
            s_order.insert(name, ++s_started);
        }
        if (name.contains(QLatin1String("gated")))
            gate().acquire();
        if (name.contains(QLatin1String("throw")))
            throw std::bad_alloc();
        m_filePath = path;
        bool ok = false;
        if (name.contains(QLatin1String("stoppable"))) {
            // A poll every millisecond, as a long step of a real open does.
            while (!m_stop.isSet() && !gate().tryAcquire(1, 1)) { }
            if (m_stop.isSet())
                ++s_stopped;
            m_lastError = QStringLiteral("Stopped");
        } else if (name.contains(QLatin1String("fail"))) {
            m_lastError = QStringLiteral("Damaged book");
        } else if (!name.contains(QLatin1String("silent"))) {
            m_title = titleFor(name);
            m_author = authorFor(name);
            m_cover = coverFor(name);
            m_hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Md5);
            ok = true;
        }
        ++s_finished;
        return ok;
    }

    QString m_lastError;
    QString m_filePath;
    QString m_title;
    QString m_author;
    QString m_cover;
    QByteArray m_hash;
    StopFlag m_stop;

    static inline std::atomic<int> s_live {0};
    static inline std::atomic<int> s_started {0};
    static inline std::atomic<int> s_finished {0};
    static inline std::atomic<int> s_stopped {0};
    static inline QMutex s_mutex;
    static inline QHash<QString, int> s_order;
};

// A format table of fake readers: files ending in ".fake" and folders.
inline FormatRegistry fakeRegistry()
{
    const FormatSpec::ReaderFactory readers = [] { return std::make_unique<FakeReader>(); };
    return FormatRegistry({
        FormatSpec {QStringLiteral("fake"), false, QStringLiteral("fake"), readers, {}},
        FormatSpec {QString(), true, QStringLiteral("dir"), readers, {}},
    });
}
