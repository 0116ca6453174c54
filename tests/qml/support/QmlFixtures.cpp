/*
 * Makes the files and settings rows a QML test asks for, inside the folder of the running test
 * file. setWorkspace has to come first, because it sets the folder, the core objects and the
 * counter that nextPath uses to give each made file a fresh name. Every file-making method passes
 * its write result through checked, so a failed write reaches QML as an empty path.
 */
#include "QmlFixtures.h"

#include "AppObjects.h"
#include "AppState.h"
#include "BookFixtures.h"
#include "ChunkLayout.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

void QmlFixtures::setWorkspace(const QString &folder, AppObjects *objects)
{
    m_folder = folder;
    m_objects = objects;
    // Numbering restarts per workspace, so the first textBook call there writes "text-book-1.txt".
    m_counter = 0;
}

QString QmlFixtures::nextPath(const QString &pattern)
{
    // Pre-increment means the first path gets 1. textBook and textBookOf share one pattern and one
    // counter, so they never pick the same name.
    return QDir(m_folder).filePath(pattern.arg(++m_counter));
}

QString QmlFixtures::checked(const QString &path, bool written)
{
    if (written)
        return path;
    qWarning() << "Fixture not written:" << path;
    return QString();
}

QString QmlFixtures::textBook(int paragraphs)
{
    const QString path = nextPath(QStringLiteral("text-book-%1.txt"));
    return checked(path, BookFixtures::writeTextBook(path, paragraphs));
}

QString QmlFixtures::imageFolder(const QVariantList &sizes)
{
    QList<QSize> pageSizes;
    // An entry that is not a size becomes an invalid QSize here.
    for (const QVariant &size : sizes)
        pageSizes.append(size.toSize());
    const QString path = nextPath(QStringLiteral("image-folder-%1"));
    return checked(path, BookFixtures::writeImageFolder(path, pageSizes));
}

QString QmlFixtures::textBookOf(const QStringList &paragraphs)
{
    const QString path = nextPath(QStringLiteral("text-book-%1.txt"));
    return checked(path, BookFixtures::writeParagraphs(path, paragraphs));
}

double QmlFixtures::layoutWidth(const QVariant &layout) const
{
    // An empty variant or one of another type gives -1 rather than a width.
    if (!layout.canConvert<ChunkLayout>())
        return -1.0;
    return layout.value<ChunkLayout>().width;
}

void QmlFixtures::writeHistory(const QVariantList &rows)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QVariantMap> items;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantMap row = rows.at(i).toMap();
        const QVariant lastOpened = row.value(QStringLiteral("lastOpened"));
        // The default puts row i i minutes before now, so the third row (i = 2) is 120 seconds
        // old.
        QDateTime time = now.addSecs(-60 * i);
        // Text is parsed as ISO explicitly. Any other valid variant is converted with toDateTime.
        if (lastOpened.typeId() == QMetaType::QString)
            time = QDateTime::fromString(lastOpened.toString(), Qt::ISODate);
        else if (lastOpened.isValid())
            time = lastOpened.toDateTime();
        // A row without "progress" stores 0.
        items.append(BookFixtures::historyItem(row.value(QStringLiteral("filePath")).toString(),
            row.value(QStringLiteral("progress"), 0.0).toDouble(), time));
    }
    // Needs the core objects from setWorkspace, because the rows go through their app state.
    m_objects->appState().saveArray(QStringLiteral("history"), items);
}

QString QmlFixtures::textFile(const QString &name, const QString &text)
{
    // The name is used as given, with no counter, so writing the same name twice overwrites the
    // file.
    const QString path = QDir(m_folder).filePath(name);
    const QByteArray bytes = text.toUtf8();
    QFile file(path);
    // The folder is made first because the name may hold subfolders, as in "shelf/river.txt". The
    // byte count is compared so that a short write also counts as a failure.
    const bool written = QDir().mkpath(QFileInfo(path).absolutePath())
        && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
    return checked(path, written);
}
