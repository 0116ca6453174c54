#pragma once

// The container and package documents of an EPUB. EpubPackage.cpp holds
// the reader's reading of them (readPackageFile, parseContainer, parseOpf);
// declared here is what that shares with the spine walk: entry paths as the
// package and the documents write them.

#include <QString>

namespace EpubPackage {

// The container, which names the package document.
inline constexpr char kContainerPath[] = "META-INF/container.xml";

// Everything up to and including the last "/"; empty at the archive root.
QString folderOf(const QString &entryPath);

// An href as the archive names its entry.
QString decodedHref(const QString &href);

} // namespace EpubPackage
