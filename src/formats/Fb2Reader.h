#pragma once

// FictionBook 2 books, plain or zipped. The description gives title, authors
// and cover; the annotation, the bodies and their sections are walked into
// chunks with the book's own style sheets, each section starting chunks of
// its own. A metadata-only open reads the description with a streaming pass
// that stops there, so the bodies are never parsed. Failures return false and
// keep lastError(); nothing is thrown, logged or written.

#include "Fb2ByteSource.h"
#include "FormatReader.h"

#include <optional>

// One author element's names; a part is present when its element is, even
// when empty.
struct AuthorName
{
    std::optional<QString> firstName;
    std::optional<QString> middleName;
    std::optional<QString> lastName;
    std::optional<QString> nickname;

    // "First Middle Last" from the non-blank parts, else the nickname.
    QString format() const;
};

class Fb2Reader : public FormatReader
{
public:
    // What the title-info of the description tells.
    struct Description
    {
        QString title;
        QStringList authors; // display names, blank ones left out
        QString coverId;
    };

    Fb2Reader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 1; }
    bool open(const QString &path) override;
    bool loadMetadata(const QString &path) override;
    QString lastError() const override { return m_lastError; }
    QString filePath() const override { return m_bookPath; }
    QString title() const override { return m_title; }
    QString author() const override { return m_author; }
    QString coverImageUrl() const override { return m_coverImageUrl; }
    QByteArray contentHash() const override { return m_contentHash; }
    QList<ContentChunk> chunks() const override { return m_chunks; }

    // The open itself; starts from the empty state, so a reader may be
    // opened again.
    bool parseOpen(const QString &path, bool metadataOnly);

private:
    void clear();
    // Title (else the file name), authors and cover URL (else a cover among
    // the binaries, which must be taken first).
    void takeDescription(const Description &description);

    SourceFactory m_sourceFactory;
    QString m_providerId;
    QString m_bookPath;
    QByteArray m_contentHash;
    QString m_title;
    QString m_author;
    QString m_lastError;
    QString m_coverImageUrl;
    QList<BinaryResource> m_binaries;
    QList<ContentChunk> m_chunks;
};
