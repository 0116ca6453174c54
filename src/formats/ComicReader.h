#pragma once

// Books made of page images: zip and RAR comic archives and folders of
// images. Pages are the image entries in natural order, each with the pixel
// size read from its image header (only the start of each page is read);
// "ComicInfo.xml" gives title, writer and cover. Page URLs point into the
// book through the format's image provider.

#include "ReaderBase.h"

#include <QList>
#include <QSize>
#include <QString>

class ComicReader : public ReaderBase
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
    QList<PageInfo> pages() const override;

    // Opens a new source; the full open takes its content hash.
    bool parseOpen(const QString &path, bool metadataOnly) override;

    // The body shared by open and loadMetadata, over an opened source.
    // metadataOnly leaves every page size at -1 x -1.
    bool parseOpenSource(const QString &path, IByteSource &source, bool metadataOnly);

private:
    void clear() override;

    QList<PageEntry> m_pages;
};
