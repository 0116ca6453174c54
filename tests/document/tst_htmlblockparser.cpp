/*
 * Feeds small XHTML and FictionBook-style markup through HtmlBlockParser::parseChunks and compares
 * the blocks it returns against the string each data row expects, after dump or shownText turns
 * them into one compact string. walkMarkup builds the DOM with QDomDocument and an optional sheet.
 * readMarkup parses as the readers do, or hands "raw" text to the string entry. Both pass the same
 * chunk id and book path, so rows can show resolved image urls. Further slots check XmlLimits'
 * depth and size verdicts, the verbatim fallback and a hand-built deep tree on a small stack, a
 * walk stopped from another thread, and whole EPUB archives read with minizip, whose chunk weights
 * must add up through ChunkWeights::blockWeight.
 */
#include "CssCascade.h"
#include "CssParser.h"
#include "DomParse.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "XmlLimits.h"

#include "TestSupport.h"

#include <QDomDocument>
#include <QScopeGuard>
#include <QTest>

#include <minizip/unzip.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Chunk id handed to every parse; rawText and chunksAreCutAtTheThreshold check that each chunk
// carries it back.
const QString kId = QStringLiteral("text/ch1.xhtml");
// Default threshold for walkMarkup and readMarkup, far above the weight of any markup here, so
// those rows are not cut; dump joins all chunks anyway, so expected strings never show a chunk
// border.
constexpr int kNoCut = 1000000000;

QString num(double value)
{
    // Six significant digits in 'g' form, so 28.8 prints as "28.8", 16.0 as "16", and float noise
    // past the sixth digit does not reach the expected strings.
    return QString::number(value, 'g', 6);
}

QString sides(double top, double right, double bottom, double left)
{
    // Sides in CSS clockwise order, top first: margins 8, 0, 8, 0 print as "8/0/8/0".
    return num(top) + u'/' + num(right) + u'/' + num(bottom) + u'/' + num(left);
}

QString styleMarks(const TextStyle &style)
{
    // A default-constructed style is the baseline; numeric and family fields print only where they
    // differ from it, so a run of plain text gets no marks at all.
    const TextStyle plain;
    QStringList marks;
    if (style.fontFamilies != plain.fontFamilies)
        marks += QStringLiteral("ff:") + style.fontFamilies.join(u',');
    if (style.fontSize != plain.fontSize)
        marks += QStringLiteral("fs:") + num(style.fontSize);
    if (style.weight != plain.weight)
        marks += QStringLiteral("w:") + QString::number(style.weight);
    // Flags print when set and colours when valid, with no baseline comparison.
    if (style.italic)
        marks += QStringLiteral("i");
    if (style.smallCaps)
        marks += QStringLiteral("sc");
    if (style.textTransform != plain.textTransform)
        marks += QStringLiteral("tt:") + QString::number(style.textTransform);
    if (style.letterSpacing != plain.letterSpacing)
        marks += QStringLiteral("ls:") + num(style.letterSpacing);
    if (style.underline)
        marks += QStringLiteral("u");
    if (style.strikeOut)
        marks += QStringLiteral("s");
    if (style.overline)
        marks += QStringLiteral("o");
    if (style.link)
        marks += QStringLiteral("link");
    if (style.color.isValid())
        marks += QStringLiteral("c:") + style.color.name(QColor::HexArgb);
    if (style.background.isValid())
        marks += QStringLiteral("bg:") + style.background.name(QColor::HexArgb);
    if (style.verticalOffset != plain.verticalOffset)
        marks += QStringLiteral("off:") + num(style.verticalOffset);
    // An empty string rather than "{}", so default runs read as 'x' with no braces.
    return marks.isEmpty() ? QString() : u'{' + marks.join(u' ') + u'}';
}

QString boxMarks(const BoxStyle &box)
{
    QStringList marks;
    // A group prints when any one of its four sides is nonzero, so margin-left -5 alone gives
    // "m:0/0/0/-5"; an empty result makes the container read "{}".
    if (box.marginTop || box.marginRight || box.marginBottom || box.marginLeft)
        marks += QStringLiteral("m:")
            + sides(box.marginTop, box.marginRight, box.marginBottom, box.marginLeft);
    if (box.paddingTop || box.paddingRight || box.paddingBottom || box.paddingLeft)
        marks += QStringLiteral("p:")
            + sides(box.paddingTop, box.paddingRight, box.paddingBottom, box.paddingLeft);
    if (box.borderTop || box.borderRight || box.borderBottom || box.borderLeft)
        marks += QStringLiteral("bw:")
            + sides(box.borderTop, box.borderRight, box.borderBottom, box.borderLeft);
    // Colours print when valid, in the same alpha-first form as styleMarks.
    if (box.borderColor.isValid())
        marks += QStringLiteral("bc:") + box.borderColor.name(QColor::HexArgb);
    if (box.background.isValid())
        marks += QStringLiteral("bg:") + box.background.name(QColor::HexArgb);
    return marks.join(u' ');
}

// The blocks of all chunks in a compact form, blocks separated by spaces:
//   {box} container start, } container end, --- rule,
//   P(attributes)[run|run] paragraph; runs are 'text', / (line break) and
//   img(source width height max-width), each followed by {style} when not
//   the default style.
QString dump(const QList<ContentChunk> &chunks)
{
    QStringList out;
    // Chunks are walked in order and their blocks flattened into one space-separated list, so a
    // cut between chunks leaves no mark in the output.
    for (const ContentChunk &chunk : chunks) {
        for (const BlockItem &block : chunk.blocks) {
            switch (block.type) {
            case BlockItem::ContainerStart:
                out += u'{' + boxMarks(block.box()) + u'}';
                break;
            case BlockItem::ContainerEnd:
                out += QStringLiteral("}");
                break;
            case BlockItem::Rule:
                // name() without HexArgb prints #rrggbb, so a rule colour has no alpha digits,
                // unlike every other colour in the dump.
                out += block.ruleColor.isValid() ? QStringLiteral("---") + block.ruleColor.name()
                                                 : QStringLiteral("---");
                break;
            default: {
                QStringList attributes;
                // The TextAlign value indexes "JLCR" to pick one letter, so centred text shows C;
                // Justify is treated as the default and left out.
                if (block.align != TextAlign::Justify)
                    attributes += QStringLiteral("JLCR").at(int(block.align));
                if (block.indent)
                    attributes += QStringLiteral("in:") + num(block.indent);
                if (block.lineHeight)
                    attributes += QStringLiteral("lh:") + num(block.lineHeight);
                // 16 is treated as the default paragraph size; under a 20px parent the dump shows
                // "fs:20".
                if (block.fontSize != 16.0)
                    attributes += QStringLiteral("fs:") + num(block.fontSize);
                if (block.preformatted)
                    attributes += QStringLiteral("pre");
                // The prefix is the list marker; trimming drops its spaces, so an item shows "•"
                // plus the marker's own style marks, as in "•{c:#ffff0000}".
                if (!block.prefix().isEmpty())
                    attributes += block.prefix().trimmed() + styleMarks(block.prefixStyle());
                QStringList runs;
                for (const InlineItem &run : block.inlines) {
                    // A line break prints as a bare "/" with no style marks.
                    if (run.kind == InlineItem::LineBreak) {
                        runs += QStringLiteral("/");
                        continue;
                    }
                    // Images print source, width, height and max-width; in the rows, sizes the
                    // markup leaves unset print as -1, as in "img(a.png 40 -1 -1)".
                    const QString body = run.kind == InlineItem::Image
                        ? QStringLiteral("img(%1 %2 %3 %4)")
                              .arg(run.imageSource(), num(run.imageWidth()), num(run.imageHeight()),
                                  num(run.imageMaxWidth()))
                        : u'\'' + run.text + u'\'';
                    runs += body + styleMarks(run.style);
                }
                // Attributes appear in parentheses only when there are any, then the runs joined
                // by '|': "P(in:32)['a'|/|'b']".
                out += QStringLiteral("P")
                    + (attributes.isEmpty() ? QString() : u'(' + attributes.join(u' ') + u')')
                    + u'[' + runs.join(u'|') + u']';
            }
            }
        }
    }
    return out.join(u' ');
}

