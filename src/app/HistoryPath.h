#pragma once

// The path of a history row, held once for the model's rows, the file's rows
// and the saves that share them: a long history keeps 300 000 of them for the
// whole run. One block holds the text, as UTF-8 (or as UTF-16 where a lone
// surrogate has no UTF-8 form, so that every path comes back exactly), and
// the start of the hash that names the book in removals, made once.
//
// A value type, immutable but for its hash, which any thread may make:
// copies share the block.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <cstdint>

class HistoryPath
{
public:
    HistoryPath() = default;
    explicit HistoryPath(QStringView path);
    HistoryPath(const HistoryPath &other) noexcept;
    HistoryPath(HistoryPath &&other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    HistoryPath &operator=(const HistoryPath &other) noexcept;
    HistoryPath &operator=(HistoryPath &&other) noexcept;
    ~HistoryPath();

    bool isEmpty() const { return !m_block; }
    QString toString() const;
    // The path as text: in the block where it is held as UTF-16, else decoded
    // into `scratch`, without a string made for it.
    using Scratch = QVarLengthArray<QChar, 256>;
    QStringView view(Scratch &scratch) const;
    // The path's UTF-8 bytes; empty where it is held as UTF-16.
    QByteArrayView utf8() const;

    // The SHA-256 of the path's UTF-8 bytes, the name removals give a book
    // in the settings file.
    static QByteArray hashOf(QStringView path);
    QByteArray hash() const;
    // The hash's first eight bytes: enough to tell that no removal names the
    // book, for each of 300 000 rows; made here the first time.
    std::uint64_t hashStart() const;

    friend bool operator==(const HistoryPath &a, const HistoryPath &b);
    friend bool operator!=(const HistoryPath &a, const HistoryPath &b) { return !(a == b); }
    friend size_t qHash(const HistoryPath &path, size_t seed);

private:
    struct Block;
    Block *m_block = nullptr;
};

Q_DECLARE_TYPEINFO(HistoryPath, Q_RELOCATABLE_TYPE);
