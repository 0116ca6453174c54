#pragma once

// Small books and history rows that tests write on the fly: a plain-text
// book of N paragraphs, a folder of page images of chosen sizes, and the
// items of the settings array "history".

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace BookFixtures {

// The text of paragraph `index` (from 1): long enough to wrap on a narrow page.
inline QString paragraphText(int index)
{
    return QStringLiteral("Paragraph %1. The river ran slow and brown under the bridge, and the "
                          "reader turned the page to see where it went next.")
        .arg(index);
}

// Writes a UTF-8 text book of the given paragraphs separated by blank lines;
// false when the file cannot be written.
inline bool writeParagraphs(const QString &path, const QStringList &paragraphs)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = paragraphs.join(QStringLiteral("\n\n")).toUtf8() + '\n';
    return file.write(bytes) == bytes.size();
}

// Writes a UTF-8 text book of `paragraphs` paragraphs (paragraphText).
inline bool writeTextBook(const QString &path, int paragraphs)
{
    QStringList blocks;
    for (int i = 1; i <= paragraphs; ++i)
        blocks.append(paragraphText(i));
    return writeParagraphs(path, blocks);
}

// Writes one PNG per size into the folder at `path` (created when missing),
// named so that natural order is the order of `sizes`: "page-001.png", ...
// Each page has its own shade, so pages can be told apart on screen.
inline bool writeImageFolder(const QString &path, const QList<QSize> &sizes)
{
    if (!QDir().mkpath(path))
        return false;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QImage page(sizes.at(i), QImage::Format_RGB32);
        page.fill(QColor::fromHsv(int(i * 47 % 360), 160, 220));
        const QString name = QStringLiteral("page-%1.png").arg(i + 1, 3, 10, QLatin1Char('0'));
        if (!page.save(QDir(path).filePath(name), "PNG"))
            return false;
    }
    return true;
}

// One item of the settings array "history", with the keys the history reads.
inline QVariantMap historyItem(
    const QString &filePath, double progress, const QDateTime &lastOpened)
{
    return {
        {QStringLiteral("filePath"), filePath},
        {QStringLiteral("progress"), progress},
        {QStringLiteral("lastOpened"), lastOpened.toUTC().toString(Qt::ISODate)},
    };
}

} // namespace BookFixtures