QList<ContentChunk> walkMarkup(const QString &markup, const QString &css, const QString &provider,
    int sectionDepth, int threshold = kNoCut)
{
    // QDomDocument::setContent is used directly here, not DomParse as in readMarkup; markup it
    // cannot parse gives an empty list and so an empty dump.
    QDomDocument document;
    // toXmlSafe runs first so HTML entities such as &nbsp; do not break the XML parser.
    if (!document.setContent(HtmlEntities::toXmlSafe(markup)))
        return {};
    // The sheet is parsed even for empty css, but parseChunks gets a pointer to it only when css
    // is non-empty.
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    // fb2 books get an empty folder and others "text/", the folder of kId; the image row resolves
    // "../img/a%20b.png" against "text/" to "img/a%20b.png". sectionDepth picks the size of an fb2
    // title: 28.8 at depth 1, 17.6 at depth 5.
    return HtmlBlockParser::parseChunks(document.documentElement(), kId, threshold, ParseParams(),
        css.isEmpty() ? nullptr : &sheet, provider, QStringLiteral("/books/b.epub"),
        provider == u"fb2" ? QString() : QStringLiteral("text/"), sectionDepth);
}

// The markup parsed as the readers parse it, and walked.
QList<ContentChunk> readMarkup(
    const QString &markup, const QString &provider, int threshold = kNoCut)
{
    // "raw" rows go to the string overload of parseChunks, which takes the text itself, so a
    // fragment without a body is still walked.
    if (provider == u"raw")
        return HtmlBlockParser::parseChunks(markup, kId, threshold, ParseParams());
    QDomDocument document;
    // Parsed through DomParse with a default StopFlag, the way the readers do; failure gives an
    // empty list.
    if (!DomParse::setContent(document, HtmlEntities::toXmlSafe(markup), StopFlag()))
        return {};
    // Reader parses get no sheet, an empty folder and section depth 1, so these rows test white
    // space and structure, not styling.
    return HtmlBlockParser::parseChunks(document.documentElement(), kId, threshold, ParseParams(),
        nullptr, provider, QStringLiteral("/books/b.epub"), QString(), 1);
}

// The text a reader sees: paragraphs separated by " | ", a list marker
// before its paragraph, a line break as "/", an image as "[img]".
QString shownText(const QList<ContentChunk> &chunks)
{
    QStringList paragraphs;
    for (const ContentChunk &chunk : chunks) {
        for (const BlockItem &block : chunk.blocks) {
            // Containers and rules show no text, so only paragraphs count here.
            if (block.type != BlockItem::Paragraph)
                continue;
            // The prefix is kept untrimmed, so a list item reads "• a b" with the marker's space.
            QString text = block.prefix();
            for (const InlineItem &run : block.inlines) {
                // Any run that is neither text nor image is shown as "/", which in these rows is
                // always a line break.
                text += run.kind == InlineItem::Text ? run.text
                    : run.kind == InlineItem::Image  ? QStringLiteral("[img]")
                                                     : QStringLiteral("/");
            }
            paragraphs += text;
        }
    }
    // " | " separates paragraphs, so "one | two" means two paragraphs and "one two" means one.
    return paragraphs.join(QStringLiteral(" | "));
}

QString nested(const QString &tag, int depth, const QString &inner = QStringLiteral("x"))
{
    // depth opening tags, the inner text, then depth closing tags: nested("a", 3) gives
    // "<a><a><a>x</a></a></a>", nesting depth 3. For "div" each level adds 11 characters, so 600
    // levels around "x" come to 6601, the weight a rawText row expects.
    return QStringLiteral("<%1>").arg(tag).repeated(depth) + inner
        + QStringLiteral("</%1>").arg(tag).repeated(depth);
}

// Every entry of a zip archive, by name.
QHash<QString, QByteArray> readZip(const QString &path)
{
    // Entries are keyed by their UTF-8 name, and a name seen twice keeps the later data; an
    // archive that cannot be opened gives an empty hash, which corpusBooks reports.
    QHash<QString, QByteArray> entries;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return entries;
    // The loop goes on while minizip reports UNZ_OK, so it ends after the last entry or at the
    // first error in moving on.
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[1024];
        unz_file_info64 info;
        // An entry whose information or data cannot be opened is skipped, and the loop still moves
        // on to the next.
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK
            || unzOpenCurrentFile(zip) != UNZ_OK)
            continue;
        QByteArray data;
        char buffer[65536];
        int read = 0;
        // Reads 64 KiB at a time until minizip returns 0 at the end or a negative error code;
        // either way the data read so far is stored.
        while ((read = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            data.append(buffer, read);
        unzCloseCurrentFile(zip);
        entries.insert(QString::fromUtf8(name), data);
    }
    unzClose(zip);
    return entries;
}

} // namespace

// QtTest runs the private slots in declaration order, each _data slot first filling the rows of
// the slot of the same name.
class TestHtmlBlockParser : public QObject
{
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void declarations_data();
    void declarations();
    void stylesPastWhatTheWalkKeeps();
    void rawText_data();
    void rawText();
    void chunksAreCutAtTheThreshold();
    void spacesBetweenElements_data();
    void spacesBetweenElements();
    void indentationAddsNothing_data();
    void indentationAddsNothing();
    void depthLimit_data();
    void depthLimit();
    void markupLimits_data();
    void markupLimits();
    void deepMarkupFallsBackOnSmallStack();
    void deepElementTreeWalksOnSmallStack();
    void walkStopsWhenAsked();
    void corpusBooks_data();
    void corpusBooks(); // keep last: reads real books
};

