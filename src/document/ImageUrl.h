#pragma once

// The in-book image URL: "image://" + provider id + "/" + entry path, then
// "?src=" + the percent-encoded book path when there is one. Web images are
// "image://web/" + their http(s) URL. Pure text functions, safe on any thread.

#include <QString>

namespace ImageUrl {

// Query key that carries the book path.
inline constexpr char kSrcKey[] = "src=";

// The two halves of a provider-relative id, both percent-decoded.
struct Parsed
{
    QString entry;
    QString src; // empty when the id has no "src=" query
};

// "?src=" + the percent-encoded book path; empty for an empty path.
QString querySuffix(const QString &bookPath);

// URL of the entry `entryPath` of the book at `bookPath`. The entry comes
// back unchanged from parseProviderId, whatever characters it holds.
QString build(const QString &providerId, const QString &entryPath, const QString &bookPath);

// URL for an image reference found in markup, relative to `baseFolder` (the
// walked document's folder, ending in "/", or empty). The href keeps its own
// percent escapes. Gives an empty string for an empty href or an "image://"
// href that points outside this book.
QString resolve(const QString &providerId, const QString &href, const QString &bookPath,
    const QString &baseFolder);

// Splits "entry[?src=bookpath]" (what follows "image://<provider>/").
Parsed parseProviderId(const QString &id);

} // namespace ImageUrl
