// bench_css: parse a 500 KB style sheet, cascade 10 000 elements against
// 2 000 rules (with the rule lookup and without it), and time the inputs
// that must stay linear. With --books, the cascade of real books instead:
// for each EPUB named (every corpus EPUB when none is), the time and the work
// units its sheets add to the walk of its documents, per character: as the
// open runs it, each document walked just after it is parsed, and with every
// document parsed beforehand, so that each is walked from a cold cache.
// BENCH_CSS_RUNS sets the runs; BENCH_CSS_WALK=plain or styled runs that
// walk alone, for counting its instructions with perf stat.
//
//   bench_css [--books [book.epub ...] | --calibrate]

#include "BenchStats.h"
#include "CssCascade.h"
#include "CssValues.h"
#include "DomParse.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "ZipByteSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

// A selector of one to three compounds, each a tag, a class, a tag with a class, an id or div with
// a class; e.g. "div.c12 > #id4".
QString randomSelector(QRandomGenerator &rng)
{
    // Nine tags, so bounded(9) yields an index from 0 to 8.
    static const char *const kTags[] = {"p", "div", "span", "h1", "h2", "em", "a", "li", "section"};
    auto compound = [&]() {
        switch (rng.bounded(5)) {
        case 0:
            return QString::fromLatin1(kTags[rng.bounded(9)]);
        case 1:
            return QStringLiteral(".c%1").arg(rng.bounded(400));
        case 2:
            return QStringLiteral("%1.c%2")
                .arg(QLatin1String(kTags[rng.bounded(9)]))
                .arg(rng.bounded(400));
        case 3:
            return QStringLiteral("#id%1").arg(rng.bounded(300));
        default:
            return QStringLiteral("div.c%1").arg(rng.bounded(400));
        }
    };
    QString text = compound();
    // bounded(3) gives 0 to 2 extra compounds, each put in front with a child combinator one time
    // in three, otherwise a descendant space.
    const int more = int(rng.bounded(3));
    for (int i = 0; i < more; ++i)
        text = compound() + (rng.bounded(3) == 0 ? " > " : " ") + text;
    return text;
}

// One rule in four gets a selector list of two; each unit of declarations writes two, so
// ruleText(rng, 3) holds six declarations.
QString ruleText(QRandomGenerator &rng, int declarations)
{
    QString text = randomSelector(rng);
    if (rng.bounded(4) == 0)
        text += ", " + randomSelector(rng);
    text += " {\n";
    for (int d = 0; d < declarations; ++d)
        text += QStringLiteral("  margin-top: %1em;\n  color: #%2;\n")
                    .arg(rng.bounded(30) / 10.0)
                    .arg(rng.bounded(0xffffff), 6, 16, QLatin1Char('0'));
    // The trailing comment makes the parser skip a comment between every two rules.
    return text + "}\n/* a comment between rules */\n";
}

// Appends 2 to 5 children per element down to depth 6, where children is 0; budget is shared by
// reference and drops by one per element, so the tree stops growing once it reaches 0.
void buildTree(QDomDocument &doc, QDomElement parent, QRandomGenerator &rng, int &budget, int depth)
{
    static const char *const kTags[] = {"p", "div", "span", "h1", "h2", "em", "a", "li", "section"};
    const int children = depth >= 6 ? 0 : 2 + int(rng.bounded(4));
    for (int i = 0; i < children && budget > 0; ++i) {
        --budget;
        QDomElement e = doc.createElement(QString::fromLatin1(kTags[rng.bounded(9)]));
        // Half the elements get two classes, one in ten an id, one in eight an inline style with
        // an !important declaration.
        if (rng.bounded(2))
            e.setAttribute(
                "class", QStringLiteral("c%1 c%2").arg(rng.bounded(400)).arg(rng.bounded(400)));
        if (rng.bounded(10) == 0)
            e.setAttribute("id", QStringLiteral("id%1").arg(rng.bounded(300)));
        if (rng.bounded(8) == 0)
            e.setAttribute("style", "font-style: italic; color: red !important");
        parent.appendChild(e);
        buildTree(doc, e, rng, budget, depth + 1);
    }
}