void TestHtmlBlockParser::walk_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("sectionDepth");
    QTest::addColumn<QString>("expected");

    // An empty string means no sheet and no provider to walkMarkup: it then passes no sheet, and a
    // provider other than "fb2" gets the "text/" folder.
    const QString none;
    const QString fb2 = QStringLiteral("fb2");

    // Text and white space.
    QTest::addRow("paragraph trims its closing blank")
        << "<body><p>One  <b>two</b> </p></body>" << none << none << 1
        << "P(in:32)['One '|'two'{w:700}]";
    // Text directly in the root gets a paragraph with no default indent, unlike a p, which shows
    // in:32 in these rows.
    QTest::addRow("text directly under the root opens a plain paragraph")
        << "<body>loose <em>text</em></body>" << none << none << 1 << "P['loose '|'text'{i}]";
    // Only the p's text shows: the title, the style text and the script text add nothing.
    QTest::addRow("head, style and script are skipped")
        << "<html><head><title>T</title></head><body><style>p{}</style>"
           "<script>x()</script><p>a</p></body></html>"
        << none << none << 1 << "P(in:32)['a']";
    // Namespace prefix and case are ignored when the tag is matched, so XHTML:P is walked as p.
    QTest::addRow("prefixed upper-case tag is a paragraph")
        << "<XHTML:BODY xmlns:XHTML='urn:x'><XHTML:P>a</XHTML:P></XHTML:BODY>" << none << none << 1
        << "P(in:32)['a']";
    // pre gets a container with 8 above and below, no default indent, a monospace family, and its
    // spaces and line feed kept.
    QTest::addRow("pre keeps its white space")
        << "<body><pre>a  b\n c</pre></body>" << none << none << 1
        << "{m:8/0/8/0} P(pre)['a  b\n c'{ff:monospace}] }";
    // CENTER in capitals still gives C; 'middle' is not taken as a value, so b stays justified.
    QTest::addRow("align attribute")
        << "<body><div align='CENTER'>a</div><div align='middle'>b</div></body>" << none << none
        << 1 << "P(C)['a'] P['b']";
    // A block inside a span still takes the span's text-align, so the p inside it aligns right.
    QTest::addRow("block inside an inline takes its context")
        << "<body><span style='text-align: right'><p>a</p></span></body>" << none << none << 1
        << "P(R in:32)['a']";

    // Headings and FictionBook titles.
    QTest::addRow("fb2 title lines share one paragraph")
        << "<section><title><p>A</p><p>B</p></title><p>c</p></section>" << none << fb2 << 1
        << "{m:16/0/8/0} P(L fs:28.8)['A'{fs:28.8 w:700}|/|'B'{fs:28.8 w:700}] } "
           "P(in:32)['c']";
    // At section depth 5 the title is sized 17.6, 1.1 times the 16 base, with margins 8 and 4,
    // against 28.8 (1.8 times) and margins 16 and 8 at depth 1.
    QTest::addRow("fb2 title of a deep section is sized like h4")
        << "<section><title><p>A</p></title></section>" << none << fb2 << 5
        << "{m:8/0/4/0} P(L fs:17.6)['A'{fs:17.6 w:700}] }";
    // h2 is 24, 1.5 times 16; its two paragraphs become one paragraph block joined by '/', and the
    // row expects a '/' before the first one as well.
    QTest::addRow("h2 with two paragraphs starts with a line break")
        << "<body><h2><p>A</p><p>B</p></h2></body>" << none << none << 1
        << "{m:12.8/0/6.4/0} P(L fs:24)[/|'A'{fs:24 w:700}|/|'B'{fs:24 w:700}] }";
    // h3 is 20.8, 1.3 times the 16 base, even under a 40px parent, with margins 9.6 and 4.8.
    QTest::addRow("heading size does not depend on the parent")
        << "<body><div style='font-size: 40px'><h3>A</h3></div></body>" << none << none << 1
        << "{m:9.6/0/4.8/0} P(L fs:20.8)['A'{fs:20.8 w:700}] }";
    // subtitle is centred and bold, with no indent and no container.
    QTest::addRow("subtitle") << "<section><subtitle>S</subtitle></section>" << none << fb2 << 1
                              << "P(C)['S'{w:700}]";
    // Outside a title an empty-line is an empty container with 8 above and below, which spaces the
    // paragraphs apart.
    QTest::addRow("empty-line outside a title")
        << "<section><p>a</p><empty-line/><p>b</p></section>" << none << fb2 << 1
        << "P(in:32)['a'] {m:8/0/8/0} } P(in:32)['b']";
    // Inside a title each empty-line adds one more line break, so A and B are two breaks apart.
    QTest::addRow("empty-line inside a title")
        << "<section><title><p>A</p><empty-line/><p>B</p></title></section>" << none << fb2 << 1
        << "{m:16/0/8/0} P(L fs:28.8)['A'{fs:28.8 w:700}|/|/|'B'{fs:28.8 w:700}] }";

    // FictionBook sections and quotes.
    QTest::addRow("fb2 nested section is left to its own walk")
        << "<section><p>a</p><section><p>b</p></section></section>" << none << fb2 << 1
        << "P(in:32)['a']";
    // Outside fb2 a nested section is walked in place, so b follows a in the same walk.
    QTest::addRow("nested section of other books is walked")
        << "<body><section><p>a</p><section><p>b</p></section></section></body>" << none << none
        << 1 << "P(in:32)['a'] P(in:32)['b']";
    // fb2 cite opens a container with margins 8/16/8/24, left padding 12 and a 3px left border,
    // and its text turns italic.
    QTest::addRow("fb2 cite is an indented quote")
        << "<section><cite><p>q</p></cite></section>" << none << fb2 << 1
        << "{m:8/16/8/24 p:0/0/0/12 bw:0/0/0/3} P(in:32)['q'{i}] }";
    // In XHTML, cite stays inline and only sets italic.
    QTest::addRow("xhtml cite is italic inline text")
        << "<body><p>a <cite>b</cite></p></body>" << none << none << 1 << "P(in:32)['a '|'b'{i}]";
    // The poem's container has 32 on either side and the stanza's 16 above and below; the verse
    // gets no indent, and text-author is right-aligned and italic.
    QTest::addRow("poem, stanza, verse and author")
        << "<section><poem><stanza><v>l1</v></stanza><text-author>X</text-author></poem>"
           "</section>"
        << none << fb2 << 1 << "{m:0/32/0/32} {m:16/0/16/0} P['l1'] } P(R)['X'{i}] }";

    // Lists.
    QTest::addRow("ordered items get bullets too") << "<body><ol><li>a</li><li>b</li></ol></body>"
                                                   << none << none << 1 << "P(•)['a'] P(•)['b']";
    // The white space inside li does not take the marker; it goes to the first paragraph, and the
    // second gets none.
    QTest::addRow("item marker moves to its first paragraph")
        << "<body><ul><li>\n  <p>a</p>\n  <p>b</p>\n</li></ul></body>" << none << none << 1
        << "P(in:32 •)['a'] P(in:32)['b']";
    // An empty p produces no block, so the marker falls to b.
    QTest::addRow("item marker skips an empty paragraph")
        << "<body><ul><li><p/><p>b</p></li></ul></body>" << none << none << 1 << "P(in:32 •)['b']";
    // Loose text in the first item takes the marker itself, so the p after it gets none; the
    // second item's marker goes to its p.
    QTest::addRow("item text keeps the marker for itself")
        << "<body><ul><li>a<p>b</p></li><li><p>c</p></li></ul></body>" << none << none << 1
        << "P(•)['a'] P(in:32)['b'] P(in:32 •)['c']";
    // The marker takes the li's colour as well as the text does.
    QTest::addRow("item marker takes the item's style")
        << "<body><ul><li style='color: red'><p>a</p></li></ul></body>" << none << none << 1
        << "P(in:32 •{c:#ffff0000})['a'{c:#ffff0000}]";
    // dt is bold and shows no text-indent even with 9px set; dd opens a container with a 24 left
    // margin.
    QTest::addRow("definition list")
        << "<body><dl><dt style='text-indent: 9px'>T</dt><dd>D</dd></dl></body>" << none << none
        << 1 << "P['T'{w:700}] {m:0/0/0/24} P['D'] }";
    // A sheet margin on dd replaces the default 24 left margin.
    QTest::addRow("dd margin replaced by css")
        << "<body><dl><dd>D</dd></dl></body>"
        << "dd { margin-left: 5px }" << none << 1 << "{m:0/0/0/5} P['D'] }";

    // Inline defaults.
    QTest::addRow("sub inside sub")
        << "<body><p>a<sub>b<sub>c</sub></sub></p></body>" << none << none << 1
        << "P(in:32)['a'|'b'{fs:12 off:-4.2}|'c'{fs:9 off:-3.15}]";
    // sup lifts by 0.45 of its size, 5.4 at 12; small is 0.85 of 16, that is 13.6.
    QTest::addRow("sup and small") << "<body><p><sup>a</sup><small>b</small></p></body>" << none
                                   << none << 1 << "P(in:32)['a'{fs:12 off:5.4}|'b'{fs:13.6}]";
    // code gets monospace and a translucent white background; a link is underlined and flagged, u
    // underlines, del strikes out.
    QTest::addRow("code, link, underline, strike")
        << "<body><p><code>c</code><a href='#x'>l</a><u>u</u><del>d</del></p></body>" << none
        << none << 1 << "P(in:32)['c'{ff:monospace bg:#14ffffff}|'l'{u link}|'u'{u}|'d'{s}]";

    // Boxes.
    QTest::addRow("border colour alone opens no container")
        << "<body><div style='border-color: red'>a</div></body>" << none << none << 1 << "P['a']";
    // Borders on a span open no container, so the paragraph is unchanged.
    QTest::addRow("span borders open no container")
        << "<body><p><span style='border: 2px solid red'>a</span></p></body>" << none << none << 1
        << "P(in:32)['a']";
    // The shorthand #00f expands to opaque blue, #ff0000ff, and that background alone opens a
    // container.
    QTest::addRow("div with a background opens a container")
        << "<body><div style='background: #00f'>a</div></body>" << none << none << 1
        << "{bg:#ff0000ff} P['a'] }";

    // Rules, breaks and images.
    QTest::addRow("hr ignores its css")
        << "<body><p>a</p><hr style='color: red; margin: 9px'/><p>b</p></body>"
        << "hr { border-color: blue }" << none << 1 << "P(in:32)['a'] --- P(in:32)['b']";
    // br gives a "/" run between the two texts in one paragraph.
    QTest::addRow("br is a forced line break")
        << "<body><p>a<br/>b</p></body>" << none << none << 1 << "P(in:32)['a'|/|'b']";
    // An empty src adds no image run, and the alt text is not shown.
    QTest::addRow("image without a reference adds nothing")
        << "<body><p>a<img alt='x' src=''/></p></body>" << none << none << 1 << "P(in:32)['a']";
    // The css width 30 beats the attribute 10, height 20 comes from the attribute, and max-width
    // 50% prints as 300.
    QTest::addRow("image css width wins over the attribute")
        << "<body><p><img src='a.png' width='10' height='20' style='width: 30px; "
           "max-width: 50%'/></p></body>"
        << none << none << 1 << "P(in:32)[img(a.png 30 20 300)]";
    // "../img/" against the "text/" folder resolves to "img/", and the book path "/books/b.epub"
    // goes into the query percent-encoded.
    QTest::addRow("image url resolved against the document folder")
        << "<body><p><img src='../img/a%20b.png'/></p></body>" << none << QStringLiteral("epub")
        << 1 << "P(in:32)[img(image://epub/img/a%20b.png?src=%2Fbooks%2Fb.epub -1 -1 -1)]";
    QTest::addRow("fb2 image by xlink:href takes the style around it")
        << "<section><p><emphasis><image xlink:href='#pic'/></emphasis></p></section>" << none
        << fb2 << 1 << "P(in:32)[img(image://fb2/pic?src=%2Fbooks%2Fb.epub -1 -1 -1){i}]";
    // A width of 2em at font size 20 is 40; the paragraph and the run both show fs:20.
    QTest::addRow("image em lengths follow the font size")
        << "<body><p style='font-size: 20px'><img src='a.png' width='2em'/></p></body>" << none
        << none << 1 << "P(in:32 fs:20)[img(a.png 40 -1 -1){fs:20}]";

    // Cascade from a sheet.
    QTest::addRow("sheet rules and style attribute")
        << "<body><p class='note' style='color: green'>a</p></body>"
        << "p { color: red; text-indent: 0 } .note { font-weight: bold }" << none << 1
        << "P['a'{w:700 c:#ff008000}]";

    // Elements alike in name, attributes and rules take one style only when
    // what they inherit is alike too.
    const QString noteSheet
        = QStringLiteral(".note { color: red; margin-left: 4px } div.big { font-size: 20px }");
    // Paragraphs a and c under div.big get size 20 and b does not, though all three share name,
    // class and rules; each gets a container with the .note 4px left margin.
    QTest::addRow("one class under parents of different sizes")
        << "<body><div class='big'><p class='note'>a</p></div><div><p class='note'>b</p></div>"
           "<div class='big'><p class='note'>c</p></div></body>"
        << noteSheet << none << 1
        << "{m:0/0/0/4} P(in:32 fs:20)['a'{fs:20 c:#ffff0000}] } "
           "{m:0/0/0/4} P(in:32)['b'{c:#ffff0000}] } "
           "{m:0/0/0/4} P(in:32 fs:20)['c'{fs:20 c:#ffff0000}] }";
    // A style attribute or an align attribute makes a sibling differ, and d after them is red
    // again, as a was.
    QTest::addRow("siblings of one class apart in style or align attributes")
        << "<body><p class='note'>a</p><p class='note' style='color: blue'>b</p>"
           "<p class='note' align='center'>c</p><p class='note'>d</p></body>"
        << noteSheet << none << 1
        << "{m:0/0/0/4} P(in:32)['a'{c:#ffff0000}] } {m:0/0/0/4} P(in:32)['b'{c:#ff0000ff}] } "
           "{m:0/0/0/4} P(C in:32)['c'{c:#ffff0000}] } {m:0/0/0/4} P(in:32)['d'{c:#ffff0000}] }";
    // The span inherits through its own p, so a shows size 20 and b does not.
    QTest::addRow("inherited style of a nested element follows its own parent")
        << "<body><div class='big'><p class='note'><span>a</span></p></div>"
           "<div><p class='note'><span>b</span></p></div></body>"
        << noteSheet << none << 1
        << "{m:0/0/0/4} P(in:32 fs:20)['a'{fs:20 c:#ffff0000}] } "
           "{m:0/0/0/4} P(in:32)['b'{c:#ffff0000}] }";
    // #x names only c, which turns blue; a, b and d have ids no rule names and stay red.
    QTest::addRow("ids no rule names do not part siblings, a named one does")
        << "<body><p id='a' class='note'>a</p><p id='b' class='note'>b</p>"
           "<p id='x' class='note'>c</p><p id='c' class='note'>d</p></body>"
        << noteSheet + " #x { color: blue }" << none << 1
        << "{m:0/0/0/4} P(in:32)['a'{c:#ffff0000}] } {m:0/0/0/4} P(in:32)['b'{c:#ffff0000}] } "
           "{m:0/0/0/4} P(in:32)['c'{c:#ff0000ff}] } {m:0/0/0/4} P(in:32)['d'{c:#ffff0000}] }";
    // The rule "#x .note" reaches only the p under div#x, so b alone is bold.
    QTest::addRow("an id no rule names does not hide one that a descendant rule names")
        << "<body><div id='q'><p class='note'>a</p></div><div id='x'><p class='note'>b</p></div>"
           "<div id='r'><p class='note'>c</p></div></body>"
        << noteSheet + " #x .note { font-weight: bold }" << none << 1
        << "{m:0/0/0/4} P(in:32)['a'{c:#ffff0000}] } {m:0/0/0/4} P(in:32)['b'{w:700 c:#ffff0000}] "
           "} "
           "{m:0/0/0/4} P(in:32)['c'{c:#ffff0000}] }";
    // Seven paragraphs in five classes plus one without; 7 and 8 must come out exactly like 1 and
    // 2, with nothing of the styles in between.
    QTest::addRow("siblings of more kinds than are kept take turns")
        << "<body><p class='k1'>1</p><p class='k2'>2</p><p class='k3'>3</p><p class='k4'>4</p>"
           "<p class='k5'>5</p><p>6</p><p class='k1'>7</p><p class='k2'>8</p></body>"
        << ".k1 { margin-top: 3px } .k2 { color: red } .k3 { font-size: 20px } "
           ".k4 { text-align: right } .k5 { font-style: italic }"
        << none << 1
        << "{m:3/0/0/0} P(in:32)['1'] } P(in:32)['2'{c:#ffff0000}] P(in:32 fs:20)['3'{fs:20}] "
           "P(R in:32)['4'] P(in:32)['5'{i}] P(in:32)['6'] {m:3/0/0/0} P(in:32)['7'] } "
           "P(in:32)['8'{c:#ffff0000}]";
    QTest::addRow("fb2 title lines take the classes of the title")
        << "<section><title><p class='t'>One</p><p class='t'>Two</p></title><p class='t'>x</p>"
           "</section>"
        << "title .t { color: red } .t { font-weight: bold }" << fb2 << 1
        << "{m:16/0/8/0} P(L fs:28.8)['One'{fs:28.8 w:700}|/|'Two'{fs:28.8 w:700}] } "
           "P(in:32)['x'{w:700}]";
}

