/*
 * Turns a container of images into a book. parseOpenSource lists the source's entries, keeps the
 * image entries as pages in natural order, and reads each page's pixel size from its header unless
 * only metadata is wanted. It then takes title, writer and cover from a top-level ComicInfo.xml
 * and falls back to the file name for the title. It stores the path last, and pages() joins that
 * path with the provider id and each entry name to build the page URLs.
 */
#include "ComicReader.h"

#include "EntryImage.h"
#include "ImageFiles.h"
#include "ImageUrl.h"
#include "NaturalSort.h"
#include "XmlLimits.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Drops entries under "__MACOSX/" and hidden files, then matches the lower-cased suffix, so
// "P01.JPG" counts wherever "jpg" is listed.
bool isPageEntry(const QString &name)
{
    if (name.startsWith(QLatin1String("__MACOSX/")))
        return false;
    // With no slash, lastIndexOf gives -1 and mid(0) keeps the whole name: "a/.b.png" gives
    // ".b.png", and "c.png" stays "c.png".
    const QString baseName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (baseName.startsWith(QLatin1Char('.')))
        return false;
    return imageFileExtensions().contains(QFileInfo(baseName).suffix().toLower());
}

void naturalSortEntries(QStringList &names)
{
    if (names.size() > 1)
        NaturalSort::sort(names);
}

// Size from the image header alone (EntryImage); the pixels are never
// decoded, and no reader of Qt's sees bytes its checks have not passed.
QSize pageSize(const IByteSource &source, const QString &name, SizingAllowance *allowance)
{
    // entryImageSize asks through this for only as many leading bytes as it needs; a size it
    // cannot give becomes -1 x -1, the unread mark of PageEntry.
    const auto read = [&](qint64 limit) { return source.readEntryPart(name, limit); };
    return entryImageSize(read, allowance).value_or(QSize(-1, -1));
}

struct ComicInfo
{
    QString title;
    QString series;
    QString number;
    QString writer;
    int coverIndex = -1;
};

// Reads what it can; an ill-formed file keeps what came before the error.
// One past the markup limits (too wide an element for Qt's reader to read,
// too deep or too large) is left unread.
ComicInfo readComicInfo(const QByteArray &xml)
{
    ComicInfo info;
    // The bytes are checked as markupText so a UTF-16 file is scanned as text; Malformed markup is
    // still read, up to its error.
    const XmlLimits::Verdict verdict = XmlLimits::check(XmlLimits::markupText(xml));
    if (XmlLimits::isTooLarge(verdict) || verdict == XmlLimits::Verdict::TooDeep)
        return info;
    bool haveCover = false;
    QXmlStreamReader reader(xml);
    // A repeated element overwrites the earlier value, except the cover, which the first match
    // keeps.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = reader.name();
        if (name == QLatin1String("Title"))
            info.title = reader.readElementText().trimmed();
        else if (name == QLatin1String("Series"))
            info.series = reader.readElementText().trimmed();
        else if (name == QLatin1String("Number"))
            info.number = reader.readElementText().trimmed();
        else if (name == QLatin1String("Writer"))
            info.writer = reader.readElementText().trimmed();
        else if (name == QLatin1String("Page") && !haveCover) {
            const auto attributes = reader.attributes();
            // Only a FrontCover page counts; one whose Image is not a decimal integer leaves
            // haveCover false, so a later FrontCover can still set it.
            if (attributes.value(QLatin1String("Type")) != QLatin1String("FrontCover"))
                continue;
            bool ok = false;
            const int index = attributes.value(QLatin1String("Image")).toInt(&ok, 10);
            if (ok) {
                info.coverIndex = index;
                haveCover = true;
            }
        }
    }
    return info;
}

} // namespace

ComicReader::ComicReader(SourceFactory sourceFactory, QString providerId)
    : ReaderBase(std::move(sourceFactory), std::move(providerId))
{ }

bool ComicReader::parseOpen(const QString &path, bool metadataOnly)
{
    const std::unique_ptr<IByteSource> source
        = openSource(path, !metadataOnly, QStringLiteral("Cannot open comic source: "));
    return source && parseOpenSource(path, *source, metadataOnly);
}

QList<PageInfo> ComicReader::pages() const
{
    QList<PageInfo> result;
    result.reserve(m_pages.size());
    for (const PageEntry &page : m_pages)
        result.append(PageInfo {ImageUrl::build(m_providerId, page.name, m_filePath), page.size});
    return result;
}

bool ComicReader::parseOpenSource(const QString &path, IByteSource &source, bool metadataOnly)
{
    const QStringList entries = source.listEntries();
    // Checked after the listing, which may itself take long on a large archive.
    if (stopFlag().isSet())
        return false;
    QStringList names;
    for (const QString &entry : entries) {
        if (isPageEntry(entry))
            names.append(entry);
    }
    if (names.isEmpty()) {
        m_lastError = QStringLiteral("No images found: ") + path;
        return false;
    }
    naturalSortEntries(names);

    m_pages.clear();
    m_pages.reserve(names.size());
    // One allowance for all pages: a thousand costly pages cost one open.
    SizingAllowance allowance;
    for (const QString &name : names) {
        PageEntry page {name, QSize(-1, -1)};
        if (!metadataOnly) {
            // Each size is a read, and a RAR archive is scanned anew for each.
            if (stopFlag().isSet()) {
                // Emptied so a stopped open keeps no partial page list.
                m_pages.clear();
                return false;
            }
            page.size = pageSize(source, name, &allowance);
        }
        m_pages.append(page);
    }
    // names is not empty here, so first() is valid; the cover defaults to the first page in
    // natural order.
    m_coverEntry = m_pages.first().name;

    const auto infoEntry = std::find_if(entries.begin(), entries.end(), [](const QString &e) {
        // The whole entry name is compared, so only a top-level file matches, in any case;
        // "sub/ComicInfo.xml" does not.
        return e.compare(QLatin1String("ComicInfo.xml"), Qt::CaseInsensitive) == 0;
    });
    if (infoEntry != entries.end()) {
        // A real one holds some kilobytes; one past the markup limit is not read.
        const EntryRead read = source.readEntryPart(*infoEntry, XmlLimits::kMaxMarkupCharacters);
        const QByteArray &xml = read.bytes;
        // A cut-short or failed read is ignored whole rather than parsed in part.
        if (read.status == EntryRead::Complete && !xml.isEmpty()) {
            const ComicInfo info = readComicInfo(xml);
            // Title wins over series; Series "X" with Number "5" gives "X #5".
            if (!info.title.isEmpty())
                m_title = info.title;
            else if (!info.series.isEmpty())
                m_title = info.number.isEmpty() ? info.series
                                                : info.series + QStringLiteral(" #") + info.number;
            // Set even when empty, so a ComicInfo without Writer leaves no author.
            m_author = info.writer;
            // The index counts into the sorted page list; one outside it keeps the first page.
            if (info.coverIndex >= 0 && info.coverIndex < m_pages.size())
                m_coverEntry = m_pages.at(info.coverIndex).name;
        }
    }
    if (m_title.isEmpty())
        m_title = QFileInfo(path).completeBaseName();
    m_filePath = path;
    return true;
}

void ComicReader::clear()
{
    ReaderBase::clear();
    m_pages.clear();
}
