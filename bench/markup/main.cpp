// Times the markup walk of one large chapter: the DOM parse it starts from
// (Qt's, and the readers' one, which keeps the white space between elements,
// also over the chapter laid out with a line per block as books write it),
// the depth pre-scan, and parseChunks without and with a large style sheet.
// Usage: bench_markup [chapter-kilobytes] [rules] [runs]

#include "BenchStats.h"
#include "CssParser.h"
#include "DomParse.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "XmlLimits.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstdio>

namespace {

// Twelve words, picked by index modulo 12 below.
const char *const kWords[] = {"the", "river", "ran", "quietly", "under", "an", "old", "stone",
    "bridge", "while", "night", "fell"};

// A chapter shaped like a real EPUB one: classed paragraphs with inline
// markup, headings, lists and the odd image.
QString makeChapter(int kilobytes)
{
    QString text = QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                                  "<title>Bench</title></head><body><div class=\"chapter\">");
    int paragraph = 0;
    // The size is counted in UTF-16 units, and the loop ends after the paragraph that reaches it,
    // so the chapter overshoots by up to one paragraph.
    while (text.size() < kilobytes * 1024) {
        if (paragraph % 40 == 0)
            text += QStringLiteral("<h2 class=\"title c%1\">Chapter %1</h2>").arg(paragraph / 40);
        text += QStringLiteral("<p class=\"p%1 body\">").arg(paragraph % 50);
        for (int word = 0; word < 60; ++word) {
            const QString w = QString::fromLatin1(kWords[(paragraph + word) % 12]);
            // Of the 60 words, 5, 22, 39 and 56 get emphasis, 7, 30 and 53 get a footnote link,
            // and the rest are followed by &nbsp;.
            if (word % 17 == 5)
                text += QStringLiteral("<em class=\"e\">%1</em> ").arg(w);
            else if (word % 23 == 7)
                text += QStringLiteral("<a href=\"#n%1\"><sup>%1</sup></a> ").arg(word);
            else
                text += w + QStringLiteral("&nbsp;");
        }
        text += QStringLiteral("</p>");
        // Every 25th paragraph (24, 49, …) is followed by a list and a figure.
        if (paragraph % 25 == 24)
            text += QStringLiteral("<ul><li><p>item one</p></li><li>item two</li></ul>"
                                   "<div class=\"fig\"><img src=\"../img/f.png\" width=\"50%\"/>"
                                   "</div>");
        ++paragraph;
    }
    return text + QStringLiteral("</div></body></html>");
}

// Element, class, id and descendant rules in the proportions book sheets have.
QString makeSheet(int rules)
{
    QString css;
    for (int i = 0; i < rules; ++i) {
        // Rule kinds cycle with i; class rules .p0 to .p45 in steps of 5 match paragraph classes
        // the chapter uses.
        switch (i % 5) {
        case 0:
            css += QStringLiteral(".p%1 { text-indent: 1.%1em; margin: 0 0 %1px 0 }\n").arg(i);
            break;
        case 1:
            css += QStringLiteral("div.chapter p.c%1 { font-size: 1.%1em }\n").arg(i);
            break;
        case 2:
            // The colour is i modulo 4096 as three zero-padded hex digits. Example: i = 4097 gives
            // 001.
            css += QStringLiteral("#id%1 { color: #%2 }\n")
                       .arg(i)
                       .arg(i % 4096, 3, 16, QChar(u'0'));
            break;
        case 3:
            css += QStringLiteral("body > div .x%1 em { font-weight: bold }\n").arg(i);
            break;
        default:
            css += QStringLiteral("li.t%1 { text-align: center }\n").arg(i);
            break;
        }
    }
    return css + QStringLiteral("p { line-height: 1.4 } .e { font-style: italic }\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Defaults are 300 KB, 1000 rules and 7 runs; a bad argument becomes 0 through toInt.
    const int kilobytes = args.size() > 1 ? args.at(1).toInt() : 300;
    const int ruleCount = args.size() > 2 ? args.at(2).toInt() : 1000;
    const int runs = args.size() > 3 ? args.at(3).toInt() : 7;

    // Every timed parse uses this converted text, not makeChapter's raw output.
    const QString chapter = HtmlEntities::toXmlSafe(makeChapter(kilobytes));
    const Css::StyleSheet sheet = Css::StyleSheet::parse(makeSheet(ruleCount));
    QDomDocument document;
    // This one parse supplies the root that both walks use; a failure exits with 1.
    if (!document.setContent(chapter)) {
        std::fprintf(stderr, "chapter does not parse\n");
        return 1;
    }
    const QDomElement root = document.documentElement();
    const ParseParams params;
    // Overwritten by each walk, so the printed count is from the last, styled walk.
    int chunks = 0;

    const double scan = BenchStats::medianMs(runs, [&] { XmlLimits::exceedsDepth(chapter); });
    // Each run builds a fresh document, so no run reuses another's tree.
    const double dom = BenchStats::medianMs(runs, [&] {
        QDomDocument parsed;
        parsed.setContent(chapter);
    });
    const double kept = BenchStats::medianMs(runs, [&] {
        QDomDocument parsed;
        DomParse::setContent(parsed, chapter, StopFlag());
    });
    QString laidOut = chapter;
    // A match needs the preceding '>', so "</p><p class" becomes "</p>\n  <p class", adding white
    // space between elements only.
    laidOut.replace(QStringLiteral("><p "), QStringLiteral(">\n  <p "));
    laidOut.replace(QStringLiteral("><h2 "), QStringLiteral(">\n  <h2 "));
    laidOut.replace(QStringLiteral("><li>"), QStringLiteral(">\n    <li>"));
    const double laidOutQt = BenchStats::medianMs(runs, [&] {
        QDomDocument parsed;
        parsed.setContent(laidOut);
    });
    const double laidOutKept = BenchStats::medianMs(runs, [&] {
        QDomDocument parsed;
        DomParse::setContent(parsed, laidOut, StopFlag());
    });
    // The bare and styled walks differ only in the sheet pointer, null against &sheet.
    const double bare = BenchStats::medianMs(runs, [&] {
        chunks = HtmlBlockParser::parseChunks(root, QStringLiteral("ch.xhtml"), 512, params,
            nullptr, QStringLiteral("epub"), QStringLiteral("/b.epub"), QStringLiteral("text/"), 1)
                     .size();
    });
    const double styled = BenchStats::medianMs(runs, [&] {
        chunks = HtmlBlockParser::parseChunks(root, QStringLiteral("ch.xhtml"), 512, params, &sheet,
            QStringLiteral("epub"), QStringLiteral("/b.epub"), QStringLiteral("text/"), 1)
                     .size();
    });

    // chapter.size() counts UTF-16 units, so "KB" here means thousands of characters.
    std::printf("chapter %lld KB, %lld rules, %d chunks, median of %d runs\n",
        qlonglong(chapter.size() / 1024), qlonglong(sheet.rules.size()), chunks, runs);
    std::printf("  depth pre-scan           %8.1f ms\n", scan);
    std::printf("  DOM parse                %8.1f ms\n", dom);
    std::printf("    keeping white space    %8.1f ms\n", kept);
    std::printf("  DOM parse, laid out      %8.1f ms\n", laidOutQt);
    std::printf("    keeping white space    %8.1f ms\n", laidOutKept);
    std::printf("  walk, no style sheet     %8.1f ms\n", bare);
    std::printf("  walk, %4lld-rule sheet    %8.1f ms\n", qlonglong(sheet.rules.size()), styled);
    return 0;
}
