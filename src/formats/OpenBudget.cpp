#include "OpenBudget.h"

#include "Heap.h"
#include "MarkupTrim.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Of the attributes written in a tag's inside, [from, to), how many the
// markup tree holds: the others the parse is spared (MarkupTrim).
template <typename Char> qint64 heldAttributes(const Char *from, const Char *to)
{
    const auto isSpace = [](Char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    constexpr std::ptrdiff_t kLongestName = 32;
    qint64 held = 0;
    for (const Char *eq = std::find(from, to, Char('=')); eq != to;
         eq = std::find(eq + 1, to, Char('='))) {
        const Char *end = eq;
        while (end > from && isSpace(end[-1]))
            --end;
        const Char *start = end;
        while (start > from && !isSpace(start[-1]) && start[-1] != '"' && start[-1] != '\''
            && start[-1] != '<')
            --start;
        const std::ptrdiff_t length = end - start;
        if (length <= 0 || length > kLongestName) {
            ++held;
            continue;
        }
        char16_t name[kLongestName];
        for (std::ptrdiff_t k = 0; k < length; ++k)
            name[k] = char16_t(std::make_unsigned_t<Char>(start[k]));
        held += MarkupTrim::isRead(QStringView(name, qsizetype(length)));
    }
    return held;
}

// The attributes whose values styling splits into lists: of tokens, of
// declarations.
constexpr std::string_view kStyledAttributes[] = {"class=", "style="};

// The bytes of the values of the styled attributes written in a tag.
qint64 styledValueBytes(const char *from, const char *end)
{
    qint64 bytes = 0;
    for (const std::string_view name : kStyledAttributes) {
        for (const char *at = from;;) {
            at = std::search(at, end, name.begin(), name.end());
            if (end - at <= qsizetype(name.size()))
                break;
            at += name.size();
            const char *const close = std::find(at + 1, end, *at);
            bytes += close - at;
            at = close;
        }
    }
    return bytes;
}

QString characterCount(qint64 count)
{
    constexpr qint64 kMillion = 1000 * 1000;
    if (count >= kMillion && count % kMillion == 0)
        return QString::number(count / kMillion) + QStringLiteral(" million");
    return QString::number(count);
}

} // namespace

OpenBudget::OpenBudget(qint64 maxInflatedBytes, qint64 maxTextCost, qint64 maxStyleWork,
    qint64 maxSheetText, qint64 styleWorkPerCharacter, qint64 maxKeptBytes, qint64 maxHeapBytes)
    : m_maxInflatedBytes(maxInflatedBytes), m_maxTextCost(maxTextCost),
      m_maxStyleWork(maxStyleWork), m_maxSheetText(maxSheetText),
      m_styleWorkPerCharacter(styleWorkPerCharacter), m_maxKeptBytes(maxKeptBytes),
      m_maxHeapBytes(maxHeapBytes)
{ }

void OpenBudget::measureHeapFromNow()
{
    m_heapBase = qMax<qint64>(0, Heap::allocatedBytes());
}

qint64 OpenBudget::heapBytes() const
{
    const qint64 now = Heap::allocatedBytesPolled();
    return now < 0 ? -1 : qMax<qint64>(0, now - m_heapBase);
}

qint64 OpenBudget::heapBytesNow() const
{
    const qint64 now = Heap::allocatedBytes();
    return now < 0 ? -1 : qMax<qint64>(0, now - m_heapBase);
}

bool OpenBudget::pastHeapBound() const
{
    return heapBytes() > m_maxHeapBytes;
}

StopFlag OpenBudget::walkStop(const StopFlag &stop, bool *pastBound) const
{
    return StopFlag([this, &stop, pastBound] {
        if (stop.isSet())
            return true;
        if (!pastHeapBound())
            return false;
        *pastBound = true;
        return true;
    });
}