void TestHtmlBlockParser::walk()
{
    QFETCH(QString, markup);
    QFETCH(QString, css);
    QFETCH(QString, provider);
    QFETCH(int, sectionDepth);
    QFETCH(QString, expected);

    // With kNoCut the document stays one chunk, and dump shows all its blocks in order.
    const QList<ContentChunk> chunks = walkMarkup(markup, css, provider, sectionDepth);
    QCOMPARE(dump(chunks), expected);
}

void TestHtmlBlockParser::declarations_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("expected");

    // Fonts, measured in an element whose inherited size is 20.
    const auto inherited20 = [](const QString &style) {
        // The inner div sits in a div of 20px, so relative sizes have 20 to work from.
        return QStringLiteral("<body><div style='font-size: 20px'><div style='%1'>x</div></div>"
                              "</body>")
            .arg(style);
    };
    // 2em of 20 is 40, and margin-top 1em then resolves against the new 40, not the inherited 20.
    QTest::addRow("em font size, then em margins follow it")
        << inherited20("font-size: 2em; margin-top: 1em") << "{m:40/0/0/0} P(fs:40)['x'{fs:40}] }";
    // 120% of the inherited 20 is 24.
    QTest::addRow("percent font size is of the inherited size")
        << inherited20("font-size: 120%") << "P(fs:24)['x'{fs:24}]";
    // Neither 0 nor -1em is taken, so the size stays the inherited 20.
    QTest::addRow("zero and negative font sizes change nothing")
        << inherited20("font-size: 0; font-size: -1em") << "P(fs:20)['x'{fs:20}]";
    // x-large is 1.5 times the 16 base, 24, not a multiple of the inherited 20.
    QTest::addRow("keyword sizes use the base size")
        << inherited20("font-size: x-large") << "P(fs:24)['x'{fs:24}]";
    // larger is 1.2 times the current size: 20 gives 24.
    QTest::addRow("relative keywords use the current size")
        << inherited20("font-size: larger") << "P(fs:24)['x'{fs:24}]";
    QTest::addRow("font families")
        << "<body><p style=\"font-family: Georgia, 'Times New Roman', serif\">x</p></body>"
        << "P(in:32)['x'{ff:Georgia,Times New Roman,serif}]";

    // Line height.
    QTest::addRow("line-height number") << "<body><div style='line-height: 1.5'>x</div></body>"
                                        << "P(lh:1.5)['x']";
    // 24px over the 16px font is a ratio of 1.5, the same as the number and percent rows.
    QTest::addRow("line-height px") << "<body><div style='line-height: 24px'>x</div></body>"
                                    << "P(lh:1.5)['x']";
    QTest::addRow("line-height percent") << "<body><div style='line-height: 150%'>x</div></body>"
                                         << "P(lh:1.5)['x']";
    // normal leaves the line height at 0, so no "lh:" shows.
    QTest::addRow("line-height normal") << "<body><div style='line-height: normal'>x</div></body>"
                                        << "P['x']";

    // Weight, style and decoration.
    QTest::addRow("numeric weight") << "<body><div style='font-weight: 650'>x</div></body>"
                                    << "P['x'{w:650}]";
    // 950 is out of range and "Bold" is in the wrong case, so neither sets a weight.
    QTest::addRow("weight out of range or miscased")
        << "<body><div style='font-weight: 950; font-weight: Bold'>x</div></body>"
        << "P['x']";
    // font-style normal takes back the italic that em sets.
    QTest::addRow("font-style normal clears em")
        << "<body><p><em style='font-style: normal'>x</em></p></body>"
        << "P(in:32)['x']";
    // text-decoration none drops the underline, but the run is still flagged as a link.
    QTest::addRow("text-decoration none clears a link's underline")
        << "<body><p><a style='text-decoration: none'>x</a></p></body>"
        << "P(in:32)['x'{link}]";
    // capitalize prints as tt:3, and 0.1em at 16 gives a letter spacing of 1.6.
    QTest::addRow("decorations, small caps, transform, spacing")
        << "<body><div style='text-decoration: overline line-through; font-variant: "
           "small-caps; text-transform: capitalize; letter-spacing: 0.1em'>x</div></body>"
        << "P['x'{sc tt:3 ls:1.6 s o}]";

    // Backgrounds.
    QTest::addRow("background on a block goes to its box")
        << "<body><div style='background: red'>x</div></body>"
        << "{bg:#ffff0000} P['x'] }";
    // On an inline element the background goes to the run's style, not to a container.
    QTest::addRow("background on an inline goes to its text")
        << "<body><p><span style='background: red'>x</span></p></body>"
        << "P(in:32)['x'{bg:#ffff0000}]";
    // A background with only an image sets no colour, so no container opens.
    QTest::addRow("background image alone changes nothing")
        << "<body><div style='background: url(a.png)'>x</div></body>"
        << "P['x']";
    // background-color transparent after red leaves no colour, so no container opens.
    QTest::addRow("transparent clears a block background")
        << "<body><div style='background: red; background-color: transparent'>x</div></body>"
        << "P['x']";
    // none removes the background code gets by default, leaving only monospace.
    QTest::addRow("none clears the code background")
        << "<body><p><code style='background: none'>x</code></p></body>"
        << "P(in:32)['x'{ff:monospace}]";

    // Margins and paddings.
    QTest::addRow("margin with two values") << "<body><div style='margin: 1em 2em'>x</div></body>"
                                            << "{m:16/32/16/32} P['x'] }";
    // The later "margin: 0 auto" replaces the 3px one; with no side left nonzero, no container
    // opens.
    QTest::addRow("margin 0 auto")
        << "<body><div style='margin: 3px; margin: 0 auto'>x</div></body>"
        << "P['x']";
    QTest::addRow("margin 1em auto") << "<body><div style='margin: 1em auto'>x</div></body>"
                                     << "{m:16/16/16/16} P['x'] }";
    // With three margin values the left copies the right, 2; of five padding values only the first
    // four are used.
    QTest::addRow("three and four sides")
        << "<body><div style='margin: 1px 2px 3px; padding: 1px 2px 3px 4px 5px'>x</div>"
           "</body>"
        << "{m:1/2/3/2 p:1/2/3/4} P['x'] }";
    // A negative margin is kept as it is.
    QTest::addRow("single sides and negative margin")
        << "<body><div style='margin-left: -5px; padding-top: 2px'>x</div></body>"
        << "{m:0/0/0/-5 p:2/0/0/0} P['x'] }";

    // Borders.
    QTest::addRow("border shorthand then a hidden side")
        << "<body><div style='border: 2px solid red; border-left-style: hidden'>x</div></body>"
        << "{bw:2/2/2/0 bc:#ffff0000} P['x'] }";
    // dotted keeps the 2px widths; no colour was given, so no bc shows.
    QTest::addRow("border-style dotted changes nothing")
        << "<body><div style='border: 2px solid; border-style: dotted'>x</div></body>"
        << "{bw:2/2/2/2} P['x'] }";
    // border-style none zeroes all four widths, and the padding alone opens the container.
    QTest::addRow("border-style none zeroes every side")
        << "<body><div style='border: 2px solid; border-style: none; padding: 1px'>x</div>"
           "</body>"
        << "{p:1/1/1/1} P['x'] }";
    // border-left-color sets the box's one border colour even though only the top border has a
    // width.
    QTest::addRow("per-side colour sets the one border colour")
        << "<body><div style='border-top: 1px solid; border-left-color: blue'>x</div></body>"
        << "{bw:1/0/0/0 bc:#ff0000ff} P['x'] }";
    // thick gives 5; the outline and decoration colours and list-style do not show.
    QTest::addRow("other colours and list-style change nothing")
        << "<body><div style='border-left: thick; outline-color: red; "
           "text-decoration-color: red; list-style: none'>x</div></body>"
        << "{bw:0/0/0/5} P['x'] }";
    // thin is 1, so "thin 2px" gives 1 above and below and 2 at the sides; the right side then
    // takes 4 from "4px red".
    QTest::addRow("border widths shorthand and a side width")
        << "<body><div style='border-width: thin 2px; border-right-width: 4px red'>x</div>"
           "</body>"
        << "{bw:1/4/1/2} P['x'] }";

    // Alignment and indent.
    QTest::addRow("text-align start and end")
        << "<body><div style='text-align: start'>a</div><div style='text-align: end'>b</div>"
           "</body>"
        << "P(L)['a'] P(R)['b']";
    // inherit is not taken as a value, so the centre alignment from the parent stands.
    QTest::addRow("text-align inherit changes nothing")
        << "<body><div style='text-align: center'><div style='text-align: inherit'>a</div>"
           "</div></body>"
        << "P(C)['a']";
    // -1em at 16 gives an indent of -16.
    QTest::addRow("negative text indent") << "<body><p style='text-indent: -1em'>a</p></body>"
                                          << "P(in:-16)['a']";

    // Absurd sizes are kept usable.
    QTest::addRow("huge font size is bounded")
        << "<body><div style='font-size: 100000px; margin-top: 1em'>x</div></body>"
        << "{m:400/0/0/0} P(fs:400)['x'{fs:400}] }";
    // Margins and indent stop at 2000 either way and the line height at 10.
    QTest::addRow("huge lengths are bounded")
        << "<body><div style='margin: 1000000000px; text-indent: -99999999px; "
           "line-height: 1000'>x</div></body>"
        << "{m:2000/2000/2000/2000} P(in:-2000 lh:10)['x'] }";
    // 200 nested "larger" spans would each grow the size 1.2 times; it stops at 400.
    QTest::addRow("deeply repeated larger stays bounded")
        << "<body>" + QStringLiteral("<span style='font-size: larger'>").repeated(200) + "x"
            + QStringLiteral("</span>").repeated(200) + "</body>"
        << "P['x'{fs:400}]";
    // The width stops at 10000, and the negative height prints -1 as unset.
    QTest::addRow("huge image is bounded")
        << "<body><img src='a.png' width='99999999' height='-5'/></body>"
        << "P[img(a.png 10000 -1 -1)]";
}

