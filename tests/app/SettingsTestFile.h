#pragma once

// A settings file in a temporary folder for the settings tests: written as
// raw INI text, opened through a QSettings of its own, read back as text.

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
