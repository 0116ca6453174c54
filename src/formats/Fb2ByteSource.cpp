/*
 * Opens a FictionBook book from a plain file or from a zip archive. It keeps the document bytes
 * and a content hash, then scans the raw bytes for binary elements and decodes their base64 into a
 * table keyed by id. A separate list keeps each id's first position. Every open starts from
 * clear(), and both the plain path and the zipped path end in extractBinaries(), which counts each
 * binary against a byte bound before decoding it. listEntries(), readEntry() and resources() only
 * read that table and list.
 */
#include "Fb2ByteSource.h"

#include "OpenBudget.h"
#include "XmlLimits.h"
#include "ZipByteSource.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cstring>

namespace {

// ".fb2.zip" already ends with ".zip", so the last test alone catches it. A match on any of the
// three sends the path to openZipped().
bool hasZipExtension(const QString &path)
{
    return path.endsWith(QLatin1String(".fbz"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".fb2.zip"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive);
}

// "PK" followed by 3, 5 or 7: a local header, an empty archive or a spanned one.
bool startsLikeZip(const QString &path)
{
    // A path that is not a regular file is never read for a signature, so the check is false and
    // open() takes the plain path.
    if (!IByteSource::isRegularFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than four bytes reads short and never counts as a zip.
    const QByteArray head = file.read(4);
    return head.size() == 4 && head[0] == 'P' && head[1] == 'K'
        && (head[2] == 3 || head[2] == 5 || head[2] == 7);
}

// Only 'A' to 'Z' are mapped, for example 'B' to 'b'. Bytes outside ASCII pass unchanged, so
// matching ignores case for ASCII letters only.
char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// First position in [from, last] where the lower-case marker matches, ASCII
// letters folded; -1 when none. The marker starts with '<', so memchr does
// the walking.
qsizetype findFolded(const QByteArray &data, QByteArrayView marker, qsizetype from, qsizetype last)
{
    const char *bytes = data.constData();
    while (from <= last) {
        // memchr searches only [from, last], so a candidate never starts past last. The caller
        // passes last as the data size minus the marker size, which keeps bytes[at + k] inside the
        // data: with 20 bytes and "<binary" (7), last is 13, and a hit at 13 reads up to index 19.
        const void *hit = std::memchr(bytes + from, marker[0], size_t(last - from + 1));
        if (!hit)
            return -1;
        const qsizetype at = static_cast<const char *>(hit) - bytes;
        qsizetype k = 1;
        while (k < marker.size() && foldAscii(bytes[at + k]) == marker[k])
            ++k;
        if (k == marker.size())
            return at;
        // After a partial match the search resumes one past that '<', so "<<binary" is still found
        // at its second '<'.
        from = at + 1;
    }
    return -1;
}

} // namespace

// This also resets m_binaryBytes, so each open gets the whole binary bound. A direct call to
// extractBinaries() adds to the count already there.
void Fb2ByteSource::clear()
{
    m_contentHash.clear();
    m_documentBytes.clear();
    m_resources.clear();
    m_order.clear();
    m_errorText.clear();
    m_binaryBytes = 0;
}

bool Fb2ByteSource::open(const QString &path)
{
    // Because state is cleared first, a failed open leaves no document or resources, only
    // errorText().
    clear();
    if (hasZipExtension(path) || startsLikeZip(path))
        return openZipped(path);

    EntryRead read = IByteSource::readFilePart(path, IByteSource::kMaxReadBytes, stopFlag());
    if (read.status == EntryRead::Missing) {
        m_errorText = QStringLiteral("Cannot open FB2 file: ") + path;
        return false;
    }
    if (read.status == EntryRead::Truncated) {
        m_errorText = QStringLiteral("Cannot read this book: the file is larger than ")
            + OpenBudget::byteCount(IByteSource::kMaxReadBytes);
        return false;
    }
    QByteArray data = std::move(read.bytes);
    // The same digest as hashFileMd5, without reading the file twice.
    m_contentHash = IByteSource::hashMd5(data, stopFlag());
    // A stop returns false with no error text and no document bytes kept.
    if (stopFlag().isSet())
        return false;
    m_documentBytes = std::move(data);
    extractBinaries(m_documentBytes);
    return true;
}

bool Fb2ByteSource::openZipped(const QString &path)
{
    // The archive source shares this source's stop flag and lives only for this call: only the
    // entry's bytes and the hash are kept.
    ZipByteSource zip;
    zip.setStopFlag(stopFlag());
    if (!zip.open(path)) {
        m_errorText = QStringLiteral("Cannot open zip archive: ") + path;
        return false;
    }
    const QStringList names = zip.listEntries();
    const QString noEntry = QStringLiteral("Archive contains no readable FB2 entry");
    if (names.isEmpty()) {
        m_errorText = noEntry;
        return false;
    }
    // The first entry is used when no name ends in ".fb2". Otherwise the first ".fb2" in list
    // order wins.
    QString chosen = names.first();
    for (const QString &name : names) {
        if (name.endsWith(QLatin1String(".fb2"), Qt::CaseInsensitive)) {
            chosen = name;
            break;
        }
    }
    // A bomb stops at the read cap, and a damaged entry is no document.
    EntryRead read = zip.readEntryPart(chosen, IByteSource::kMaxReadBytes);
    const QString problem = OpenBudget::readProblem(chosen, read);
    if (!problem.isEmpty()) {
        m_errorText = QStringLiteral("Cannot read this book: ") + problem;
        return false;
    }
    QByteArray data = std::move(read.bytes);
    // An entry that reads empty is treated as no FB2 entry at all.
    if (data.isEmpty()) {
        m_errorText = noEntry;
        return false;
    }
    // The hash comes from the archive source, not from a digest of the entry's bytes taken here.
    m_contentHash = zip.contentHash();
    if (stopFlag().isSet())
        return false;
    m_documentBytes = std::move(data);
    extractBinaries(m_documentBytes);
    return true;
}

QStringList Fb2ByteSource::listEntries() const
{
    return m_order;
}

QByteArray Fb2ByteSource::readEntry(const QString &name) const
{
    const QString id = name.startsWith(QLatin1Char('#')) ? name.mid(1) : name;
    const auto it = m_resources.constFind(id);
    // An unknown id gives an empty array, just as an empty resource would.
    return it == m_resources.constEnd() ? QByteArray() : it->bytes;
}

QList<BinaryResource> Fb2ByteSource::resources() const
{
    QList<BinaryResource> out;
    // The order comes from m_order and the contents from the table, so a replaced id keeps its
    // first position but holds the later data.
    out.reserve(m_order.size());
    for (const QString &id : m_order)
        out.append(m_resources.value(id));
    return out;
}

void Fb2ByteSource::extractBinaries(const QByteArray &data)
{
    static const QByteArray kBinaryStart("<binary");
    static const QByteArray kBinaryEnd("</binary>");
    static const QRegularExpression idRe(QStringLiteral("id\\s*=\\s*[\"']([^\"']+)[\"']"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression ctRe(QStringLiteral("content-type\\s*=\\s*[\"']([^\"']+)[\"']"),
        QRegularExpression::CaseInsensitiveOption);

    const qsizetype n = data.size();
    const qsizetype startLen = kBinaryStart.size();
    const qsizetype endLen = kBinaryEnd.size();
    qsizetype p = 0;
    // A stop ends the scan and keeps the resources found so far.
    while (p < n && !stopFlag().isSet()) {
        const qsizetype i = findFolded(data, kBinaryStart, p, n - startLen);
        if (i < 0)
            return;
        const qsizetype g = data.indexOf('>', i + startLen);
        // A '>' that leaves no room for "</binary>" after it ends the whole scan, not just this
        // binary.
        if (g < 0 || g + 1 >= n || g >= n - endLen)
            return;
        const qsizetype e = findFolded(data, kBinaryEnd, g + 1, n - endLen);
        if (e < 0)
            return;

        const QByteArray tag = data.mid(i, g - i + 1);
        QString id;
        QString contentType;
        // A tag too wide for the read to take whole goes to the expressions.
        if (!XmlLimits::hasTooWideElement(tag)) {
            // Adding the end tag makes the start tag a complete element, so the reader can take
            // its attributes without the rest of the document.
            QXmlStreamReader reader(tag + kBinaryEnd);
            if (reader.readNextStartElement()
                && reader.name().compare(QLatin1String("binary"), Qt::CaseInsensitive) == 0) {
                id = reader.attributes().value(QLatin1String("id")).toString();
                contentType = reader.attributes().value(QLatin1String("content-type")).toString();
            }
        }
        if (id.isEmpty()) {
            // Not well-formed on its own (an undeclared prefix, say), or too
            // wide: the attributes are still there to be read.
            const QString latin = QString::fromLatin1(tag);
            const QRegularExpressionMatch idMatch = idRe.match(latin);
            if (idMatch.hasMatch())
                id = idMatch.captured(1);
            const QRegularExpressionMatch ctMatch = ctRe.match(latin);
            if (ctMatch.hasMatch())
                contentType = ctMatch.captured(1);
        }
        if (id.startsWith(QLatin1Char('#')))
            id.remove(0, 1);

        if (!id.isEmpty()) {
            // Base64 gives three bytes for four characters at most.
            const qint64 cost = qMax((e - g - 1) / 4 * 3, kMinBinaryCost);
            // The test is written as a subtraction so the running total cannot overflow. The first
            // binary that does not fit ends the scan, so later binaries are left out even when
            // they are smaller.
            if (cost > kMaxBinaryBytes - m_binaryBytes) {
                qWarning().noquote()
                    << "Book pictures left out from" << id << "on: the binaries pass"
                    << OpenBudget::byteCount(kMaxBinaryBytes);
                return;
            }
            // The estimate is counted, not the decoded size, and it is counted before decoding.
            m_binaryBytes += cost;
            // The document was read within kMaxReadBytes, so no resource
            // decodes to more than three quarters of that.
            QByteArray bytes = QByteArray::fromBase64(data.mid(g + 1, e - g - 1).trimmed());
            // Only an id's first occurrence enters m_order; a later one with the same id
            // overwrites the table entry in place.
            if (!m_resources.contains(id))
                m_order.append(id);
            BinaryResource &resource = m_resources[id];
            resource.id = id;
            resource.contentType
                = contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType);
            resource.bytes = std::move(bytes);
        }
        // Scanning resumes after this end tag, so the content of a binary is never searched for
        // further binaries.
        p = e + endLen;
    }
}