void TestHtmlBlockParser::declarations()
{
    QFETCH(QString, markup);
    QFETCH(QString, expected);

    // No sheet, no provider and section depth 1, so these rows rely on style attributes alone.
    QCOMPARE(dump(walkMarkup(markup, QString(), QString(), 1)), expected);
}

// A walk keeps a bounded number of worked-out styles; past them each element
// is styled on its own, and the siblings that take turns in a slot must not
// inherit anything of the one there before.
void TestHtmlBlockParser::stylesPastWhatTheWalkKeeps()
{
    // 20000 paragraphs, each with a class of its own, use up the styles a walk keeps before the
    // second div begins.
    QString markup = QStringLiteral("<body><div>");
    for (int i = 0; i < 20000; ++i)
        markup += QStringLiteral("<p class='u%1'>u</p>").arg(i);
    // The second div repeats the "take turns" row of walk_data, so its dump must match that row's.
    markup += "</div><div><p class='k1'>1</p><p class='k2'>2</p><p class='k3'>3</p>"
              "<p class='k4'>4</p><p class='k5'>5</p><p>6</p><p class='k1'>7</p>"
              "<p class='k2'>8</p></div></body>";
    const QString css = ".k1 { margin-top: 3px } .k2 { color: red } .k3 { font-size: 20px } "
                        ".k4 { text-align: right } .k5 { font-style: italic }";
    const QString all = dump(walkMarkup(markup, css, QString(), 1));
    // Every filler paragraph is plain: default indent and no marks.
    QCOMPARE(all.count(QStringLiteral("P(in:32)['u']")), 20000);
    // The fillers open no container, so the first '{' is the k1 container and the text from there
    // on is the second div alone.
    QCOMPARE(all.mid(all.indexOf(u'{')),
        "{m:3/0/0/0} P(in:32)['1'] } P(in:32)['2'{c:#ffff0000}] P(in:32 fs:20)['3'{fs:20}] "
        "P(R in:32)['4'] P(in:32)['5'{i}] P(in:32)['6'] {m:3/0/0/0} P(in:32)['7'] } "
        "P(in:32)['8'{c:#ffff0000}]");
}