// Pre-order walk that includes the starting element itself.
void collect(const QDomElement &e, QList<QDomElement> &out)
{
    out.append(e);
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        collect(c, out);
}

// A document of `paragraphs` classed paragraphs under `depth` nested divs,
// each with a class of its own besides: no two share a style or a chain of
// facts, so that each is matched and styled in full, the cascade's worst.
QDomDocument paragraphsUnder(int depth, int paragraphs, const QString &classes = {})
{
    // Depth 2 and 40 paragraphs give body > div > div > 40 p; classes is prefixed as given, so it
    // needs its own trailing space.
    QDomDocument doc;
    QDomElement parent = doc.createElement("body");
    doc.appendChild(parent);
    for (int i = 0; i < depth; ++i)
        parent = parent.appendChild(doc.createElement("div")).toElement();
    for (int i = 0; i < paragraphs; ++i) {
        QDomElement p = doc.createElement("p");
        p.setAttribute("class", classes + QStringLiteral("c0 c1 p%1").arg(i));
        p.appendChild(doc.createTextNode(QStringLiteral("Paragraph %1 of the book.").arg(i)));
        parent.appendChild(p);
    }
    return doc;
}

// What a unit of cascade work costs in the walk, per hostile shape: the walk
// with the sheet against the same walk without it, over the units spent. The
// open's allowance is calibrated on the worst of these.
void calibrate()
{
    // Each shape pairs one sheet with one document, built only when this runs, some of a million
    // characters or more.
    const struct
    {
        const char *name;
        QString css;
        int depth;
        int paragraphs;
        QString classes; // written before each paragraph's own
    } kShapes[] = {
        {"30 000 rules every p matches",
            QString("p { text-indent: 3px; color: #123456 }\n").repeated(30000), 2, 40, {}},
        {"30 000 rules every p tests", QString("x p { color: red }\n").repeated(30000), 2, 200, {}},
        {"30 000 class rules", QString("p.c0 { color: red }\n").repeated(30000), 2, 40, {}},
        {"30 000 rules for any element", QString("* { color: red }\n").repeated(30000), 2, 40, {}},
        {"one value of a million tokens", "p { margin: " + QString("1em ").repeated(1000000) + "}",
            2, 8, {}},
        {"a million-character colour", "p { color: " + QString(1000000, 'a') + "}", 2, 8, {}},
        {"a colour of a million arguments",
            "p { color: rgb(" + QString("1,").repeated(1000000) + "1) }", 2, 8, {}},
        {"a border of a million colours", "p { border: " + QString("red ").repeated(1000000) + "}",
            2, 4, {}},
        {"border widths of a million tokens",
            "p { border-width: " + QString("1px ").repeated(1000000) + "}", 2, 4, {}},
        {"a million font families", "p { font-family: " + QString("a, ").repeated(1000000) + "}", 2,
            4, {}},
        {"margins of a million autos", "p { margin: " + QString("auto ").repeated(800000) + "}", 2,
            4, {}},
        {"a million-character font size", "p { font-size: " + QString(1000000, '1') + "px }", 2, 8,
            {}},
        {"a million-character line height", "p { line-height: " + QString(1000000, '1') + " }", 2,
            8, {}},
        {"256 rules of 256 declarations",
            QString("p { " + QString("margin-left: 1em; ").repeated(255) + "color: red }\n")
                .repeated(256),
            2, 40, {}},
        {"long selectors over deep markup",
            QString("body " + QString("div ").repeated(30) + "p { a: 1 }\n").repeated(1000), 400,
            20, {}},
        {"font-family lists",
            QString("p { font-family: " + QStringList(60, "'Some Font'").join(", ") + " }\n")
                .repeated(2000),
            2, 40, {}},
        {"a class attribute of a million characters", ".k5 { color: red }\n", 2, 8,
            [] {
                // 125 000 names of "k", six digits and a space, 8 characters each: 1 000 000
                // characters, and none of the names equals k5.
                QString classes;
                for (int k = 0; k < 125000; ++k)
                    classes += QStringLiteral("k%1 ").arg(k, 6, 10, QLatin1Char('0'));
                return classes;
            }()},
        {"ten thousand rules tried on every element",
            [] {
                QString css;
                // Each rule is a list whose second selector is a bare p, so every p is matched by
                // all 10 000 rules; depth 6 gives each p the four div ancestors the first selector
                // asks for.
                for (int k = 0; k < 10000; ++k)
                    css += QStringLiteral("div div div div p.c%1, p { color: red }\n").arg(k);
                return css;
            }(),
            6, 40, {}},
    };
    std::printf(
        "\ncascade work per hostile shape (the walk with the sheet less the walk without):\n");
    double worst = 0.0;
    for (const auto &shape : kShapes) {
        // The sheet and document are built outside the timed walks.
        const Css::SheetList sheets(Css::StyleSheet::parse(shape.css));
        const QDomDocument doc = paragraphsUnder(shape.depth, shape.paragraphs, shape.classes);
        const ParseParams params;
        qint64 units = 0;
        // Each walk has a fresh account capped at Css::kOpenAllowance and stores the styled work
        // it counted into units.
        auto walk = [&](const Css::SheetList &with) {
            Css::WorkAccount account(Css::kOpenAllowance);
            (void)HtmlBlockParser::parseChunks(doc.documentElement(), QStringLiteral("c"), 512,
                params, with, QString(), QString(), QString(), 1, account);
            units = account.styledWork();
        };
        const double styledMs = BenchStats::bestMs(3, [&] { walk(sheets); });
        // The plain walk overwrites units, so the styled walk's count is saved first.
        const qint64 spent = units;
        const double plainMs = BenchStats::bestMs(3, [&] { walk(Css::SheetList()); });
        // (styled − plain) ms × 1e6 / units: 5 ms over 1 000 000 units is 5 ns/unit; with no units
        // the rate is 0 rather than a division by zero.
        const double nsPerUnit = spent > 0 ? (styledMs - plainMs) * 1.0e6 / double(spent) : 0.0;
        worst = std::max(worst, nsPerUnit);
        std::printf("  %-34s %9.1f ms for %11lld units: %5.2f ns/unit\n", shape.name,
            styledMs - plainMs, (long long)spent, nsPerUnit);
    }
    // Seconds = worst ns/unit × allowance / 1e9: 2 ns/unit over 1e9 units would be 2 s.
    std::printf("the open's allowance, %lld units, at the worst rate: %.1f s on one thread\n",
        (long long)Css::kOpenAllowance, worst * double(Css::kOpenAllowance) / 1.0e9);
}

