#pragma once

// A settings file in a temporary folder for the settings tests: written as
// raw INI text, opened through a QSettings of its own, read back as text.

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <numeric>

class SettingsTestFile
{
public:
    SettingsTestFile() { QVERIFY(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(QStringLiteral("Veloran.ini")); }
    QString folder() const { return m_dir.path(); }

    void write(const QByteArray &iniText) const
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(iniText), iniText.size());
    }

    QByteArray text() const { return readFile(path()); }

    // A fresh settings object on the file, as a new start of the program would make.
    std::unique_ptr<QSettings> open() const
    {
        return std::make_unique<QSettings>(path(), QSettings::IniFormat);
    }

    // The settings file at `path` as it is now, through a copy in `folder`
    // under a new name: settings objects of one process share what they
    // have read of a file, so reading the file itself twice may not see the
    // second state.
    static std::unique_ptr<QSettings> snapshot(const QString &path, const QString &folder)
    {
        static int copies = 0;
        const QString copy = folder + QStringLiteral("/snapshot-%1.ini").arg(++copies);
        if (QFile::exists(path) && !QFile::copy(path, copy))
            qWarning() << "settings file not copied:" << path;
        return std::make_unique<QSettings>(copy, QSettings::IniFormat);
    }

    // The array `name` of `settings` as QSettings reads it: every item up to
    // its size, each as the map of its keys.
    static QList<QVariantMap> array(QSettings &settings, const QString &name)
    {
        QList<QVariantMap> items;
        const int size = settings.beginReadArray(name);
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            QVariantMap item;
            for (const QString &key : settings.childKeys())
                item.insert(key, settings.value(key));
            items.append(item);
        }
        settings.endArray();
        return items;
    }

    // A settings file whose history holds `rows` books, "/books/<n>.epub",
    // each opened a minute before the one above it, as the program writes
    // them: made as text, so that a long one costs the test little.
    static QByteArray longHistory(int rows)
    {
        QByteArray text = "[General]\nversion=4\n\n[history]\n";
        QList<int> numbers(rows);
        std::iota(numbers.begin(), numbers.end(), 1);
        // In the order QSettings writes the items: their numbers as text.
        std::sort(numbers.begin(), numbers.end(),
            [](int a, int b) { return QByteArray::number(a) < QByteArray::number(b); });
        const QDateTime newest(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
        for (const int n : std::as_const(numbers)) {
            const QByteArray item = QByteArray::number(n) + '\\';
            text += item + "filePath=" + bookPath(n).toUtf8() + '\n' + item
                + "lastOpened=" + newest.addSecs(-60 * n).toString(Qt::ISODate).toLatin1() + '\n'
                + item + "progress=0.25\n";
        }
        return text + "size=" + QByteArray::number(rows) + '\n';
    }
    static QString bookPath(int n) { return QStringLiteral("/books/%1.epub").arg(n); }

    // The array "history" of `settings` as path and progress per item.
    static QList<std::pair<QString, double>> history(QSettings &settings)
    {
        QList<std::pair<QString, double>> rows;
        for (const QVariantMap &item : array(settings, QStringLiteral("history")))
            rows.append({item.value(QStringLiteral("filePath")).toString(),
                item.value(QStringLiteral("progress")).toDouble()});
        return rows;
    }

    // Every key of `settings` whose value QSettings reaches, with its value.
    // (It lists keys with a part without a name too, but no key reaches
    // their value.)
    static QVariantMap keys(QSettings &settings)
    {
        QVariantMap values;
        for (const QString &key : settings.allKeys()) {
            if (key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/')
                || key.contains(QLatin1String("//")))
                continue;
            values.insert(key, settings.value(key));
        }
        return values;
    }

    // `text` as QSettings reads it, from a new file in the folder.
    QVariantMap read(const QByteArray &text) const
    {
        const QString path = newPath();
        writeFile(path, text);
        QSettings settings(path, QSettings::IniFormat);
        return keys(settings);
    }

    // `text` as QSettings rewrites it for a change elsewhere, read back.
    QVariantMap rewritten(const QByteArray &text) const
    {
        const QString path = newPath();
        writeFile(path, text);
        QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("zz/touch"), 1);
        return read(readFile(path));
    }

    // A name for a new file in the folder.
    QString newPath() const
    {
        static int files = 0;
        return m_dir.filePath(QStringLiteral("file-%1.ini").arg(++files));
    }

    static void writeFile(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(text) != text.size())
            qWarning() << "settings file not written:" << path;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

private:
    QTemporaryDir m_dir;
};