void TestHtmlBlockParser::rawText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("weight");

    // The spaces at the edges are trimmed and the entities resolved; the weight 16 is the
    // character count of "Hello & good", the no-break space and "bye".
    QTest::addRow("bare text is wrapped and parsed")
        << "  Hello &amp; good&nbsp;bye  " << QStringLiteral("P(in:32)['Hello & good\u00a0bye']")
        << 16;
    // Two blocks of one character each give a weight of 2; the div's text gets no indent, the p's
    // gets 32.
    QTest::addRow("fragment without a body") << "<div>a</div><p>b</p>"
                                             << "P['a'] P(in:32)['b']" << 2;
    // The text does not parse, so it stays one paragraph, spaces and all, and its 15 characters
    // are the weight.
    QTest::addRow("not xml even after repair is kept verbatim") << " <p>a <b>b</p> "
                                                                << "P[' <p>a <b>b</p> ']" << 15;
    // 600 levels of div, 6601 characters, pass the depth limit, so the text is kept verbatim with
    // that weight.
    QTest::addRow("markup nested too deep is kept verbatim")
        << nested(QStringLiteral("div"), 600) << "P['" + nested(QStringLiteral("div"), 600) + "']"
        << 600 * 11 + 1;
    // Nesting one level under XmlLimits::kMaxXmlDepth is still walked, and only the 'x' shows.
    QTest::addRow("markup nested to the limit is walked")
        << nested(QStringLiteral("span"), XmlLimits::kMaxXmlDepth - 1) << "P['x']" << 1;
}

void TestHtmlBlockParser::rawText()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    QFETCH(int, weight);

    // Threshold 512 with short inputs, so each row must come out as one chunk.
    const QList<ContentChunk> chunks = HtmlBlockParser::parseChunks(html, kId, 512, ParseParams());
    QCOMPARE(dump(chunks), expected);
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first().id, kId);
    QCOMPARE(chunks.first().weight, weight);

    // Input of white space alone yields no chunks at all.
    QVERIFY(
        HtmlBlockParser::parseChunks(QStringLiteral(" \n\t"), kId, 512, ParseParams()).isEmpty());
}

void TestHtmlBlockParser::chunksAreCutAtTheThreshold()
{
    // Paragraphs of 300, 300 and 10 characters inside one div whose margin opens a container.
    const QString markup = QStringLiteral("<body><div style='margin: 1px'><p>%1</p><p>%2</p>"
                                          "<p>%3</p></div></body>")
                               .arg(QString(300, u'a'), QString(300, u'b'), QString(10, u'c'));
    // Threshold 512: after a the weight is 300, below it; after b it is 600, so the cut falls
    // right after b.
    const QList<ContentChunk> chunks = walkMarkup(markup, QString(), QString(), 1, 512);

    QCOMPARE(chunks.size(), 2);
    QCOMPARE(chunks[0].id, kId);
    QCOMPARE(chunks[1].id, kId);
    // The first chunk holds a and b, 600; the second holds only c, 10.
    QCOMPARE(chunks[0].weight, 600);
    QCOMPARE(chunks[1].weight, 10);
    // The div is still open at the cut, so the second chunk starts by opening its container again
    // and counts one reopened container.
    QCOMPARE(chunks[1].reopenedContainers, 1);
    QCOMPARE(chunks[1].blocks.first().type, int(BlockItem::ContainerStart));
}

void TestHtmlBlockParser::spacesBetweenElements_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("provider"); // "raw": the markup text entry
    QTest::addColumn<QString>("expected");

    const QString epub = QStringLiteral("epub");
    const QString fb2 = QStringLiteral("fb2");
    // Rows go through shownText, so only the spaces and breaks between words matter.
    QTest::addRow("spaces between inline elements")
        << "<body><p><a>one</a> <a>two</a> <em>three</em> <b>four</b> five six</p></body>" << epub
        << "one two three four five six";
    QTest::addRow("line feeds and tabs between inline elements")
        << "<body><p><b>one</b>\n\t<i>two</i>\r\n<span><i>three</i></span></p></body>" << epub
        << "one two three";
    QTest::addRow("between sentences in a paragraph")
        << "<body><p><span>Call me Ishmael.</span>\n<span>Some years ago</span></p></body>" << epub
        << "Call me Ishmael. Some years ago";
    // White space between blocks and at a paragraph's ends shows nothing; " two " inside a p comes
    // out as "two".
    QTest::addRow("none between blocks or at their edges")
        << "<body>\n  <p>\n <b>one</b> </p>\n <div> <p> two </p> </div>\n</body>" << epub
        << "one | two";
    QTest::addRow("none at the edges inside inline elements")
        << "<body><p><span> <b>one</b></span> <span><b>two</b> </span></p></body>" << epub
        << "one two";
    // The space inside "one " already separates the words, so the space after the b adds no second
    // one.
    QTest::addRow("none beside a space already there")
        << "<body><p><b>one </b> <i>two</i> <i> three</i></p></body>" << epub << "one two three";
    // Two spaces with a comment between them collapse to one.
    QTest::addRow("comment between two spaces")
        << "<body><p><b>one</b> <!-- note --> <b>two</b></p></body>" << epub << "one two";
    QTest::addRow("space between comments, instructions and sections")
        << "<body><p>one<!-- c --> <!-- d -->two<?pi x?>\n<![CDATA[three]]></p></body>" << epub
        << "one two three";
    // Inside math the line feeds and spaces between elements show nothing, so 3, 3 and 00 run
    // together.
    QTest::addRow("MathML shows no space between its elements")
        << "<body><p>Let <math><mn>4</mn>\n<mi>f</mi> <mo>\u2212</mo>\n<mn>3</mn> <mn>3</mn>"
           "<mn>00</mn></math> be.</p></body>"
        << epub << "Let 4f\u22123300 be.";
    // Tokens lose their inner spaces, and the annotation text does not show.
    QTest::addRow("MathML tokens trimmed, the annotation unshown")
        << "<body><p><m:math><semantics><mrow><msub><mi> A </mi>\n<mrow><mi>i</mi> <mi>j</mi>"
           "</mrow></msub> <mo> = </mo> <mn>1</mn></mrow><annotation>A_{ij} = 1</annotation>"
           "</semantics></m:math>, then</p></body>"
        << epub << "Aij=1, then";
    // White space next to br shows nothing; the break stands alone between the words.
    QTest::addRow("none around a line break")
        << "<body><p><b>one</b>\n<br/>\n<b>two</b></p></body>" << epub << "one/two";
    QTest::addRow("between an image and text")
        << "<body><p><img src='a.png'/> <b>text</b>\n<img src='b.png'/></p></body>" << epub
        << "[img] text [img]";
    // The spaces around a lone image show nothing.
    QTest::addRow("image alone among spaces")
        << "<body><p>\n <img src='a.png'/>\n</p></body>" << epub << "[img]";
    // No-break spaces are kept as U+00A0, whether named or numeric.
    QTest::addRow("no-break space between inline elements")
        << "<body><p><b>one</b>&nbsp;<b>two</b>&#160;<b>three</b></p></body>" << epub
        << "one\u00a0two\u00a0three";
    // Numeric references to space, tab and line feed act as ordinary white space and collapse to
    // one space.
    QTest::addRow("references to white space")
        << "<body><p><b>one</b>&#32;<b>two</b>&#x9;&#10;<b>three</b></p></body>" << epub
        << "one two three";
    // In pre every space, tab and line feed between elements is kept.
    QTest::addRow("pre keeps white space between elements")
        << "<body><pre><b>a</b>  \n<i>b</i>\t<i>c</i>\n</pre></body>" << epub << "a  \nb\tc\n";
    QTest::addRow("pre keeps white space between comments")
        << "<body><pre>a<!-- c -->  <!-- d -->b\n<?i?>\t<![CDATA[c]]></pre></body>" << epub
        << "a  b\n\tc";
    // Blocks inside pre still part the text into paragraphs, with nothing added between them.
    QTest::addRow("pre adds nothing between its blocks")
        << "<body><pre><div><b>a</b> <b>b</b></div>\n<div>c</div></pre></body>" << epub
        << "a b | c";
    // Each item shows its marker and a space before its text.
    QTest::addRow("list items")
        << "<body><ul>\n  <li>\n    <b>a</b> <i>b</i>\n  </li>\n  <li><p> c </p></li>\n</ul></body>"
        << epub << "\u2022 a b | \u2022 c";
    QTest::addRow("fb2 paragraph with emphasis and strong")
        << "<section>\n<p><emphasis>one</emphasis> <strong>two</strong>\n<emphasis>three"
           "</emphasis></p>\n<empty-line/>\n<p>four</p>\n</section>"
        << fb2 << "one two three | four";
    QTest::addRow("fb2 title lines")
        << "<section>\n<title>\n<p>Chapter <emphasis>1</emphasis></p>\n<p><strong>Loomings"
           "</strong> </p>\n</title>\n<p>text</p></section>"
        << fb2 << "Chapter 1/Loomings | text";
    // The raw entry wraps a fragment without a body and gives the same spaces.
    QTest::addRow("markup text without a body") << "<p><b>one</b> <i>two</i></p>\n<p>three</p>"
                                                << QStringLiteral("raw") << "one two | three";
    QString spans;
    QStringList words;
    // 300000 spans each followed by a space; the last space is at the paragraph's edge, so the
    // words come out joined by single spaces.
    for (int i = 0; i < 300000; ++i) {
        words += QStringLiteral("w%1").arg(i);
        spans += QStringLiteral("<span>w%1</span> ").arg(i);
    }
    QTest::addRow("300 000 inline elements")
        << "<body><p>" + spans + "</p></body>" << epub << words.join(u' ');
}