// One markup document of a book with the sheets it links and holds, as
// the EPUB reader gathers them.
struct BookDocument
{
    // The entry name inside the archive, passed to parseChunks as the document's path.
    QString path;
    // Kept so that fresh walks can parse the document anew.
    QString xml; // as the reader parses it
    QDomDocument dom;
    Css::SheetList sheets;
};

// Every entry ending in xhtml, html or htm in any case is parsed; entries that fail to parse are
// skipped. Linked sheets come first in document order, then style elements, whatever their place
// in the markup.
QList<BookDocument> bookDocuments(const QString &file)
{
    QList<BookDocument> documents;
    ZipByteSource zip;
    // An archive that does not open gives no documents; benchBooks then finds no characters and
    // prints no row for it.
    if (!zip.open(file))
        return documents;
    QHash<QString, Css::StyleSheet> parsed;
    for (const QString &name : zip.listEntries()) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix != u"xhtml" && suffix != u"html" && suffix != u"htm")
            continue;
        BookDocument document;
        document.path = name;
        document.xml = HtmlEntities::toXmlSafe(QString::fromUtf8(zip.readEntry(name)));
        if (!DomParse::setContent(document.dom, document.xml, nullptr))
            continue;
        const qsizetype slash = name.lastIndexOf(u'/');
        // For "OEBPS/text/ch1.xhtml" the folder is "OEBPS/text/"; an href "../css/a%20b.css"
        // becomes "OEBPS/text/../css/a b.css", cleaned to "OEBPS/css/a b.css".
        const QString folder = slash < 0 ? QString() : name.left(slash + 1);
        const QDomNodeList links = document.dom.elementsByTagName(QStringLiteral("link"));
        for (int i = 0; i < links.size(); ++i) {
            const QDomElement link = links.at(i).toElement();
            if (link.attribute(QStringLiteral("rel")).toLower() != u"stylesheet")
                continue;
            const QString path = QDir::cleanPath(folder
                + QUrl::fromPercentEncoding(link.attribute(QStringLiteral("href")).toUtf8()));
            // Each sheet is parsed once per book and shared by every document that links it.
            if (!parsed.contains(path))
                parsed.insert(path, Css::StyleSheet::parse(QString::fromUtf8(zip.readEntry(path))));
            document.sheets.append(parsed.value(path));
        }
        const QDomNodeList styles = document.dom.elementsByTagName(QStringLiteral("style"));
        for (int i = 0; i < styles.size(); ++i)
            document.sheets.append(Css::StyleSheet::parse(styles.at(i).toElement().text()));
        documents.append(document);
    }
    return documents;
}

