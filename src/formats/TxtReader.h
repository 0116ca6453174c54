#pragma once

// Plain-text books: the file is read whole, refused when it looks binary,
// decoded by TextEncoding, and cut into justified paragraphs, either one per
// line or one per blank-line-separated block. "Title:" and "Author:" lines
// near the top give the metadata.

#include "FormatReader.h"

class TxtReader : public FormatReader
{
public:
    int mode() const override { return 1; }
    bool open(const QString &path) override;
    bool loadMetadata(const QString &path) override;
    QString lastError() const override { return m_lastError; }
    QString filePath() const override { return m_filePath; }
    QString title() const override { return m_title; }
    QString author() const override { return m_author; }
    QString coverImageUrl() const override { return {}; }
    QByteArray contentHash() const override { return m_contentHash; }
    QList<ContentChunk> chunks() const override { return m_chunks; }

    bool parseOpen(const QString &path, bool metadataOnly);

private:
    QString m_filePath;
    QByteArray m_contentHash;
    QString m_title;
    QString m_author;
    QString m_lastError;
    QList<ContentChunk> m_chunks;
};