void OpenBudget::runOutOfMemory()
{
    m_exhaustedBy
        = QStringLiteral("it takes more than ") + byteCount(m_maxHeapBytes) + " of memory to open";
}

qint64 OpenBudget::walkBytes(qint64 elements, qint64 attributes, qint64 attributedElements,
    qint64 styledCharacters, qint64 characters)
{
    // Measured (veloran-bench open, its openHeapPeakKb) on documents made of
    // nothing else: an element with its text and the runs it makes takes
    // 0.7 to 1.3 KiB while it is walked, with its tags; an element's first
    // attribute some 2 KiB more, most of it the table the tree makes for an
    // element's attributes, and each attribute some 450 bytes; a character
    // of a class attribute, split into tokens, up to 38, and of a long style
    // attribute, parsed, some 13 to 33; any other character some 6.
    constexpr qint64 kElementBytes = 1024;
    constexpr qint64 kAttributeTableBytes = 1664;
    constexpr qint64 kAttributeBytes = 448;
    constexpr qint64 kStyledCharacterBytes = 40;
    constexpr qint64 kCharacterBytes = 8;
    return elements * kElementBytes + attributedElements * kAttributeTableBytes
        + attributes * kAttributeBytes + styledCharacters * kStyledCharacterBytes
        + characters * kCharacterBytes;
}

qint64 OpenBudget::walkBytes(QStringView markup)
{
    qint64 styledCharacters = 0;
    for (const std::string_view name : kStyledAttributes) {
        const QLatin1StringView latin(name.data(), qsizetype(name.size()));
        for (qsizetype at = markup.indexOf(latin); at >= 0; at = markup.indexOf(latin, at)) {
            at += latin.size();
            const qsizetype end = at < markup.size() ? markup.indexOf(markup.at(at), at + 1) : -1;
            if (end < 0)
                break;
            styledCharacters = qMax(styledCharacters, end - at);
            at = end;
        }
    }
    const auto *const text = reinterpret_cast<const char16_t *>(markup.utf16());
    const auto *const end = text + markup.size();
    qint64 tags = 0;
    qint64 attributes = 0;
    qint64 attributed = 0;
    for (const char16_t *at = std::find(text, end, u'<'); at != end;
         at = std::find(at, end, u'<')) {
        ++tags;
        const char16_t *const close = std::find(at + 1, end, u'>');
        const qint64 held = heldAttributes(at + 1, close);
        attributes += held;
        attributed += held > 0;
        at = close;
    }
    return walkBytes(tags / 2, attributes, attributed, styledCharacters, markup.size());
}

EntryRead OpenBudget::read(const IByteSource &source, const QString &name, qint64 cap)
{
    if (exhausted())
        return {};
    const qint64 left = m_maxInflatedBytes - m_inflatedBytes;
    const qint64 limit = qMin(left, cap);
    EntryRead read = source.readEntryPart(name, limit);
    spendBytes(read.bytes.size());
    if (read.status == EntryRead::Truncated && limit < cap) {
        // The book's bytes ran out, not the entry's: nothing of it is kept.
        m_exhaustedBy
            = QStringLiteral("its files unpack to more than ") + byteCount(m_maxInflatedBytes);
        return {};
    }
    return read;
}

EntryRead OpenBudget::count(const IByteSource &source, const QString &name,
    EntryRead::Status status, qint64 size, qint64 cap)
{
    EntryRead counted;
    if (exhausted() || status == EntryRead::Missing)
        return counted;
    const qint64 left = m_maxInflatedBytes - m_inflatedBytes;
    // A read cut at the cap is what read() would give while that much is
    // left; a bomb is not inflated twice.
    const bool sameCut = status == EntryRead::Truncated && left >= cap;
    if (!sameCut && (status != EntryRead::Complete || size > left))
        return read(source, name, cap);
    spendBytes(size);
    counted.status = status;
    return counted;
}

void OpenBudget::spendBytes(qint64 bytes)
{
    m_inflatedBytes += bytes;
}