// The walk of every document of a book, with its sheets or without, and
// the thread time it took at best: the machine may be shared. A small book
// is walked several times a run, reported per walk.
struct BookWalk
{
    // Thread time of one walk of all documents, averaged over the repeats.
    double cpuMs = 0.0;
    qint64 units = 0;
    qint64 characters = 0;
    // True when any document's account ran out of allowance during the walk.
    bool cut = false;
};

// With fresh, each document is parsed anew just before its walk, as the open
// does, and only the walks are timed.
BookWalk walkBook(
    const QList<BookDocument> &documents, bool styled, int runs, int repeats, bool fresh = false)
{
    // Keeps the run with the least thread time; within a run, the counts are those of one walk and
    // the time the mean of the repeats.
    BookWalk best;
    const ParseParams params;
    for (int run = 0; run < runs; ++run) {
        BookWalk walk;
        double cpuMs = 0.0;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            // Reset every repeat, so units and characters count a single walk, not the sum of
            // repeats.
            walk = BookWalk();
            for (const BookDocument &document : documents) {
                QDomDocument parsed;
                if (fresh)
                    DomParse::setContent(parsed, document.xml, nullptr);
                const QDomDocument &dom = fresh ? parsed : document.dom;
                // The clock starts after any fresh parse, so parsing is never in the timed part.
                const double start = BenchStats::threadCpuMs();
                // A separate account per document, so each document gets the whole allowance.
                Css::WorkAccount account(Css::kOpenAllowance);
                const QList<ContentChunk> chunks
                    = HtmlBlockParser::parseChunks(dom.documentElement(), document.path, 512,
                        params, styled ? document.sheets : Css::SheetList(), QStringLiteral("epub"),
                        QString(), QString(), 1, account);
                cpuMs += BenchStats::threadCpuMs() - start;
                walk.units += account.styledWork();
                walk.cut = walk.cut || account.exhausted();
                for (const ContentChunk &chunk : chunks)
                    walk.characters += chunk.weight;
            }
        }
        walk.cpuMs = cpuMs / repeats;
        // The first run always sets best; later runs replace it only when faster.
        if (run == 0 || walk.cpuMs < best.cpuMs)
            best = walk;
    }
    return best;
}

