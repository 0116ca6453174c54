#include "TxtReader.h"

#include "DocumentChunkBuilder.h"
#include "TextEncoding.h"

#include <QFileInfo>

namespace {

constexpr qsizetype kSampleSize = 4096;
constexpr int kHeaderLines = 60;
constexpr double kParagraphIndent = 32.0;
constexpr double kFontSize = kParseBaseFontSize;
constexpr double kSpacerMargin = 8.0;
// What a metadata read takes of the file: the header lines lie near the top,
// and a history of large books is read at every start.
constexpr qint64 kMetadataHeadBytes = 256 * 1024;

// The head of a file cut at its last line feed, so that no character is
// split (a UTF-16 line feed ends one byte later in little-endian order).
void keepWholeLines(QByteArray &head)
{
    const qsizetype lineFeed = head.lastIndexOf('\n');
    if (lineFeed < 0)
        return;
    qsizetype end = lineFeed + 1;
    if (head.startsWith("\xFF\xFE") && end % 2 == 1 && end < head.size())
        ++end;
    head.truncate(end);
}

QString binaryError(const QString &path)
{
    return QStringLiteral(
               "File contains corrupted, binary, or encrypted data and cannot be read as plain "
               "text: ")
        + QFileInfo(path).fileName();
}

bool looksBinary(const QByteArray &data)
{
    if (data.isEmpty() || data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF"))
        return false;
    const qsizetype sample = qMin(data.size(), kSampleSize);
    qsizetype controls = 0;
    qsizetype questionMarks = 0;
    for (qsizetype i = 0; i < sample; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == 0)
            return true;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            ++controls;
        else if (byte == '?')
            ++questionMarks;
    }
    return controls > sample / 50 || questionMarks > sample / 5;
}

bool tooManyReplacements(const QString &text)
{
    const qsizetype sample = qMin(text.size(), kSampleSize);
    const qsizetype replacements
        = QStringView(text).first(sample).count(QChar::ReplacementCharacter);
    return replacements > sample / 5;
}

void readHeaderLines(const QString &text, QString *title, QString *author)
{
    static const QLatin1String kTitle("Title:");
    static const QLatin1String kAuthor("Author:");
    qsizetype start = 0;
    for (int line = 0; line < kHeaderLines && start <= text.size(); ++line) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringView trimmed = QStringView(text).sliced(start, end - start).trimmed();
        if (trimmed.startsWith(kTitle, Qt::CaseInsensitive))
            *title = trimmed.sliced(kTitle.size()).trimmed().toString();
        else if (trimmed.startsWith(kAuthor, Qt::CaseInsensitive))
            *author = trimmed.sliced(kAuthor.size()).trimmed().toString();
        start = end + 1;
    }
}

void appendParagraph(DocumentChunkBuilder &builder, const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    builder.startParagraph(
        TextAlign::Justify, kParagraphIndent, 0.0, kFontSize, false, QString(), TextStyle());
    builder.appendText(text, TextStyle(), false);
    builder.finishParagraph();
}

// An empty box whose margins make the space; its only line break is dropped
// by the builder.
void appendSpacer(DocumentChunkBuilder &builder)
{
    BoxStyle box;
    box.marginTop = kSpacerMargin;
    box.marginBottom = kSpacerMargin;
    builder.startContainer(box);
    builder.startParagraph(TextAlign::Left, 0.0, 0.0, kFontSize, false, QString(), TextStyle());
    builder.appendLineBreak();
    builder.finishParagraph();
    builder.endContainer(box);
}

// The lines of a text as splitting it at line feeds gives them once every
// "\r\n" and every lone "\r" has become a line feed: each segment before a
// line end, then the text after the last one (empty when the text ends with
// a line end). Walked in place: no copy of the text, no list of lines.
class LineWalker
{
public:
    explicit LineWalker(QStringView text) : m_text(text) { }

    // The next line, and whether a line end follows it; false after the last.
    bool next(QStringView *line, bool *ended)
    {
        if (m_pos > m_text.size())
            return false;
        if (m_nextLf < m_pos)
            m_nextLf = find(u'\n');
        if (m_nextCr < m_pos)
            m_nextCr = find(u'\r');
        const qsizetype end = qMin(m_nextLf, m_nextCr);
        *line = m_text.sliced(m_pos, end - m_pos);
        *ended = end < m_text.size();
        m_pos = end + 1;
        if (end == m_nextCr && m_pos == m_nextLf && m_nextLf < m_text.size())
            ++m_pos; // "\r\n" ends one line
        return true;
    }

private:
    qsizetype find(char16_t c) const
    {
        const qsizetype at = m_text.indexOf(QChar(c), m_pos);
        return at < 0 ? m_text.size() : at;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    qsizetype m_nextLf = -1;
    qsizetype m_nextCr = -1;
};

// The stop flag is asked once per so much text walked: the work on a line
// grows with its length.
constexpr qint64 kCharsBetweenPolls = 64 * 1024;

// Blank-line mode when a line other than the first is blank and a line end
// follows it.
bool separatesByBlankLines(QStringView text, StopPoll &poll)
{
    LineWalker lines(text);
    QStringView line;
    bool ended = false;
    for (qsizetype index = 0; lines.next(&line, &ended) && !poll.step(line.size() + 1); ++index) {
        if (index > 0 && ended && line.trimmed().isEmpty())
            return true;
    }
    return false;
}

// The lines of the text for the paragraphs, each polled for a stop and
// counted against the room. Each line costs at least a block: a flood of
// blank lines adds up too.
class LinesWithinRoom
{
public:
    LinesWithinRoom(QStringView text, qint64 room, StopPoll &poll)
        : m_lines(text), m_room(room), m_poll(poll)
    { }