bool OpenBudget::keep(QList<ContentChunk> &book, const QList<ContentChunk> &chunks)
{
    if (exhausted())
        return false;
    for (const ContentChunk &chunk : chunks) {
        const qint64 cost = textCost(chunk);
        if (cost > textLeft()) {
            runOutOfText();
            return false;
        }
        const qint64 bytes = keptBytes(chunk);
        if (bytes > m_maxKeptBytes - m_keptBytes) {
            m_exhaustedBy = QStringLiteral("its paragraphs and runs of text take more than ")
                + byteCount(m_maxKeptBytes);
            return false;
        }
        m_textCost += cost;
        m_keptBytes += bytes;
        m_styleBasis += styleBasis(chunk);
        book.append(chunk);
    }
    return true;
}

qint64 OpenBudget::styleAllowance(qint64 basis) const
{
    const qint64 counted = qBound<qint64>(0, basis, 16 * m_maxTextCost);
    return qMax(m_maxStyleWork, m_styleWorkPerCharacter * counted);
}

qint64 OpenBudget::styleWorkLeft(qint64 basisAhead) const
{
    if (m_styleSpent)
        return 0;
    return qMax<qint64>(
        0, styleAllowance(m_styleBasis + qMax<qint64>(0, basisAhead)) - m_styleWork);
}

bool OpenBudget::takeStyleWork(
    const Css::WorkAccount &walk, const QString &partId, qint64 basisAhead)
{
    const qint64 left = styleWorkLeft(basisAhead);
    // Book order styles each element while the work so far fits: the same
    // elements when what the walk styled fits and the element it stopped
    // at, if any, would not.
    if (walk.styledWork() > left || (walk.exhausted() && walk.cutWork() <= left))
        return false;
    chargeStyleWork(walk, partId);
    return true;
}

void OpenBudget::chargeStyleWork(const Css::WorkAccount &walk, const QString &partId)
{
    if (!walk.exhausted()) {
        m_styleWork += walk.styledWork();
        return;
    }
    m_styleWork += walk.styledWork();
    if (!std::exchange(m_styleSpent, true))
        qWarning() << "Style sheet rules left out from" << partId
                   << "on: the book's styles take more work than an open allows";
}

void OpenBudget::countEarlierText(qint64 text, qint64 styleBasis, qint64 styleWork)
{
    m_textCost += text;
    m_styleBasis += styleBasis;
    m_styleWork += styleWork;
}

qint64 OpenBudget::textEstimate(QByteArrayView markup)
{
    return estimate(markup).text;
}

qint64 OpenBudget::styleBasis(const ContentChunk &chunk)
{
    qint64 items = chunk.blocks.size();
    for (const BlockItem &block : chunk.blocks)
        items += block.inlines.size();
    return qint64(chunk.weight) + kElementWeight * items;
}