int benchBooks(QStringList files)
{
    if (files.isEmpty()) {
        const QDir corpus(QStringLiteral(VELORAN_CORPUS_DIR "/epub"));
        for (const QString &name : corpus.entryList({QStringLiteral("*.epub")}, QDir::Files))
            files.append(corpus.filePath(name));
    }
    // A missing, zero or negative BENCH_CSS_RUNS gives 7 runs.
    const int runs = qEnvironmentVariableIntValue("BENCH_CSS_RUNS") > 0
        ? qEnvironmentVariableIntValue("BENCH_CSS_RUNS")
        : 7;
    std::printf("cascade of real books, thread time at best of %d, per character of text\n"
                "(each document walked just after it is parsed, as the open does; cold: all\n"
                "parsed beforehand):\n",
        runs);
    std::printf("  %-36s %10s %10s %10s %9s %9s %9s\n", "book", "characters", "plain ms",
        "styled ms", "ns/char", "cold ns/c", "units/ch");
    for (const QString &file : std::as_const(files)) {
        const QList<BookDocument> documents = bookDocuments(file);
        const BookWalk once = walkBook(documents, false, 1, 1);
        // About four million characters a run.
        const int repeats = int(
            std::clamp<qint64>(qint64(4000000) / std::max<qint64>(once.characters, 1), 1, 1000));
        // One walk alone, for a count of instructions from outside that a
        // busy machine does not change: BENCH_CSS_WALK=plain or styled.
        const QString only = qEnvironmentVariable("BENCH_CSS_WALK");
        if (!only.isEmpty()) {
            // Any non-empty value other than "styled" walks without sheets; the table row for the
            // book is skipped.
            const BookWalk walk = walkBook(documents, only == u"styled", runs, 1);
            std::printf("  %-36s %10lld %s walk %d times\n", qPrintable(QFileInfo(file).fileName()),
                (long long)walk.characters, qPrintable(only), runs);
            continue;
        }
        // Taken in turns, so that a busy spell on the machine slows both.
        auto best = [&](bool fresh, BookWalk &plain, BookWalk &styled) {
            plain = walkBook(documents, false, 1, repeats, fresh);
            styled = walkBook(documents, true, 1, repeats, fresh);
            for (int run = 1; run < runs; ++run) {
                const BookWalk nextPlain = walkBook(documents, false, 1, repeats, fresh);
                const BookWalk nextStyled = walkBook(documents, true, 1, repeats, fresh);
                if (nextPlain.cpuMs < plain.cpuMs)
                    plain = nextPlain;
                if (nextStyled.cpuMs < styled.cpuMs)
                    styled = nextStyled;
            }
        };
        BookWalk plain;
        BookWalk styled;
        // fresh = true parses each document just before its walk; false walks the trees parsed
        // beforehand, the cold column.
        best(true, plain, styled);
        BookWalk coldPlain;
        BookWalk coldStyled;
        best(false, coldPlain, coldStyled);
        // A book with no text is left out, which also keeps the per-character figures from
        // dividing by zero.
        if (styled.characters == 0)
            continue;
        const double chars = double(styled.characters);
        // (styled − plain) ms × 1e6 / characters: 12 ms over 600 000 characters is 20 ns per
        // character; units per character come from the fresh styled walk.
        std::printf("  %-36s %10lld %10.1f %10.1f %9.1f %9.1f %9.2f%s\n",
            qPrintable(QFileInfo(file).fileName()), (long long)styled.characters, plain.cpuMs,
            styled.cpuMs, (styled.cpuMs - plain.cpuMs) * 1.0e6 / chars,
            (coldStyled.cpuMs - coldPlain.cpuMs) * 1.0e6 / chars, double(styled.units) / chars,
            styled.cut ? " (cut)" : "");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // Only the first argument chooses the mode; after --books the rest are the files.
    if (!arguments.isEmpty() && arguments.first() == u"--books")
        return benchBooks(arguments.mid(1));
    if (!arguments.isEmpty() && arguments.first() == u"--calibrate") {
        calibrate();
        return 0;
    }
    // A fixed seed, so the sheets and the tree are the same from run to run.
    QRandomGenerator rng(7);

    // A 500 KB sheet.
    QString big;
    // Six-declaration rules are added until the text reaches 500 × 1024 = 512 000 characters.
    while (big.size() < 500 * 1024)
        big += ruleText(rng, 3);
    Css::StyleSheet parsed;
    // The sheet from the last timed parse is kept to report its rule count.
    const double parseMs = BenchStats::bestMs(5, [&] { parsed = Css::StyleSheet::parse(big); });
    std::printf("parse %lld KB sheet (%lld rules): %.2f ms\n", (long long)(big.size() / 1024),
        (long long)parsed.rules.size(), parseMs);

    // 2 000 rules against 10 000 elements.
    QString css;
    qsizetype ruleCount = 0;
    // Counts what the parser makes of each rule text rather than one per text, so the sheet ends
    // with at least 2000 rules.
    while (ruleCount < 2000) {
        const QString rule = ruleText(rng, 1);
        ruleCount += Css::StyleSheet::parse(rule).rules.size();
        css += rule;
    }
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    QDomDocument doc;
    QDomElement root = doc.createElement("body");
    doc.appendChild(root);
    int budget = 10000;
    // One buildTree call stops at depth 6 and may not use the whole budget, so more subtrees are
    // added under body until all 10 000 elements exist.
    while (budget > 0)
        buildTree(doc, root, rng, budget, 0);
    QList<QDomElement> elements;
    // body is collected too, so the list holds 10 001 elements.
    collect(root, elements);

    qsizetype total = 0;
    const double cascadeMs = BenchStats::bestMs(3, [&] {
        // Reset on each timed call, so the total is that of one pass.
        total = 0;
        for (const QDomElement &e : std::as_const(elements))
            total += Css::cascade(sheet, e).size();
    });
    // Only the rules are copied into a default StyleSheet; the output calls this the run without
    // the rule lookup.
    Css::StyleSheet unindexed;
    unindexed.rules = sheet.rules;
    qsizetype totalPlain = 0;
    // A single pass, so totalPlain needs no reset.
    const double plainMs = BenchStats::bestMs(1, [&] {
        for (const QDomElement &e : std::as_const(elements))
            totalPlain += Css::cascade(unindexed, e).size();
    });
    std::printf(
        "cascade %lld elements x %lld rules: %.2f ms (%.2f us/element, %lld declarations)\n",
        (long long)elements.size(), (long long)sheet.rules.size(), cascadeMs,
        cascadeMs * 1000.0 / elements.size(), (long long)total);
    std::printf("  same without the rule lookup: %.2f ms (%lld declarations)\n", plainMs,
        (long long)totalPlain);

    // One p under 50 nested divs.
    QDomDocument deep;
    QDomElement parent = deep.createElement("body");
    deep.appendChild(parent);
    for (int i = 0; i < 50; ++i) {
        QDomElement div = deep.createElement("div");
        parent.appendChild(div);
        parent = div;
    }
    QDomElement p = deep.createElement("p");
    parent.appendChild(p);
    // No element in the document is an x, so the leading compound can never be satisfied; the time
    // shows how long the matcher takes to find that out over 50 div ancestors.
    const Css::Selector selector = *Css::parseSelector(u"x div div div div div div div p");
    // Starts true, so a printed "no match" can only come from the call.
    bool matched = true;
    const double deepMs = BenchStats::bestMs(20, [&] { matched = Css::matches(selector, p); });
    std::printf("\"x div div div div div div div p\" on a p under 50 divs: %.4f ms (%s)\n", deepMs,
        matched ? "match" : "no match");

    // Inputs a backtracking pattern would choke on.
    const Css::LengthContext lengths;
    // 80 000 digits followed by "px!", a length with trailing text.
    const QString digits = QString(80000, u'7') + "px!";
    const double digitsMs = BenchStats::bestMs(5, [&] { (void)Css::parseLength(digits, lengths); });
    std::printf("length of 80 000 digits: %.3f ms\n", digitsMs);
    // The url( is never closed, so the parser must run through all 200 000 spaces to the end.
    const QString spaces = "@font-face { font-family: F; src: url(" + QString(200000, u' ') + " }";
    const double urlMs = BenchStats::bestMs(5, [&] { (void)Css::StyleSheet::parse(spaces); });
    std::printf("url( with 200 000 spaces: %.3f ms\n", urlMs);
    // 100 000 three-character at-rules without blocks, then one ordinary rule.
    const QString statements = QString("@a;").repeated(100000) + "p{a:1}";
    const double statementsMs
        = BenchStats::bestMs(5, [&] { (void)Css::StyleSheet::parse(statements); });
    std::printf("100 000 statement at-rules: %.3f ms\n", statementsMs);

    // The default mode ends with the calibration as well.
    calibrate();
    return 0;
}