    // The next line; false after the last, once stopped, or once the lines
    // pass the room (the line that would is not given).
    bool next(QStringView *line)
    {
        bool ended = false;
        if (!m_lines.next(line, &ended))
            return false;
        if (m_poll.step(line->size() + 1))
            return false;
        if ((m_spent += line->size() + 1) > m_room) {
            m_cut = true;
            return false;
        }
        return true;
    }
    bool cut() const { return m_cut; }

private:
    LineWalker m_lines;
    qint64 m_room;
    StopPoll &m_poll;
    qint64 m_spent = 0;
    bool m_cut = false;
};

// One paragraph a line, blank ones aside.
void appendLineParagraphs(
    DocumentChunkBuilder &builder, LinesWithinRoom &lines, QString &text, qint64 room)
{
    const qsizetype content = QStringView(text).trimmed().size();
    QStringView line;
    while (lines.next(&line)) {
        const QStringView trimmed = line.trimmed();
        // A text of one line, blank ones aside, that fits the room is the
        // paragraph's text itself: no copy of a book of one long line.
        if (trimmed.size() == content && text.size() < room) {
            appendParagraph(builder, std::move(text).trimmed());
            return;
        }
        appendParagraph(builder, trimmed.toString());
    }
}

// Paragraphs that blank lines separate, each of its lines joined by a space;
// a second blank line in a row adds a spacer.
void appendBlankSeparatedParagraphs(DocumentChunkBuilder &builder, LinesWithinRoom &lines)
{
    QString pending;
    int blankRun = 0;
    QStringView line;
    while (lines.next(&line)) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty()) {
            if (!pending.isEmpty())
                pending += QLatin1Char(' ');
            pending += trimmed;
            blankRun = 0;
            continue;
        }
        if (!pending.isEmpty()) {
            // The paragraph keeps this text: without the room it grew into.
            pending.squeeze();
            appendParagraph(builder, pending);
            pending.clear();
        }
        if (++blankRun == 2)
            appendSpacer(builder);
    }
    appendParagraph(builder, pending);
}

// The paragraphs of the text, built until their text passes room (then *cut
// is set), so a huge file is never built whole. Nothing once stopped, unless
// the stop came from the memory bound (`pastMemory`, which the stop sets):
// then the paragraphs built so far.
QList<ContentChunk> buildParagraphs(
    QString text, qint64 room, bool *cut, const StopFlag &stop, const bool &pastMemory)
{
    DocumentChunkBuilder builder(QString(), ReaderBase::kChunkWeightThreshold);
    StopPoll poll(stop, kCharsBetweenPolls, 0);
    LinesWithinRoom lines(text, room, poll);
    if (separatesByBlankLines(text, poll))
        appendBlankSeparatedParagraphs(builder, lines);
    else
        appendLineParagraphs(builder, lines, text, room);
    if (poll.stopped() && !pastMemory)
        return {};
    *cut = lines.cut();
    return builder.build();
}

} // namespace

bool TxtReader::parseOpen(const QString &path, bool metadataOnly)
{
    clear();
    m_filePath = path;

    // A file larger than one read opens as far as that read goes.
    EntryRead read = IByteSource::readFilePart(
        path, metadataOnly ? kMetadataHeadBytes : IByteSource::kMaxReadBytes, stopFlag());
    if (stopFlag().isSet())
        return false;
    const bool wholeFile = read.status == EntryRead::Complete;
    if (metadataOnly && !wholeFile)
        keepWholeLines(read.bytes);
    if (read.status == EntryRead::Missing) {
        m_lastError = QStringLiteral("Cannot open file: ") + path;
        return false;
    }
    // The digest of the bytes already read is the file's, without reading it
    // a second time; a file read in part is hashed whole. Metadata needs none.
    if (!metadataOnly) {
        m_contentHash = wholeFile ? IByteSource::hashMd5(read.bytes, stopFlag())
                                  : IByteSource::hashFileMd5(path, stopFlag());
        if (stopFlag().isSet())
            return false;
    }
    QByteArray data = std::move(read.bytes);
    m_budget.spendBytes(data.size());
    // UTF-16 without a byte-order mark has zero bytes that would look binary.
    const QString utf16 = TextEncoding::bomlessUtf16(data);
    if (utf16.isEmpty() && looksBinary(data)) {
        m_lastError = binaryError(path);
        return false;
    }
    if (data.isEmpty())
        return true;

    QString text = TextEncoding::decode(data, utf16, stopFlag());
    data.clear();
    if (stopFlag().isSet())
        return false;
    if (text.isEmpty()) {
        m_lastError = QStringLiteral("Failed to decode text: ") + QFileInfo(path).fileName();
        return false;
    }
    if (tooManyReplacements(text)) {
        m_lastError = binaryError(path);
        return false;
    }

    m_title = QFileInfo(path).completeBaseName();
    readHeaderLines(text, &m_title, &m_author);
    if (metadataOnly)
        return true;

    bool cut = false;
    bool pastMemory = false;
    QList<ContentChunk> chunks = buildParagraphs(std::move(text), m_budget.textLeft(), &cut,
        m_budget.walkStop(stopFlag(), &pastMemory), pastMemory);
    if (stopFlag().isSet())
        return false;
    if (!keepChunks(chunks, QString()))
        return true;
    if (pastMemory)
        m_budget.runOutOfMemory();
    else if (cut)
        m_budget.runOutOfText();
    else if (!wholeFile)
        m_budget.stop(QStringLiteral("the file is larger than ")
            + OpenBudget::byteCount(IByteSource::kMaxReadBytes));
    if (m_budget.exhausted())
        noteBudgetSpent(QString());
    return true;
}
