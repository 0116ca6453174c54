#pragma once

// One opened book. A reader is made fresh by its format's factory, opened
// once (fully or for metadata only) on one thread and then only read.
// Reflowable books deliver chunks, books of page images deliver pages.
// Failures return false and keep lastError().

#include "DocumentModel.h"
#include "IByteSource.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// One page image of a book: its image URL and pixel size (-1 x -1 unknown).
struct PageInfo
{
    QString imageUrl;
    QSize size {-1, -1};

    bool operator==(const PageInfo &) const = default;
};

// Makes a fresh, unopened byte source; the caller owns it.
using SourceFactory = std::function<std::unique_ptr<IByteSource>()>;
// Makes a fresh, unopened byte source for a provider id ("cbz", "dir", ...),
// or null when no format has that id; the caller owns it.
using SchemeSourceFactory = std::function<std::unique_ptr<IByteSource>(const QString &providerId)>;

class FormatReader
{
public:
    // What mode() returns.
    enum Mode : int {
        PageImages = 0, // page images through pages()
        ReflowableText = 1, // reflowable text through chunks()
    };

    virtual ~FormatReader();

    // A Mode value.
    virtual int mode() const = 0;
    virtual bool open(const QString &path) = 0;
    // Opens only as far as title, author and cover need.
    virtual bool loadMetadata(const QString &path) = 0;
    virtual QString lastError() const = 0;
    virtual QString filePath() const = 0;
    virtual QString title() const = 0;
    virtual QString author() const = 0;
    virtual QString coverImageUrl() const = 0;
    virtual QByteArray contentHash() const = 0;
    virtual QList<PageInfo> pages() const;
    virtual QList<ContentChunk> chunks() const;

    // A flag another thread may set while an open runs here, when its result
    // is no longer wanted: the open then ends at its next step and fails.
    // A reader that cannot stop early ignores it.
    virtual void setStopFlag(StopFlag stop);
};