void TestHtmlBlockParser::spacesBetweenElements()
{
    QFETCH(QString, markup);
    QFETCH(QString, provider);
    QFETCH(QString, expected);

    // readMarkup runs with the kNoCut threshold, so only the shown text is compared.
    QCOMPARE(shownText(readMarkup(markup, provider)), expected);
}

void TestHtmlBlockParser::indentationAddsNothing_data()
{
    QTest::addColumn<QString>("compact");
    QTest::addColumn<QString>("indented");
    QTest::addColumn<QString>("provider");

    const QString epub = QStringLiteral("epub");
    // 600 characters in the div pass 512 before the div closes, so the cut falls inside the
    // container; the indented form must cut at the same place.
    QTest::addRow("cut before a container ends")
        << QStringLiteral("<body><div style='margin: 1px'><p>%1</p><p>%2</p></div><p>c</p></body>")
               .arg(QString(300, u'a'), QString(300, u'b'))
        << QStringLiteral("<body>\n <div style='margin: 1px'>\n  <p>%1</p>\n  <p>%2</p>\n </div>"
                          "\n <p>c</p>\n</body>")
               .arg(QString(300, u'a'), QString(300, u'b'))
        << epub;
    // The line feeds around the span must add neither a paragraph nor a space.
    QTest::addRow("styled inline text after a block")
        << "<body><div><p>a</p><span style='font-size: 20px'>b</span></div></body>"
        << "<body><div>\n<p>a</p>\n<span style='font-size: 20px'>b</span>\n</div></body>" << epub;
    QTest::addRow("list paragraphs")
        << "<body><ol><li><p>a</p><p>b</p></li><li>c</li></ol></body>"
        << "<body>\n<ol>\n\t<li>\n\t\t<p>a</p>\n\t\t<p>b</p>\n\t</li>\n\t<li>c</li>\n</ol>"
           "\n</body>"
        << epub;
    QTest::addRow("rules, breaks and images")
        << "<body><p><b>a</b><br/><i>b</i></p><hr/><p><img src='a.png'/></p></body>"
        << "<body>\n<p><b>a</b>\n<br/>\n<i>b</i></p>\n<hr/>\n<p>\n<img src='a.png'/>\n</p>\n</body>"
        << epub;
    QTest::addRow("fb2 section")
        << "<section><title><p>T</p><p>U</p></title><epigraph><p>e</p><text-author>A"
           "</text-author></epigraph><p>a</p><empty-line/><p>b</p></section>"
        << "<section>\n <title>\n  <p>T</p>\n  <p>U</p>\n </title>\n <epigraph>\n  <p>e</p>\n"
           "  <text-author>A</text-author>\n </epigraph>\n <p>a</p>\n <empty-line/>\n <p>b</p>"
           "\n</section>"
        << QStringLiteral("fb2");
}

// White space from the markup's layout changes neither a block nor a cut.
void TestHtmlBlockParser::indentationAddsNothing()
{
    QFETCH(QString, compact);
    QFETCH(QString, indented);
    QFETCH(QString, provider);

    // Threshold 512 so that cuts are compared too; the QVERIFY keeps an empty result from passing
    // unnoticed.
    const QList<ContentChunk> expected = readMarkup(compact, provider, 512);
    QVERIFY(!expected.isEmpty());
    // Dumps first, so a failure shows readable blocks.
    QCOMPARE(dump(readMarkup(indented, provider, 512)), dump(expected));
    // Then the whole chunk lists, so any difference the dump does not print fails too.
    QCOMPARE(readMarkup(indented, provider, 512), expected);
}

void TestHtmlBlockParser::depthLimit_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<bool>("exceeds");

    // Three siblings under a reach depth 2 only, within the limit of 2.
    QTest::addRow("flat") << "<a><b/><b/><b/></a>" << 2 << false;
    QTest::addRow("at the limit") << nested(QStringLiteral("a"), 3) << 3 << false;
    QTest::addRow("one past the limit") << nested(QStringLiteral("a"), 4) << 3 << true;
    // Depth is the deepest nesting, not a total: each c sits at depth 3.
    QTest::addRow("siblings do not add up") << "<a><b><c/></b><b><c/></b></a>" << 3 << false;
    // Ten open tags pass depth 5 before the stray '<' is met, so the check reports too deep.
    QTest::addRow("too deep before an error")
        << QStringLiteral("<a>").repeated(10) + "<</a>" << 5 << true;
    // The error comes at depth 1, before depth 2 is passed, and the row expects false.
    QTest::addRow("error before the depth") << "<a><<b><b><b><b></b></b></b></b></a>" << 2 << false;
    // 600 levels pass the default limit.
    QTest::addRow("default limit")
        << nested(QStringLiteral("a"), 600) << XmlLimits::kMaxXmlDepth << true;
}

void TestHtmlBlockParser::depthLimit()
{
    QFETCH(QString, xml);
    QFETCH(int, maxDepth);
    QFETCH(bool, exceeds);

    QCOMPARE(XmlLimits::exceedsDepth(xml, maxDepth), exceeds);
    // The QString and UTF-8 overloads must give the same answer.
    QCOMPARE(XmlLimits::exceedsDepth(xml.toUtf8(), maxDepth), exceeds);
}

void TestHtmlBlockParser::markupLimits_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("verdict");

    const auto fits = int(XmlLimits::Verdict::Fits);
    const auto tooMany = int(XmlLimits::Verdict::TooManyElements);
    // Limits of the rows: depth 3, 5 elements, 60 characters.
    QTest::addRow("fits") << "<a><b/><b>text</b></a>" << fits;
    // The root counts: a and four b make 5, the limit; one more b in the next row makes 6.
    QTest::addRow("five elements") << "<a><b/><b/><b/><b/></a>" << fits;
    QTest::addRow("six elements") << "<a><b/><b/><b/><b/><b/></a>" << tooMany;
    // Tags inside a comment or a CDATA section are text, not elements.
    QTest::addRow("comments and data hold no elements")
        << "<a><!-- <b/><b/><b/><b/><b/> --><![CDATA[<b/>]]></a>" << fits;
    // The stray end tag does not stop the count: the six elements still count.
    QTest::addRow("elements past an error still count")
        << "<a></x><b/><b/><b/><b/><b/></a>" << tooMany;
    // Four nested a pass the depth of 3.
    QTest::addRow("too deep") << nested(QStringLiteral("a"), 4) << int(XmlLimits::Verdict::TooDeep);
    // 60 x plus "<a>" and "</a>" make 67 characters, past 60.
    QTest::addRow("too long") << "<a>" + QString(60, u'x') + "</a>"
                              << int(XmlLimits::Verdict::TooLong);
    // e holds three elements and is used twice: 6 from it plus a make 7, past 5.
    QTest::addRow("declared entities count as they expand")
        << "<!DOCTYPE a [<!ENTITY e \"<b/><b/><b/>\">]><a>&e;&e;</a>" << tooMany;
    // As XHTML documents have it, an external identifier and no declarations.
    const QString doctype = QStringLiteral("<!DOCTYPE a SYSTEM \"s>\">");
    // The quoted identifier holds a '>', and counting after the document type gives the same
    // verdicts as without one: 5 fits, 6 elements and depth 4 do not.
    QTest::addRow("a document type without declarations")
        << doctype + "<a><b/><b/><b/><b/></a>" << fits;
    QTest::addRow("elements after a document type count")
        << doctype + "<a><b/><b/><b/><b/><b/></a>" << tooMany;
    QTest::addRow("depth after a document type")
        << doctype + nested(QStringLiteral("a"), 4) << int(XmlLimits::Verdict::TooDeep);
}

// Markup past the limits is judged before any DOM is built.
void TestHtmlBlockParser::markupLimits()
{
    QFETCH(QString, xml);
    QFETCH(int, verdict);
    XmlLimits::Limits limits;
    limits.depth = 3;
    limits.elements = 5;
    limits.characters = 60;
    // Verdicts are compared as ints so QCOMPARE can print them.
    QCOMPARE(int(XmlLimits::check(xml, limits)), verdict);
}

