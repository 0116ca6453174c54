#pragma once

// FictionBook books as a byte source: a plain ".fb2" file, or a zip archive
// holding one (by extension, or by the zip signature at the start of the
// file). The document bytes are kept for Fb2Reader; the base64 images of its
// binary elements are decoded at open and served as entries named by id. The
// resources are found by a scan of the raw bytes: the document itself is
// never parsed here.

#include "IByteSource.h"

#include <QHash>
#include <QList>

#include <optional>

// One embedded resource of a FictionBook document.
struct BinaryResource
{
    QString id; // without a leading "#"
    std::optional<QString> contentType; // only when the tag gave a non-empty one
    QByteArray bytes; // decoded

    bool operator==(const BinaryResource &) const = default;
};

class Fb2ByteSource : public IByteSource
{
public:
    // What the binaries of one book may come to, decoded: illustrated books
    // hold some megabytes of pictures, and every binary is kept in memory
    // while the book is open. Past it the later binaries are left out.
    static constexpr qint64 kMaxBinaryBytes = qint64(128) * 1024 * 1024;
    // Each binary counts at least this much, for what keeping one costs
    // however small it is: a book keeps at most 32768.
    static constexpr qint64 kMinBinaryCost = 4 * 1024;

    bool open(const QString &path) override;
    // Resource ids, in document order.
    QStringList listEntries() const override;
    // The resource with that id (one leading "#" is ignored); the document
    // itself is not an entry.
    QByteArray readEntry(const QString &name) const override;
    QByteArray contentHash() const override { return m_contentHash; }

    // The document as stored: the plain file or the chosen archive entry.
    const QByteArray &documentBytes() const { return m_documentBytes; }
    // Every resource, in document order (a later one with the same id
    // replaces an earlier one but keeps its place).
    QList<BinaryResource> resources() const;
    // Why the last open failed; empty after a success.
    QString errorText() const { return m_errorText; }

    // Adds the binary resources found in data to the table, while they fit
    // the bound on binaries.
    void extractBinaries(const QByteArray &data);

private:
    void clear();
    bool openZipped(const QString &path);

    QByteArray m_contentHash;
    QByteArray m_documentBytes;
    QHash<QString, BinaryResource> m_resources;
    QStringList m_order;
    QString m_errorText;
    qint64 m_binaryBytes = 0; // counted against kMaxBinaryBytes
};
