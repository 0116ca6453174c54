#include "DomParse.h"

#include "MarkupScan.h"
#include "MarkupTrim.h"
#include "StoppableMarkup.h"
#include "XmlLimits.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace DomParse {
namespace {

// The white space a character reference at run[at] stands for, with where
// it ends; nothing for any other reference. References to control
// characters other than tab and line feed are left out: inside a CDATA
// section they would not read the same.
std::optional<QChar> spaceReference(QStringView run, qsizetype at, qsizetype *end)
{
    if (at + 2 >= run.size() || run[at] != u'&' || run[at + 1] != u'#')
        return std::nullopt;
    *end = run.indexOf(u';', at + 2);
    if (*end < 0)
        return std::nullopt;
    const bool hex = run[at + 2] == u'x';
    const qsizetype from = at + (hex ? 3 : 2);
    const QStringView digits = run.sliced(from, *end - from);
    const bool digitsOnly = !digits.isEmpty() && digits.size() <= 8
        && std::all_of(digits.begin(), digits.end(), [hex](QChar d) {
               return (d >= u'0' && d <= u'9')
                   || (hex && ((d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F')));
           });
    const uint code = digitsOnly ? digits.toUInt(nullptr, hex ? 16 : 10) : 0;
    if (!digitsOnly || code > 0xFFFF || !QChar::isSpace(char32_t(code))
        || (code < 0x20 && code != u'\t' && code != u'\n'))
        return std::nullopt;
    return QChar(char16_t(code));
}

// Whether a run of text between two pieces of markup is nothing but white
// space, written or referred to.
bool isBlankRun(QStringView run)
{
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (!run[i].isSpace() && !spaceReference(run, i, &i))
            return false;
    }
    return true;
}

// The characters of a blank run, its references replaced by what they stand for.
void appendBlankRun(QStringView run, QString &out)
{
    for (qsizetype i = 0; i < run.size(); ++i)
        out.append(run[i].isSpace() ? run[i] : *spaceReference(run, i, &i));
}

// Qt's DOM parse drops every text node that holds nothing but white space
// (Unicode white space, a no-break space too), and with it the space between
// two inline elements, as in "<b>one</b> <i>two</i>", or between two
// comments inside a word's gap. Each such run inside the document element
// therefore goes to the parse as a CDATA section of the same characters,
// which it keeps, and which the DOM treats as text; the walk then shows it
// as a browser would. The scan follows the parse as far as the markup is
// well-formed; past the first error the parse fails either way. Every run is
// marked, whatever the tree's size: a run lies between two pieces of markup,
// so the kept runs are never more than the pieces the limits bound.
//
// Trimmed, the tree loses what MarkupTrim finds nothing reads: attributes,
// and comments with no text beside them (blank runs beside one are sections
// of their own), so that no two text nodes join. Markup the scan cannot
// bound is left whole, for the read before the parse to count as written.
class Preparation
{
public:
    Preparation(QStringView text, XmlLimits::ScanBound *bound, bool trim)
        : m_text(text), m_bound(bound), m_trim(trim)
    { }

    // Null when nothing is to be changed; marked is set to the runs marked.
    QString run(qsizetype *marked)
    {
        qsizetype i = 0; // where the piece of markup before the run ends
        MarkupScan::Scanner scanner(m_text);
        MarkupScan::Piece piece;
        while (scanner.next(&piece)) {
            const int depth = m_bound->depth();
            m_bound->take(piece);
            const bool blank
                = depth > 0 && piece.from > i && isBlankRun(m_text.sliced(i, piece.from - i));
            const bool apart = blank || piece.from == i; // no text before the piece
            if (m_comment >= 0 && apart)
                replace(m_comment, i, {});
            m_comment = -1;
            if (blank)
                markBlank(i, piece.from);
            if (piece.to < 0)
                break;
            i = piece.to;
            if (!m_trim || !m_bound->isSure() || depth == 0)
                continue;
            if (piece.kind == MarkupScan::Kind::Comment && apart
                && MarkupTrim::isPlainComment(piece.text))
                m_comment = piece.from;
            else if (piece.kind == MarkupScan::Kind::StartTag
                || piece.kind == MarkupScan::Kind::EmptyTag)
                trimTag(piece);
        }
        *marked = m_marked;
        if (m_out.isNull())
            return {};
        m_out.append(m_text.sliced(m_copied));
        return m_out;
    }

private:
    QStringView m_text;
    XmlLimits::ScanBound *m_bound;
    bool m_trim;
    QString m_out;
    qsizetype m_copied = 0; // text before it is in m_out already
    qsizetype m_marked = 0;
    qsizetype m_comment = -1; // where a comment that may be left out starts

    // Text [from, to) goes out as replacement.
    void replace(qsizetype from, qsizetype to, QStringView replacement)
    {
        if (m_out.isNull())
            m_out.reserve(m_text.size() + 64);
        m_out.append(m_text.sliced(m_copied, from - m_copied));
        m_out.append(replacement);
        m_copied = to;
    }

    void markBlank(qsizetype from, qsizetype to)
    {
        replace(from, from, u"<![CDATA[");
        appendBlankRun(m_text.sliced(from, to - from), m_out);
        m_out.append(u"]]>");
        m_copied = to;
        ++m_marked;
    }

    void trimTag(const MarkupScan::Piece &tag)
    {
        // An element the limits refuse is refused before the parse.
        if (tag.attributes == 0 || tag.attributes > XmlLimits::kMaxElementAttributes)
            return;
        const QString trimmed = MarkupTrim::trimmedTag(tag.text);
        if (!trimmed.isNull())
            replace(tag.from, tag.to, trimmed);
    }
};

// The text goes to the reader as UTF-8, so an XML declaration must name
// UTF-8: the reader would switch to the encoding it names, while the text is
// decoded already. The declaration is kept otherwise (the DOM holds it). A
// byte order mark goes to the reader as the text has it: the reader drops
// one, as when Qt reads the string itself, and reads a second as text.
struct Start
{
    qsizetype textFrom = 0;
    QByteArray declaration;
};

Start startOf(QStringView text)
{
    Start start;
    const bool marked = text.startsWith(QChar(0xFEFF));
    const QStringView rest = text.mid(marked ? 1 : 0);
    if (!rest.startsWith(u"<?xml") || rest.size() < 6 || !rest.at(5).isSpace())
        return start;
    const qsizetype end = rest.indexOf(u"?>");
    if (end < 0)
        return start;
    static const QRegularExpression encoding(
        QStringLiteral("encoding\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    QString declaration = rest.first(end + 2).toString();
    declaration.replace(encoding, QStringLiteral("encoding=\"UTF-8\""));
    start.declaration = (marked ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + declaration.toUtf8();
    start.textFrom = (marked ? 1 : 0) + end + 2;
    return start;
}

// The markup on its way to the parse, read first by a reader like the
// parse's: the read that would take the parse past a limit fails, so the
// parse stops within the limits with what it has, and fails.
class LimitGate : public QIODevice
{
public:
    LimitGate(QIODevice &markup, const XmlLimits::Limits &limits)
        : m_markup(markup), m_count(limits)
    {
        m_reader.setNamespaceProcessing(false);
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Closed for good: the parse never reads on past a gap.
        if (m_verdict != XmlLimits::Verdict::Fits)
            return -1;
        const qint64 read = m_markup.read(data, maxSize);
        if (read < 0)
            setErrorString(m_markup.errorString());
        if (read <= 0)
            return read;
        // Every element the parse can make of these bytes is counted before
        // it has them.
        m_reader.addData(QByteArray(data, read));
        m_verdict = m_count.readOn(m_reader);
        if (m_verdict == XmlLimits::Verdict::Fits)
            return read;
        setErrorString(XmlLimits::reason(m_verdict));
        return -1;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_markup;
    QXmlStreamReader m_reader;
    XmlLimits::ElementCount m_count;
    XmlLimits::Verdict m_verdict = XmlLimits::Verdict::Fits;
};

} // namespace

namespace {

bool parse(QDomDocument &document, const QString &original, const StopFlag &stop,
    const XmlLimits::Limits &limits, bool trim)
{
    XmlLimits::ScanBound bound;
    qsizetype runs = 0;
    QString prepared = Preparation(original, &bound, trim).run(&runs);
    const std::optional<XmlLimits::Verdict> settled = bound.verdict(limits);
    if (settled && settled != XmlLimits::Verdict::Fits)
        return false;
    // Markup found unsure past a trimmed piece (not well-formed, then) goes
    // whole to the read that counts it.
    if (!settled && trim && !prepared.isNull()) {
        bound = {};
        prepared = Preparation(original, &bound, false).run(&runs);
    }
    const QString &text = prepared.isNull() ? original : prepared;
    if (settled && stop.isEmpty())
        return document.setContent(text);
    const Start start = startOf(text);
    StoppableMarkup source(start.declaration, QStringView(text).sliced(start.textFrom), stop);
    // Markup the scan cannot bound is read twice, so that no tree past the
    // limits is built, whatever a check before the parse said.
    std::optional<LimitGate> gate;
    if (!settled) {
        // The gate reads the marked runs as the sections they are now.
        XmlLimits::Limits gated = limits;
        gated.otherNodes += runs;
        gate.emplace(source, gated);
    }
    QXmlStreamReader reader(gate ? static_cast<QIODevice *>(&*gate) : &source);
    reader.setNamespaceProcessing(false);
    if (document.setContent(&reader, false))
        return true;
    document.clear();
    return false;
}

} // namespace

bool setContent(QDomDocument &document, const QString &text, const StopFlag &stop,
    const XmlLimits::Limits &limits)
{
    return parse(document, text, stop, limits, false);
}

bool setReadContent(QDomDocument &document, const QString &text, const StopFlag &stop)
{
    return parse(document, text, stop, {}, true);
}

} // namespace DomParse
