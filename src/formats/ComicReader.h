#pragma once

// Books made of page images: zip and RAR comic archives and folders of
// images. Pages are the image entries in natural order, each with the pixel
// size read from its image header; "ComicInfo.xml" gives title, writer and
// cover. Page URLs point into the book through the format's image provider.

#include "FormatReader.h"

#include <QList>
#include <QSize>
#include <QString>

class ComicReader : public FormatReader
{
public:
    struct PageEntry
    {
        QString name;
        QSize size {-1, -1}; // -1 x -1 when the header was not read
    };

    // sourceFactory makes the container's byte sources; providerId names the
    // image provider that serves the pages ("cbz", "cbr", "dir").
    ComicReader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 0; }
    bool open(const QString &path) override;
    bool loadMetadata(const QString &path) override;
    QString lastError() const override { return m_lastError; }
    QString filePath() const override { return m_bookPath; }
    QString title() const override { return m_title; }
    QString author() const override { return m_author; }
    QString coverImageUrl() const override;
    QByteArray contentHash() const override { return m_contentHash; }
    QList<PageInfo> pages() const override;

    // The body shared by open and loadMetadata, over an opened source.
    // metadataOnly leaves every page size at -1 x -1.
    bool parseOpenSource(const QString &path, IByteSource &source, bool metadataOnly);

private:
    void clear();
    std::unique_ptr<IByteSource> openSource(const QString &path);

    SourceFactory m_sourceFactory;
    QString m_providerId;
    QString m_bookPath;
    QByteArray m_contentHash;
    QString m_title;
    QString m_author;
    QString m_lastError;
    QList<PageEntry> m_pages;
    QString m_coverEntry;
};