void TestHtmlBlockParser::deepMarkupFallsBackOnSmallStack()
{
    // 100000 nested divs, turned away by the depth check and kept as text rather than walked as a
    // tree.
    const QString html = nested(QStringLiteral("div"), 100000);
    QList<ContentChunk> chunks;
    // The QVERIFY needs runOnSmallStack to report that the call ran on its small stack.
    QVERIFY(TestSupport::runOnSmallStack(
        [&] { chunks = HtmlBlockParser::parseChunks(html, kId, 512, {}); }));

    QCOMPARE(chunks.size(), 1);
    // The fallback gives one block whose first run holds the markup verbatim; its weight is its
    // length, 100000 × 11 + 1 = 1100001 characters.
    QCOMPARE(chunks.first().blocks.size(), 1);
    QCOMPARE(chunks.first().blocks.first().inlines.first().text, html);
    QCOMPARE(chunks.first().weight, int(html.size()));
}

void TestHtmlBlockParser::deepElementTreeWalksOnSmallStack()
{
    // A tree the readers could still hand over: built by hand, not parsed.
    constexpr int kDepth = 20000;
    QDomDocument document;
    QDomElement parent = document.createElement(QStringLiteral("body"));
    document.appendChild(parent);
    // Even levels are span and odd levels div, 20000 in all under body, with the text at the
    // bottom.
    for (int level = 0; level < kDepth; ++level) {
        QDomElement child
            = document.createElement(level % 2 ? QStringLiteral("div") : QStringLiteral("span"));
        parent.appendChild(child);
        parent = child;
    }
    parent.appendChild(document.createTextNode(QStringLiteral("deep")));

    QList<ContentChunk> chunks;
    // No parser runs here, so only the walk itself has to fit on the small stack.
    QVERIFY(TestSupport::runOnSmallStack([&] {
        chunks = HtmlBlockParser::parseChunks(
            document.documentElement(), kId, 512, {}, nullptr, {}, {}, {}, 1);
    }));
    // Neither span nor div opens anything here, so all that shows is one paragraph with the text.
    QCOMPARE(dump(chunks), QStringLiteral("P['deep']"));
}

// Another thread's stop flag ends the walk of a large document within an
// element, however long the whole walk would take.
void TestHtmlBlockParser::walkStopsWhenAsked()
{
    // Every paragraph matches every rule, and nothing bounds the styles:
    // walking them all would take minutes. Their classes differ, so that
    // none takes the style of another.
    constexpr int kParagraphs = 2000;
    // Each paragraph's class is its own, c0 to c1999.
    QString markup = QStringLiteral("<body>");
    for (int i = 0; i < kParagraphs; ++i)
        markup += QStringLiteral("<p class=\"c%1\">A paragraph.</p>").arg(i);
    QDomDocument document;
    QVERIFY(document.setContent(markup + "</body>"));
    const QDomElement body = document.documentElement();
    // The one rule repeated Css::kMaxRules times, so every paragraph matches each copy.
    const Css::SheetList sheets(Css::StyleSheet::parse(
        QStringLiteral("p { text-indent: 1em }\n").repeated(Css::kMaxRules)));
    // A budget no walk here can spend, so only the stop flag can end it.
    constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max() / 2;
    Css::SharedWork progress(kUnbounded); // shows the walk under way
    const StopSource stop;
    Css::WorkAccount account(kUnbounded, &progress, stop);
    // Written by the walker thread and read here, so it is atomic.
    std::atomic_bool done {false};
    QList<ContentChunk> chunks;
    // The walk runs on its own thread so that this one can ask it to stop.
    std::thread walker([&] {
        chunks = HtmlBlockParser::parseChunks(
            body, kId, 512, ParseParams(), sheets, QString(), QString(), QString(), 1, account);
        done = true;
    });
    // If a QTRY check fails, the slot returns early; the guard still stops and joins the walker,
    // since destroying a joinable std::thread terminates the program.
    const auto joined = qScopeGuard([&] {
        stop.requestStop();
        walker.join();
    });

    // Waits until the walk shows work, so the stop lands during it rather than before it starts.
    QTRY_VERIFY_WITH_TIMEOUT(progress.total() > 0, TestSupport::kPatienceMs);
    stop.requestStop();
    // Once asked, the walk must return within the patience.
    QTRY_VERIFY_WITH_TIMEOUT(done, TestSupport::kPatienceMs);
    qsizetype paragraphs = 0;
    // Blocks across all chunks are counted as the paragraphs walked before the stop.
    for (const ContentChunk &chunk : std::as_const(chunks))
        paragraphs += chunk.blocks.size();
    // Fewer than half of 2000 shows the walk ended early; the count is printed on failure.
    QVERIFY2(paragraphs < kParagraphs / 2, qPrintable(QString::number(paragraphs)));
}

void TestHtmlBlockParser::corpusBooks_data()
{
    QTest::addColumn<QString>("book");
    // minimumWeight is the least total chunk weight each book must give.
    QTest::addColumn<int>("minimumWeight");

    QTest::addRow("trees") << "epub/trees.epub" << 1000;
    QTest::addRow("childrens-literature") << "epub/childrens-literature.epub" << 100000;
    QTest::addRow("project-history.ru") << "epub/project-history.ru.epub" << 1000;
    QTest::addRow("kusamakura-preview") << "epub/kusamakura-preview.epub" << 1000;
    QTest::addRow("regime-anticancer-arabic") << "epub/regime-anticancer-arabic.epub" << 1000;
    QTest::addRow("cnt-xhtml-support") << "epub/cnt-xhtml-support.epub" << 10;
}

void TestHtmlBlockParser::corpusBooks()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, book);
    QFETCH(int, minimumWeight);

    // The whole archive is read into memory at once.
    const QHash<QString, QByteArray> entries = readZip(TestSupport::corpusPath(book));
    QVERIFY2(!entries.isEmpty(), qPrintable(book));

    // Every .css entry is appended to one sheet, used for all documents of the book.
    Css::StyleSheet sheet;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().endsWith(QStringLiteral(".css"), Qt::CaseInsensitive))
            sheet.append(Css::StyleSheet::parse(QString::fromUtf8(it.value())));
    }

    constexpr int kThreshold = 512;
    int documents = 0;
    qint64 totalWeight = 0;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const QString &path = it.key();
        // "html" at the end covers both .html and .xhtml.
        if (!path.endsWith(QStringLiteral("html"), Qt::CaseInsensitive))
            continue;
        const QString text = QString::fromUtf8(it.value());
        const QString safe = HtmlEntities::toXmlSafe(text);
        QDomDocument document;
        // The DOM path needs the text within the default depth and parsed as XML; otherwise the
        // text goes to the string entry. The folder is the path through its last '/', so
        // "OEBPS/text/c.xhtml" gives "OEBPS/text/" and a root entry gives an empty folder.
        const QList<ContentChunk> chunks
            = !XmlLimits::exceedsDepth(safe) && document.setContent(safe)
            ? HtmlBlockParser::parseChunks(document.documentElement(), path, kThreshold, {}, &sheet,
                QStringLiteral("epub"), book, path.left(path.lastIndexOf(u'/') + 1), 1)
            : HtmlBlockParser::parseChunks(text, path, kThreshold, {});
        ++documents;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const ContentChunk &chunk = chunks[i];
            QCOMPARE(chunk.id, path);
            // A chunk never comes out empty.
            QVERIFY(!chunk.blocks.isEmpty());
            int sum = 0;
            // Weight of the last block that has any, the block that reached the threshold; with
            // blocks of 300 and 300 at 512, 600 − 300 = 300 stays under 512, so the cut was not
            // late.
            int lastWeighted = 0;
            for (const BlockItem &block : chunk.blocks) {
                sum += ChunkWeights::blockWeight(block);
                if (ChunkWeights::blockWeight(block) > 0)
                    lastWeighted = ChunkWeights::blockWeight(block);
                // A paragraph block always holds at least one run.
                if (block.type == BlockItem::Paragraph)
                    QVERIFY(!block.inlines.isEmpty());
            }
            // The stored weight is the sum of its blocks' weights.
            QCOMPARE(chunk.weight, sum);
            // Every chunk but a document's last is cut right after the block
            // that reached the threshold.
            if (i + 1 < chunks.size())
                QVERIFY2(chunk.weight - lastWeighted < kThreshold, qPrintable(path));
            // qint64 so the total over a large book cannot overflow.
            totalWeight += chunk.weight;
        }
    }
    QVERIFY(documents > 0);
    QVERIFY2(totalWeight >= minimumWeight, qPrintable(QString::number(totalWeight)));
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestHtmlBlockParser)
#include "tst_htmlblockparser.moc"
