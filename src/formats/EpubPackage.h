#pragma once

// The container and package documents of an EPUB, read into plain data: the
// container names the package, whose Dublin Core title and creator, cover,
// manifest and spine the reader then uses. Entry paths are as the archive
// names its entries, the hrefs resolved against the package's folder.

#include "IByteSource.h"
#include "OpenBudget.h"
#include "StopFlag.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace EpubPackage {

// The container, which names the package document.
inline constexpr char kContainerPath[] = "META-INF/container.xml";

struct ManifestItem
{
    QString href; // percent-decoded
    QString mediaType; // lower-cased
    QString properties; // as written

    bool operator==(const ManifestItem &) const = default;
};

// What the package document says of the book.
struct Package
{
    QString folder; // of the package document, which its hrefs are relative to
    QString title; // the first Dublin Core title with text
    QString author; // the first Dublin Core creator with text
    QHash<QString, ManifestItem> manifest; // by id
    QStringList spine; // entry paths, in reading order, as listed
    QString coverEntry; // entry path of the cover; empty when none
    QStringList fonts; // entry paths of the font items, in manifest order
};

// Everything up to and including the last "/"; empty at the archive root.
QString folderOf(const QString &entryPath);

// An href as the archive names its entry.
QString decodedHref(const QString &href);

// The container or the package, read within the budget and the bounds of a
// document's markup: empty when missing or unreadable, and when longer, with
// the open's error saying so in *tooLong.
QByteArray readPackageFile(
    OpenBudget &budget, const IByteSource &source, const QString &name, QString *tooLong);

// Stores the first non-empty "full-path" of a "rootfile" in opfPath; a set
// stop flag ends the parse.
bool parseContainer(const QByteArray &xml, QString &opfPath, const StopFlag &stop = {});

// The package document found in folder: what it says until its end, an XML
// error, or a set stop flag.
Package parsePackage(const QByteArray &xml, const QString &folder, const StopFlag &stop = {});

} // namespace EpubPackage
