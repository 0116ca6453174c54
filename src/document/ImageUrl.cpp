#include "ImageUrl.h"

#include <QDir>
#include <QUrl>

namespace ImageUrl {

namespace {

const QString kScheme = QStringLiteral("image://");

QString decode(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Escapes exactly the characters that parseProviderId would otherwise read
// as a query start, a fragment or an escape, so any entry name round-trips.
QString escapeEntry(const QString &entry)
{
    QString out;
    out.reserve(entry.size());
    for (const QChar c : entry) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char('?'))
            out += QLatin1String("%3F");
        else if (c == QLatin1Char('#'))
            out += QLatin1String("%23");
        else
            out += c;
    }
    return out;
}

// `entry` is already in URL form here.
QString assemble(const QString &providerId, const QString &entry, const QString &bookPath)
{
    return kScheme + providerId + QLatin1Char('/') + entry + querySuffix(bookPath);
}

// An "image://" href is taken only when it names this very book through this
// provider; anything else could make the reader open another file.
bool isOwnImageUrl(const QString &providerId, const QString &href, const QString &bookPath)
{
    const QString rest = href.mid(kScheme.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0 || rest.left(slash) != providerId)
        return false;
    return parseProviderId(rest.mid(slash + 1)).src == bookPath;
}

} // namespace

QString querySuffix(const QString &bookPath)
{
    if (bookPath.isEmpty())
        return {};
    return QLatin1Char('?') + QLatin1String(kSrcKey)
        + QString::fromUtf8(QUrl::toPercentEncoding(bookPath));
}

QString build(const QString &providerId, const QString &entryPath, const QString &bookPath)
{
    return assemble(providerId, escapeEntry(entryPath), bookPath);
}

QString resolve(const QString &providerId, const QString &href, const QString &bookPath,
    const QString &baseFolder)
{
    if (href.isEmpty())
        return {};
    if (href.startsWith(QLatin1String("http://")) || href.startsWith(QLatin1String("https://")))
        return QStringLiteral("image://web/") + href;
    if (href.startsWith(kScheme))
        return isOwnImageUrl(providerId, href, bookPath) ? href : QString();

    QString path = href;
    if (path.startsWith(QLatin1Char('#')))
        path.remove(0, 1);
    if (!baseFolder.isEmpty())
        path = QDir::cleanPath(baseFolder + path);
    qsizetype slashes = 0;
    while (slashes < path.size() && path.at(slashes) == QLatin1Char('/'))
        ++slashes;
    path.remove(0, slashes);
    // Markup hrefs are URL references already: their escapes stay as written
    // and are decoded once, by parseProviderId.
    return assemble(providerId, path, bookPath);
}

Parsed parseProviderId(const QString &id)
{
    Parsed parsed;
    QString entry = id;
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        entry = id.left(q);
        const QString query = id.mid(q + 1);
        const QLatin1String key(kSrcKey);
        if (query.startsWith(key))
            parsed.src = decode(query.mid(key.size()));
    }
    parsed.entry = decode(entry);
    return parsed;
}

} // namespace ImageUrl