OpenBudget::Estimate OpenBudget::estimate(QByteArrayView markup)
{
    const char *at = markup.data();
    const char *const end = at + markup.size();
    // Past the token, in any case of ASCII letters.
    auto skipPast = [&at, end](std::string_view token) {
        const auto found = std::search(at, end, token.begin(), token.end(),
            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a | 0x20) : a) == b; });
        at = found == end ? end : found + token.size();
    };
    // Whether the tag at `at` (past its "<") is the named element.
    auto isElement = [&at, end](std::string_view name) {
        if (end - at <= qsizetype(name.size()))
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            if ((at[i] >= 'A' && at[i] <= 'Z' ? char(at[i] | 0x20) : at[i]) != name[i])
                return false;
        }
        const char next = at[name.size()];
        return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n'
            || next == '\r';
    };
    // Text before the body (the head's title) is not shown; a document
    // without a body tag is counted whole.
    static constexpr std::string_view kBody = "<body";
    const auto body = std::search(at, end, kBody.begin(), kBody.end());
    if (body != end)
        at = body;
    Estimate found;
    found.bytes = markup.size();
    qint64 &count = found.text;
    bool space = true;
    while (at < end) {
        const char c = *at;
        if (c == '<') {
            ++at;
            if (end - at >= 3 && at[0] == '!' && at[1] == '-' && at[2] == '-') {
                skipPast("-->");
                continue;
            }
            if (at < end && ((*at | 0x20) >= 'a' && (*at | 0x20) <= 'z'))
                ++found.elements;
            if (isElement("style"))
                skipPast("</style");
            else if (isElement("script"))
                skipPast("</script");
            const char *const close = static_cast<const char *>(memchr(at, '>', size_t(end - at)));
            const char *const tagEnd = close ? close : end;
            const qint64 held = heldAttributes(at, tagEnd);
            found.attributes += held;
            found.attributedElements += held > 0;
            found.styledBytes = qMax(found.styledBytes, styledValueBytes(at, tagEnd));
            at = close ? close + 1 : end;
            continue;
        }
        ++at;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            count += !space;
            space = true;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            // One per character: UTF-8 continuation bytes do not count.
            ++count;
            space = false;
        }
    }
    return found;
}

bool OpenBudget::takeSheet(qint64 length, const QString &name, bool log)
{
    if (length > sheetTextLeft()) {
        if (log)
            qWarning() << "Style sheet skipped, past the" << m_maxSheetText
                       << "characters of style sheets one book may have:" << name;
        return false;
    }
    m_sheetText += length;
    return true;
}

void OpenBudget::runOutOfText()
{
    m_exhaustedBy = QStringLiteral("it holds more than %1 characters of text")
                        .arg(characterCount(m_maxTextCost));
}

QString OpenBudget::byteCount(qint64 bytes)
{
    constexpr qint64 kMebibyte = 1024 * 1024;
    if (bytes >= kMebibyte && bytes % kMebibyte == 0)
        return QString::number(bytes / kMebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString OpenBudget::readProblem(const QString &name, const EntryRead &read)
{
    switch (read.status) {
    case EntryRead::Truncated:
        return name + QStringLiteral(" unpacks to more than ")
            + byteCount(IByteSource::kMaxReadBytes);
    case EntryRead::Damaged:
        return name + QStringLiteral(" is damaged");
    default:
        return {};
    }
}

qint64 OpenBudget::textCost(const ContentChunk &chunk)
{
    return qint64(chunk.weight) + chunk.blocks.size();
}

qint64 OpenBudget::keptBytes(const ContentChunk &chunk)
{
    // A list's or a string's data carries a header and rounds up to the
    // allocator's step.
    constexpr qint64 kDataOverhead = 32;
    // A part held apart (a box, a list marker, an image) counts once for
    // the chunk however many of its blocks or runs share it.
    QSet<const void *> parts;
    const auto part = [&parts](const void *record, qsizetype size) -> qint64 {
        if (!record || parts.contains(record))
            return 0;
        parts.insert(record);
        return kDataOverhead + size;
    };
    qint64 bytes = qint64(sizeof(ContentChunk)) + kDataOverhead
        + chunk.blocks.capacity() * qint64(sizeof(BlockItem));
    for (const BlockItem &block : chunk.blocks) {
        bytes += part(block.boxPart.record(), SharedPart<BoxStyle>::kRecordBytes);
        bytes += part(block.marker.record(), SharedPart<ListMarker>::kRecordBytes);
        if (block.inlines.capacity() > 0)
            bytes += kDataOverhead + block.inlines.capacity() * qint64(sizeof(InlineItem));
        for (const InlineItem &run : block.inlines) {
            if (!run.text.isEmpty())
                bytes += kDataOverhead + run.text.size() * qint64(sizeof(QChar));
            bytes += part(run.image.record(),
                SharedPart<InlineImage>::kRecordBytes + run.imageSource().size() * sizeof(QChar));
        }
    }
    return bytes;
}
