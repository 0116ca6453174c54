/*
 * Exercises Fb2Reader, which takes an IByteSource from its factory and reads the FB2 document it
 * yields. It produces a title, author, cover image URL, content hash and ContentChunk parts, one
 * per annotation, body or section. Each test writes a fixture to the temporary directory, builds a
 * reader and calls open(), loadMetadata() or parseOpen(path, metadataOnly); a reopen replaces
 * everything the last open left. outline() and paragraphText() flatten chunks into comparable
 * strings. The cases cover chunk ids, metadata rules, failure messages, the depth, element and
 * attribute limits, style sheets, budgets, and independence from the thread pool's size.
 */
#include "Fb2ByteSource.h"
#include "Fb2Reader.h"
#include "FileFixture.h"
#include "ImageUrl.h"
#include "PoolTestSupport.h"
#include "TestSupport.h"
#include "XmlLimits.h"
#include "ZipFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Lets TextAlign serve as a QTest column type for the style sheet rows.
Q_DECLARE_METATYPE(TextAlign)

namespace {

// Every call of the returned factory yields a new Fb2ByteSource; failures() and otherByteSource
// pass factories of their own instead.
SourceFactory fb2Sources()
{
    return [] { return std::make_unique<Fb2ByteSource>(); };
}

// Declares the default namespace and the l prefix for links on the root; titleInfo lands inside
// title-info, and rest follows the description, so bodies, binaries and style sheets go there.
QByteArray book(const QByteArray &titleInfo, const QByteArray &rest)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">"
           "<description><title-info>"
        + titleInfo + "</title-info></description>" + rest + "</FictionBook>";
}

// "id:size" per chunk, size being the font size of its first paragraph (a
// section title grows with its depth), or "id" when it has none.
QStringList outline(const QList<ContentChunk> &chunks)
{
    QStringList out;
    for (const ContentChunk &chunk : chunks) {
        QString line = chunk.id;
        // Paragraphs without inlines are skipped so an empty block cannot supply the size; e.g. a
        // body title <p>N</p> gives "body-1:28.8", while a plain section paragraph gives ":16".
        for (const BlockItem &block : chunk.blocks) {
            if (block.type == BlockItem::Paragraph && !block.inlines.isEmpty()) {
                line += ':' + QString::number(block.fontSize);
                break;
            }
        }
        out << line;
    }
    return out;
}

QString paragraphText(const BlockItem &block)
{
    QString text;
    for (const InlineItem &item : block.inlines)
        text += item.kind == InlineItem::Image ? "[" + item.imageSource() + "]" : item.text;
    return text;
}

// Mixes ASCII with non-ASCII letters, so the UTF-16 and windows-1251 copies made by prefixedBook
// must be decoded correctly for the title to compare equal.
const QString kPrefixedTitle = QStringLiteral("Prefix \u0441\u0442\u0430\u0440\u0442");

// A FictionBook with an undeclared prefix in its description or at the start
// of its section, then `part` in the section's paragraph, four deep; stored
// in `encoding` (UTF-16 after a byte order mark). The readers make every
// entity but XML's own literal text, so the subset's is declared only.
QByteArray prefixedBook(const QString &encoding, bool subset, const QString &inDescription,
    const QString &inSection, const QString &part)
{
    // The encoding named in the declaration and the one TestSupport::encoded applies below are the
    // same, so the bytes match what the prolog claims.
    const QString text = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n"
        + (subset ? QStringLiteral("<!DOCTYPE FictionBook [ <!ENTITY title \"%1\"> ]>")
                        .arg(kPrefixedTitle)
                  : QString())
        + "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description>"
          "<title-info><book-title>"
        + kPrefixedTitle + "</book-title>" + inDescription
        + "</title-info></description><body><section>" + inSection + "<p>" + part
        + "</p></section></body></FictionBook>";
    return TestSupport::encoded(text, encoding);
}

// Any other byte source: the document is its entry with the empty name.
class DocumentSource : public IByteSource
{
public:
    explicit DocumentSource(QByteArray document) : m_document(std::move(document)) { }
    bool open(const QString &) override { return true; }
    // An empty listing leaves no binary to find through the source.
    QStringList listEntries() const override { return {}; }
    // Ignores the path it was opened with: only the empty name returns the document, and every
    // other name reads as empty.
    QByteArray readEntry(const QString &name) const override
    {
        return name.isEmpty() ? m_document : QByteArray();
    }
    // A fixed value, which otherByteSource expects the reader to report unchanged as its content
    // hash.
    QByteArray contentHash() const override { return "id"; }

private:
    QByteArray m_document;
};

} // namespace

class TestFb2Reader : public QObject
{
    Q_OBJECT

private slots:
    void sections_data();
    void sections();
    void description_data();
    void description();
    void failures_data();
    void failures();
    void hostileDepth();
    void depthBehindMarkup_data();
    void depthBehindMarkup();
    void limitsBehindAnUndeclaredPrefix_data();
    void limitsBehindAnUndeclaredPrefix();
    void metadataStopsAfterDescription();
    void styleSheets_data();
    void styleSheets();
    void sectionsSeeWhatIsAbove_data();
    void sectionsSeeWhatIsAbove();
    void imagesAndEncoding();
    void spacesBetweenInlineElements();
    void reopenStartsOver();
    void otherByteSource();
    void tooLargeToParse();
    void manySectionsUnderLargeMarkup();
    void budgetEndsTheBook();
    void threadCountChangesNothing_data();
    void threadCountChangesNothing();
    void styleWorkSharedByTheBook();
    void styleSheetsBoundedPerBook_data();
    void styleSheetsBoundedPerBook();
    void corpusBooks_data();
    void corpusBooks();

private:
    QString write(const QString &name, const QByteArray &data);
    QTemporaryDir m_tmp;
};

QString TestFb2Reader::write(const QString &name, const QByteArray &data)
{
    return FileFixture::writeAt(m_tmp.filePath(name), data);
}

void TestFb2Reader::sections_data()
{
    // bodies follows the description; expected holds outline() lines, with %1 standing for the
    // book path of the fallback chunk.
    QTest::addColumn<QByteArray>("titleInfo");
    QTest::addColumn<QByteArray>("bodies");
    QTest::addColumn<QStringList>("expected"); // %1: the book path

    const QByteArray plainTitle = "<book-title>T</book-title>";
    // A body without sections is one chunk: the first body gets the generated id body-0, and this
    // second one its name attribute.
    QTest::addRow("second body named, without sections")
        << plainTitle << QByteArray("<body><p>a</p></body><body name=\"notes\"><p>n</p></body>")
        << QStringList {"body-0:16", "notes:16"};
    // Once a body has sections, its own title forms a chunk with the generated id body-1, the
    // sections take body-1/section-N, and the name goes unused; the title paragraph measures 28.8
    // against 16 for plain text.
    QTest::addRow("second body with sections: generated ids, name unused")
        << plainTitle
        << QByteArray("<body><p>a</p></body><body name=\"notes\"><title><p>N</p></title>"
                      "<section><p>1</p></section><section><p>2</p></section></body>")
        << QStringList {"body-0:16", "body-1:28.8", "body-1/section-0:16", "body-1/section-1:16"};
    // The id attribute renames only the body's own chunk; its sections keep the generated body-0
    // prefix rather than main/.
    QTest::addRow("body id names the body, not its sections")
        << plainTitle
        << QByteArray("<body id=\"main\"><title><p>M</p></title><section><p>1</p></section></body>")
        << QStringList {"main:28.8", "body-0/section-0:16"};
    // Only id-less sections use up generated indexes: the second id-less one is section-1, not
    // section-3, and a section with an id is known by that id alone.
    QTest::addRow("ids around an id-less section")
        << plainTitle
        << QByteArray("<body><section id=\"a\"><p>1</p></section><section><p>2</p></section>"
                      "<section id=\"c\"><p>3</p></section><section><p>4</p></section></body>")
        << QStringList {"a:16", "body-0/section-0:16", "c:16", "body-0/section-1:16"};
    // Nested section ids build on the parent's, here s1, and their title paragraphs shrink per
    // level: 28.8, then 24, then 20.8.
    QTest::addRow("subsections at depth 2")
        << plainTitle
        << QByteArray("<body><section id=\"s1\"><title><p>S</p></title>"
                      "<section><title><p>x</p></title></section>"
                      "<section><title><p>y</p></title><section><title><p>z</p></title>"
                      "</section></section></section></body>")
        << QStringList {
               "s1:28.8", "s1/section-0:24", "s1/section-1:24", "s1/section-1/section-0:20.8"};
    // Only sections directly under a body or section are parts; one inside cite adds no chunk.
    QTest::addRow("section nested in another element is never visited")
        << plainTitle
        << QByteArray("<body><section><p>a</p><cite><section><p>hidden</p></section></cite>"
                      "</section></body>")
        << QStringList {"body-0/section-0:16"};
    // Section element names match regardless of letter case, and the body's own paragraph before
    // them becomes the body-0 chunk.
    QTest::addRow("upper-case sections under a body without lower-case ones")
        << plainTitle << QByteArray("<body><p>own</p><SECTION><p>s</p></SECTION></body>")
        << QStringList {"body-0:16", "body-0/section-0:16"};
    // An annotation in title-info becomes the first chunk, ahead of every body, with the id
    // annotation when it has none.
    QTest::addRow("annotation first, default id")
        << plainTitle + "<annotation><p>about</p></annotation>"
        << QByteArray("<body><p>a</p></body>") << QStringList {"annotation:16", "body-0:16"};
    // An annotation's id prefixes its sections as a section's id does; with no bodies these two
    // chunks are the whole book.
    QTest::addRow("annotation with id and a section")
        << plainTitle + "<annotation id=\"ann\"><p>x</p><section><p>y</p></section></annotation>"
        << QByteArray() << QStringList {"ann:16", "ann/section-0:16"};
    // With nothing to show the book is one chunk whose id is the file path.
    QTest::addRow("no body") << plainTitle << QByteArray() << QStringList {"%1"};
    // Empty bodies and empty sections count as nothing to show, so they also give the single path
    // chunk.
    QTest::addRow("bodies with nothing to show")
        << plainTitle << QByteArray("<body></body><body><section/></body>") << QStringList {"%1"};
}

void TestFb2Reader::sections()
{
    QFETCH(QByteArray, titleInfo);
    QFETCH(QByteArray, bodies);
    QFETCH(QStringList, expected);

    const QString path = write(QStringLiteral("sections.fb2"), book(titleInfo, bodies));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY2(reader.open(path), qPrintable(reader.lastError()));
    // The placeholder can only be filled once the fixture path is known.
    expected.replaceInStrings(QStringLiteral("%1"), path);
    QCOMPARE(outline(reader.chunks()), expected);
    // The fallback chunk holds exactly one default BlockItem and weighs zero.
    if (expected == QStringList {path}) {
        const ContentChunk only = reader.chunks().first();
        QCOMPARE(only.blocks, QList<BlockItem> {BlockItem()});
        QCOMPARE(only.weight, 0);
    }
}

void TestFb2Reader::description_data()
{
    // binaries follow the body; an empty title means the file name is expected, and coverEntry is
    // the binary id the cover URL should name.
    QTest::addColumn<QByteArray>("titleInfo");
    QTest::addColumn<QByteArray>("binaries");
    QTest::addColumn<QString>("title"); // empty: the file name
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("coverEntry"); // empty: no cover

    // The title is trimmed; authors join with ", ", first and last name with one space, and an
    // author with only an email adds nothing.
    QTest::addRow("names and a nickname")
        << QByteArray("<book-title> Two  </book-title>"
                      "<author><first-name>Ann</first-name><last-name>Lee</last-name></author>"
                      "<author><nickname>Zed</nickname></author><author><email>x</email></author>")
        << QByteArray() << "Two"
        << "Ann Lee, Zed" << QString();
    // Whitespace-only name parts are dropped and the rest trimmed, giving "M L"; the nickname is
    // ignored beside a name, and used, trimmed, for the author whose only name part is empty.
    QTest::addRow("blank parts left out, nickname only when no name")
        << QByteArray("<book-title>B</book-title><author><first-name> </first-name>"
                      "<middle-name> M </middle-name><last-name>L</last-name>"
                      "<nickname>nick</nickname></author>"
                      "<author><first-name/><nickname> N </nickname></author>")
        << QByteArray() << "B"
        << "M L, N" << QString();
    // A repeated name part keeps its first value.
    QTest::addRow("first of each name counts")
        << QByteArray("<author><last-name>One</last-name><last-name>Two</last-name></author>")
        << QByteArray() << QString() << "One" << QString();
    // Text inside inline markup joins the title, with the surrounding spaces kept.
    QTest::addRow("title with markup inside")
        << QByteArray("<book-title>A <emphasis>b</emphasis> c</book-title>") << QByteArray()
        << "A b c" << QString() << QString();
    // HTML names such as nbsp and mdash resolve, as do XML's amp and a numeric reference, while
    // the undeclared Version stays as written instead of failing the parse.
    QTest::addRow("HTML and undeclared entities")
        << QByteArray("<book-title>A&nbsp;&mdash; &Version; &amp; &#65;</book-title>")
        << QByteArray() << QString::fromUtf8("A\u00a0\u2014 &Version; & A") << QString()
        << QString();
    // The '#' before the href is dropped, and the cover need not exist among the binaries.
    QTest::addRow("coverpage l:href")
        << QByteArray("<coverpage><image l:href=\"#cover.jpg\"/></coverpage>") << QByteArray()
        << QString() << QString() << "cover.jpg";
    // A prefix other than l, bound to the same namespace, is read too; no binary called pic
    // exists, yet the URL is built.
    QTest::addRow("coverpage xlink:href, not looked up")
        << QByteArray("<coverpage><image xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "xlink:href=\"#pic\"/></coverpage>")
        << QByteArray() << QString() << QString() << "pic";
    // With no coverpage a binary is chosen by its id: across these rows Cover.PNG, my-cover and
    // cover are taken, while pic and cover.txt are not.
    QTest::addRow("cover by binary id")
        << QByteArray("<book-title>C</book-title>")
        << QByteArray("<binary id=\"pic\" content-type=\"image/png\">aGk=</binary>"
                      "<binary id=\"Cover.PNG\" content-type=\"image/png\">aGk=</binary>")
        << "C" << QString() << "Cover.PNG";
    // A declared type must be an image for the binary to serve as cover; an untyped one qualifies.
    QTest::addRow("cover binary must be an image or untyped")
        << QByteArray()
        << QByteArray("<binary id=\"cover.txt\" content-type=\"text/plain\">aGk=</binary>"
                      "<binary id=\"my-cover\">aGk=</binary>")
        << QString() << QString() << "my-cover";
    // An image without href counts as no cover, so the binaries decide; the content type
    // comparison ignores letter case.
    QTest::addRow("empty coverpage falls back to the binaries")
        << QByteArray("<coverpage><image/></coverpage>")
        << QByteArray("<binary id=\"cover\" content-type=\"IMAGE/JPEG\">aGk=</binary>") << QString()
        << QString() << "cover";
}

void TestFb2Reader::description()
{
    QFETCH(QByteArray, titleInfo);
    QFETCH(QByteArray, binaries);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(QString, coverEntry);

    // The name has two dots, so the fallback title The Book.v2 shows that only the last suffix is
    // cut.
    const QString path = write(
        QStringLiteral("The Book.v2.fb2"), book(titleInfo, "<body><p>text</p></body>" + binaries));
    // Metadata must come out the same whether the bodies are parsed or not; only the chunks differ
    // between the passes.
    for (bool metadataOnly : {true, false}) {
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        QVERIFY2(reader.parseOpen(path, metadataOnly), qPrintable(reader.lastError()));
        QCOMPARE(reader.title(), title.isEmpty() ? QStringLiteral("The Book.v2") : title);
        QCOMPARE(reader.author(), author);
        QCOMPARE(reader.coverImageUrl(),
            coverEntry.isEmpty() ? QString() : ImageUrl::build("fb2", coverEntry, path));
        QCOMPARE(reader.filePath(), path);
        // 16 bytes, the size of the MD5 digest the byte source computes.
        QCOMPARE(reader.contentHash().size(), 16);
        QCOMPARE(reader.chunks().isEmpty(), metadataOnly);
        QVERIFY(reader.lastError().isEmpty());
    }
}

void TestFb2Reader::failures_data()
{
    QTest::addColumn<QString>("name");
    // A null array writes no file, so the path does not exist; QByteArray("") instead writes an
    // empty file.
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("error"); // %1: the path

    const QString invalid = QStringLiteral("Invalid or malformed FictionBook XML");
    QTest::addRow("not XML") << "a.fb2" << QByteArray("just some text") << invalid;
    QTest::addRow("empty file") << "b.fb2" << QByteArray("") << invalid;
    // A namespace prefix on the root is refused even when it is declared.
    QTest::addRow("prefixed root")
        << "c.fb2"
        << QByteArray("<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
                      "<fb:body/></fb:FictionBook>")
        << invalid;
    QTest::addRow("other root") << "d.fb2" << QByteArray("<html><body/></html>") << invalid;
    // An unclosed element inside the description also fails the metadata pass, since failures()
    // tries both passes for every row.
    QTest::addRow("broken description")
        << "e.fb2"
        << QByteArray("<FictionBook><description><title-info><book-title>x</title-info>"
                      "</description></FictionBook>")
        << invalid;
    QTest::addRow("missing file") << "f.fb2" << QByteArray() << "Cannot open FB2 file: %1";
    // The .fbz suffix sends the bytes to the zip reader, which rejects the plain markup.
    QTest::addRow("zip that is not one")
        << "g.fbz" << QByteArray("<FictionBook/>") << "Cannot open zip archive: %1";
}

void TestFb2Reader::failures()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, error);

    const QString path = content.isNull() ? m_tmp.filePath(name) : write(name, content);
    for (bool metadataOnly : {true, false}) {
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        // Even on failure filePath() reports the path asked for, while the title gets no file-name
        // fallback and no chunks remain.
        QVERIFY(!reader.parseOpen(path, metadataOnly));
        QCOMPARE(reader.lastError(), error.contains("%1") ? error.arg(path) : error);
        QCOMPARE(reader.filePath(), path);
        QVERIFY(reader.title().isEmpty());
        QVERIFY(reader.chunks().isEmpty());
    }

    // A factory without a source fails the same way as a missing file.
    Fb2Reader none([] { return std::unique_ptr<IByteSource>(); }, QStringLiteral("fb2"));
    QVERIFY(!none.open(path));
    QCOMPARE(none.lastError(), "Cannot open FB2 file: " + path);
}

void TestFb2Reader::hostileDepth()
{
    // Deeper than any real book: refused before a DOM is built, quickly and
    // without exhausting the stack. The description before it still reads.
    const int levels = 200000;
    // 200000 nested paragraphs, far past the 512 levels named in the error, with the description
    // before them.
    const QByteArray body = "<body><section>" + QByteArray("<p>").repeated(levels) + "x"
        + QByteArray("</p>").repeated(levels) + "</section></body>";
    const QString path = write(QStringLiteral("deep.fb2"),
        book("<book-title>Deep</book-title><author><last-name>L</last-name></author>", body));

    Fb2Reader full(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(!full.open(path));
    QCOMPARE(full.lastError(),
        QStringLiteral("Cannot read this book: the document nests more than 512 elements deep"));

    Fb2Reader metadata(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(metadata.loadMetadata(path));
    QCOMPARE(metadata.title(), QStringLiteral("Deep"));
    QCOMPARE(metadata.author(), QStringLiteral("L"));

    // Sections nested as deep as the limit allows still open.
    const int sections = 200;
    // 200 sections each opened before the previous one closes: with root and body above, the
    // innermost paragraph sits 203 elements deep, under 512.
    const QByteArray nested = "<body>" + QByteArray("<section><p>s</p>").repeated(sections)
        + QByteArray("</section>").repeated(sections) + "</body>";
    Fb2Reader deepSections(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(deepSections.open(write(QStringLiteral("sections.fb2"), book({}, nested))));
    // Every level is its own chunk, and each nested id appends /section-0 to its parent's.
    QCOMPARE(deepSections.chunks().size(), sections);
    QCOMPARE(deepSections.chunks().last().id,
        "body-0/section-0" + QString("/section-0").repeated(sections - 1));
}

void TestFb2Reader::depthBehindMarkup_data()
{
    // Each row gives the markup of one level; the test repeats it to nest as deep as it needs.
    QTest::addColumn<QByteArray>("open"); // one level
    QTest::addColumn<QByteArray>("close");
    QTest::addColumn<QByteArray>("prolog");

    QTest::addRow("plain") << QByteArray("<p>") << QByteArray("</p>") << QByteArray();
    // A comment holding an end tag: counting tags in the raw text would close one level too many.
    QTest::addRow("end tag in a comment")
        << QByteArray("<!-- </p> --><p>") << QByteArray("</p>") << QByteArray();
    // The CDATA holds two end tags inside a single level.
    QTest::addRow("end tag in CDATA")
        << QByteArray("<p><![CDATA[</p></p>]]>") << QByteArray("</p>") << QByteArray();
    // A processing instruction may hold an end tag as well.
    QTest::addRow("end tag in a processing instruction")
        << QByteArray("<?x </p>?><p>") << QByteArray("</p>") << QByteArray();
    // A "/>" inside a quoted value must not be taken as the end of the tag.
    QTest::addRow("self-closing mark in an attribute")
        << QByteArray("<p title=\"/>\">") << QByteArray("</p>") << QByteArray();
    // Each quote kind may hold the other, and both hold "/>".
    QTest::addRow("quotes inside quotes")
        << QByteArray("<p a='\"/>' b=\"'/>\">") << QByteArray("</p>") << QByteArray();
    // A self-closing sibling adds no depth, so each level still counts once.
    QTest::addRow("self-closing siblings")
        << QByteArray("<p><image/>") << QByteArray("</p>") << QByteArray();
    // An internal subset in the prolog, with brackets and quotes of its own, must not throw off
    // the count.
    QTest::addRow("document type declaration") << QByteArray(
        "<p>") << QByteArray("</p>") << QByteArray("<!DOCTYPE FictionBook [<!ENTITY e \"x\">]>");
}

void TestFb2Reader::depthBehindMarkup()
{
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, close);
    QFETCH(QByteArray, prolog);

    // Nested past the limit the open is refused, however the markup hides
    // its tags; well within it the same markup opens.
    for (int levels : {300, 600}) {
        const QByteArray document = "<?xml version=\"1.0\"?>" + prolog
            + "<FictionBook><body><section>" + open.repeated(levels) + "x" + close.repeated(levels)
            + "</section></body></FictionBook>";
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        QCOMPARE(reader.open(write(QStringLiteral("hidden.fb2"), document)), levels < 512);
    }
}

void TestFb2Reader::limitsBehindAnUndeclaredPrefix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("past"); // one step past a limit
    QTest::addColumn<QByteArray>("fits"); // the same book at the limit, if it is to open
    QTest::addColumn<QString>("error");

    // Places undeclared prefixes, l: and q:, in the description or the section; prefixedBook
    // declares only the default namespace, so neither prefix resolves.
    const struct
    {
        const char *name;
        QString inDescription;
        QString inSection;
    } kPlaces[] = {
        {"link to a binary", QStringLiteral("<coverpage><image l:href=\"#c\"/></coverpage>"), {}},
        {"attribute in the description", QStringLiteral("<genre q:match=\"100\">prose</genre>"),
            {}},
        {"attribute in the section", {}, QStringLiteral("<p q:a=\"1\">start</p>")},
        {"element in the section", {}, QStringLiteral("<q:p>start</q:p>")},
    };
    // Nests emphasis under the section's paragraph, four elements below the top: kMaxXmlDepth - 4
    // levels put the deepest one exactly at the limit, and kMaxXmlDepth - 3 one past it.
    const auto deep = [](int levels) {
        return QStringLiteral("<emphasis>").repeated(levels) + "x"
            + QStringLiteral("</emphasis>").repeated(levels);
    };
    // One element more than kMaxElements before the book's own elements are counted, so no variant
    // can fit and these rows leave fits empty.
    const QString many = QStringLiteral("<a/>").repeated(XmlLimits::kMaxElements + 1);
    const QString tooDeep = QStringLiteral("Cannot read this book: the document nests more than "
                                           "512 elements deep");
    const QString tooMany = QStringLiteral("Cannot read this book: the document has more than "
                                           "500000 elements");
    // A tag with the given number of attributes; the past row has one more than
    // kMaxElementAttributes, the fitting row exactly that many.
    const auto wide = [](qsizetype attributes) {
        QString tag = QStringLiteral("<emphasis");
        for (qsizetype i = 0; i < attributes; ++i)
            tag += QStringLiteral(" a%1=\"1\"").arg(i);
        return tag + ">x</emphasis>";
    };
    const QString tooWide = QStringLiteral("Cannot read this book: the document has an element "
                                           "with more than 256 attributes");
    // Rows cover every place, with and without a document type, in three encodings, each with a
    // past and, where possible, a fitting book.
    for (const auto &place : kPlaces) {
        for (const bool subset : {false, true}) {
            for (const char *encoding : {"UTF-8", "UTF-16", "windows-1251"}) {
                const auto book = [&](const QString &part) {
                    return prefixedBook(QLatin1String(encoding), subset, place.inDescription,
                        place.inSection, part);
                };
                const char *doctype = subset ? "internal subset" : "no document type";
                // Zipped books are read as plain ones are.
                const bool zipped = place.inSection.isEmpty() && QByteArray(encoding) == "UTF-8";
                // Zipped variants are made only for UTF-8 books whose prefix sits in the
                // description.
                for (const char *name : {"b.fb2", "b.fbz"}) {
                    if (QByteArray(name) == "b.fbz" && !zipped)
                        continue;
                    QTest::addRow("deep, %s, %s, %s, %s", place.name, doctype, encoding, name)
                        << name << book(deep(XmlLimits::kMaxXmlDepth - 3))
                        << book(deep(XmlLimits::kMaxXmlDepth - 4)) << tooDeep;
                    QTest::addRow("many, %s, %s, %s, %s", place.name, doctype, encoding, name)
                        << name << book(many) << QByteArray() << tooMany;
                    QTest::addRow("wide, %s, %s, %s, %s", place.name, doctype, encoding, name)
                        << name << book(wide(XmlLimits::kMaxElementAttributes + 1))
                        << book(wide(XmlLimits::kMaxElementAttributes)) << tooWide;
                }
            }
        }
    }
}

// However the book hides it, markup past the limits is refused with the
// reason, and never parsed into a tree; its description still reads.
void TestFb2Reader::limitsBehindAnUndeclaredPrefix()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, past);
    QFETCH(QByteArray, fits);
    QFETCH(QString, error);

    // Plain names are written directly; .fbz names store the document deflated as b.fb2 in an
    // archive, and a failed write gives an empty path, so the open fails.
    const auto stored = [&](const QByteArray &document) {
        const QString path = m_tmp.filePath(name);
        if (!name.endsWith(QLatin1String(".fbz")))
            return write(name, document);
        return ZipFixture::write(
                   path, {{QStringLiteral("b.fb2"), document}}, ZipFixture::Method::Deflated)
            ? path
            : QString();
    };
    const QString path = stored(past);
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    // The refused open leaves no chunks, yet the description still loads on the same reader.
    QVERIFY(!reader.open(path));
    QCOMPARE(reader.lastError(), error);
    QVERIFY(reader.chunks().isEmpty());
    QVERIFY(reader.loadMetadata(path));
    QCOMPARE(reader.title(), kPrefixedTitle);
    // Rows with nothing at the limit stop here.
    if (fits.isEmpty())
        return;
    // The same reader opens the fitting book; its last paragraph reads x, the text at the bottom
    // of the nesting, so the whole depth was read.
    QVERIFY2(reader.open(stored(fits)), qPrintable(reader.lastError()));
    QCOMPARE(reader.title(), kPrefixedTitle);
    QCOMPARE(paragraphText(reader.chunks().last().blocks.last()), QStringLiteral("x"));
}

void TestFb2Reader::metadataStopsAfterDescription()
{
    // The metadata pass never reads the bodies: markup broken after the
    // description costs the full open only.
    const QString path = write(QStringLiteral("tail.fb2"),
        book("<book-title>Tail</book-title>", "<body><p>unclosed</body>"));
    Fb2Reader metadata(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(metadata.loadMetadata(path));
    QCOMPARE(metadata.title(), QStringLiteral("Tail"));
    // The full open fails with the general message, not one of the limit messages.
    Fb2Reader full(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(!full.open(path));
    QCOMPARE(full.lastError(), QStringLiteral("Invalid or malformed FictionBook XML"));
}

void TestFb2Reader::styleSheets_data()
{
    QTest::addColumn<QByteArray>("sheets");
    QTest::addColumn<TextAlign>("align");

    // With no sheet, paragraphs are justified.
    QTest::addRow("none") << QByteArray() << TextAlign::Justify;
    QTest::addRow("untyped") << QByteArray("<stylesheet>p { text-align: center }</stylesheet>")
                             << TextAlign::Center;
    // Sheets apply in document order, so the later rule wins.
    QTest::addRow("text/css, later sheets appended")
        << QByteArray("<stylesheet type=\"text/css\">p { text-align: center }</stylesheet>"
                      "<stylesheet>p { text-align: right }</stylesheet>")
        << TextAlign::Right;
    // A type other than text/css discards the sheet, leaving the default.
    QTest::addRow("other type ignored")
        << QByteArray("<stylesheet type=\"text/x-other\">p { text-align: center }</stylesheet>")
        << TextAlign::Justify;
}

void TestFb2Reader::styleSheets()
{
    QFETCH(QByteArray, sheets);
    QFETCH(TextAlign, align);

    // No description and no XML declaration: the one section alone makes the single chunk.
    const QString path = write(QStringLiteral("css.fb2"),
        "<FictionBook>" + sheets + "<body><section><p>x</p></section></body></FictionBook>");
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(reader.open(path));
    QCOMPARE(reader.chunks().size(), 1);
    const BlockItem paragraph = reader.chunks().first().blocks.first();
    QCOMPARE(paragraphText(paragraph), QStringLiteral("x"));
    QCOMPARE(paragraph.align, align);
}

void TestFb2Reader::sectionsSeeWhatIsAbove_data()
{
    QTest::addColumn<QByteArray>("prolog");
    QTest::addColumn<QByteArray>("sheet");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<TextAlign>("align");

    // Two levels of sections under a body with an id, with CR LF and a comment between paragraphs;
    // x sits in the inner section, a and z in the outer one.
    const QByteArray nested("<body id=\"b\"><section class=\"c\"><p>a</p>\r\n"
                            "<section><!-- x --><p>x</p></section><p>z</p></section></body>");
    // A descendant selector starting at the root element must still match, so the section's own
    // tree keeps the elements above it.
    QTest::addRow("descendant of the root")
        << QByteArray() << QByteArray("FictionBook section section p { text-align: center }")
        << nested << "x" << TextAlign::Center;
    // Child combinators need the exact chain body, section, section, p.
    QTest::addRow("child chain through the sections")
        << QByteArray() << QByteArray("body > section > section > p { text-align: right }")
        << nested << "x" << TextAlign::Right;
    // A chain one section short matches nothing, leaving the default.
    QTest::addRow("chain that is not there")
        << QByteArray() << QByteArray("body > section > p { text-align: right }") << nested << "x"
        << TextAlign::Justify;
    // The body's id reaches a paragraph two sections down.
    QTest::addRow("the body's id") << QByteArray() << QByteArray("#b p { text-align: center }")
                                   << nested << "x" << TextAlign::Center;
    // The outer section's class reaches the inner section's paragraph.
    QTest::addRow("an outer section's class")
        << QByteArray() << QByteArray("section.c section p { text-align: right }") << nested << "x"
        << TextAlign::Right;
    // The outer class value holds an escaped quote, less-than and ampersand before c; carried up
    // to the inner section, c must stay a separate class.
    QTest::addRow("markup characters in a class above")
        << QByteArray() << QByteArray("section.c section p { text-align: right }")
        << QByteArray("<body><section class=\"a&quot;&lt;&amp;b c\"><section><p>x</p></section>"
                      "</section></body>")
        << "x" << TextAlign::Right;
    // Text after the inner section still belongs to the outer one and takes the child rule.
    QTest::addRow("text after an inner section")
        << QByteArray() << QByteArray("section.c > p { text-align: right }") << nested << "z"
        << TextAlign::Right;
    // An entity the document declares reads as written, as any name that is
    // not HTML's does.
    QTest::addRow("document type in the prolog")
        << QByteArray("<!DOCTYPE FictionBook [<!ENTITY who \"World\">]>")
        << QByteArray("p { text-align: center }")
        << QByteArray("<body><section><section><p>&who; \xF0\x9F\x98\x80</p></section>"
                      "<section/></section></body>")
        << QString::fromUtf8("&who; \xF0\x9F\x98\x80") << TextAlign::Center;
}

// A section is walked from a tree of its own, yet the style sheet matches it
// as it sits in the book, and its text reads as in the book.
void TestFb2Reader::sectionsSeeWhatIsAbove()
{
    QFETCH(QByteArray, prolog);
    QFETCH(QByteArray, sheet);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(TextAlign, align);

    // The prolog sits between the declaration and the root, with CR LF line ends on both sides.
    const QString path = write(QStringLiteral("above.fb2"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + prolog + "\r\n<FictionBook><stylesheet>"
            + sheet + "</stylesheet>" + body + "</FictionBook>");
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY2(reader.open(path), qPrintable(reader.lastError()));
    QList<BlockItem> found;
    for (const ContentChunk &chunk : reader.chunks()) {
        for (const BlockItem &block : chunk.blocks) {
            if (block.type == BlockItem::Paragraph && paragraphText(block) == text)
                found.append(block);
        }
    }
    // Exactly one paragraph may carry the text, so a section whose text came out twice would fail
    // here too.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().align, align);
}

void TestFb2Reader::imagesAndEncoding()
{
    // Declared windows-1251; the image points at a resource of the book.
    const QByteArray cp1251Title = "\xCA\xED\xE8\xE3\xE0"; // "Книга"
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                                "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\">"
                                "<description><title-info><book-title>"
        + cp1251Title
        + "</book-title></title-info></description>"
          "<body><section><p>"
        + cp1251Title
        + "</p><image l:href=\"#p.png\"/></section></body>"
          "<binary id=\"p.png\" content-type=\"image/png\">aGk=</binary></FictionBook>";
    const QString path = write(QStringLiteral("cyr.fb2"), document);
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    // The windows-1251 declaration applies to the title as well as to the body.
    QVERIFY(reader.open(path));
    QCOMPARE(reader.title(), QString::fromUtf8("Книга"));
    QStringList texts;
    const ContentChunk first = reader.chunks().first();
    for (const BlockItem &block : first.blocks) {
        if (block.type == BlockItem::Paragraph)
            texts << paragraphText(block);
    }
    // The block image shows up as a paragraph holding one inline image, right after the text
    // paragraph.
    QCOMPARE(texts,
        QStringList(
            {QString::fromUtf8("Книга"), "[" + ImageUrl::build("fb2", "p.png", path) + "]"}));
}

void TestFb2Reader::spacesBetweenInlineElements()
{
    // Newlines and indentation between block elements, a space between two inline elements, a
    // newline inside a paragraph, a no-break space reference and a trailing space.
    const QByteArray bodies
        = "<body>\n <section>\n  <title>\n   <p>Chapter <emphasis>1</emphasis>"
          "</p>\n   <p>Loomings</p>\n  </title>\n  <p><emphasis>Call</emphasis> "
          "<strong>me</strong>\n   <emphasis>Ishmael.</emphasis></p>\n  "
          "<empty-line/>\n  <p>Some <a l:href=\"#n\">years</a>&#160;<strong>ago"
          "</strong> </p>\n </section>\n</body>";
    const QString path
        = write(QStringLiteral("spaces.fb2"), book("<book-title>T</book-title>", bodies));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY2(reader.open(path), qPrintable(reader.lastError()));

    QStringList paragraphs;
    for (const ContentChunk &chunk : reader.chunks()) {
        for (const BlockItem &block : chunk.blocks) {
            if (block.type != BlockItem::Paragraph)
                continue;
            QString text;
            for (const InlineItem &item : block.inlines)
                text += item.kind == InlineItem::LineBreak ? QStringLiteral("/") : item.text;
            paragraphs += text;
        }
    }
    // Whitespace between blocks vanishes, between inline elements it becomes one space, the
    // no-break space stays, the trailing space goes, title paragraphs join with a line break shown
    // as /, and the empty-line adds no paragraph.
    QCOMPARE(paragraphs,
        QStringList(
            {"Chapter 1/Loomings", "Call me Ishmael.", QStringLiteral("Some years\u00a0ago")}));
}

void TestFb2Reader::reopenStartsOver()
{
    const QString first = write(QStringLiteral("one.fb2"),
        book("<book-title>One</book-title><author><nickname>A</nickname></author>"
             "<coverpage><image l:href=\"#c\"/></coverpage>",
            "<body><p>a</p></body>"));
    // The second book is a bare root, with no description and no body.
    const QString second = write(QStringLiteral("two.fb2"), QByteArray("<FictionBook/>"));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(reader.open(first));
    QVERIFY(reader.open(second));
    // The title falls back to the base name of two.fb2, and the first book's author and cover are
    // gone.
    QCOMPARE(reader.title(), QStringLiteral("two"));
    QVERIFY(reader.author().isEmpty());
    QVERIFY(reader.coverImageUrl().isEmpty());
    QCOMPARE(outline(reader.chunks()), QStringList {second});
    // A failed open clears title, hash and chunks instead of keeping the second book's.
    QVERIFY(!reader.open(m_tmp.filePath("none.fb2")));
    QVERIFY(reader.title().isEmpty());
    QVERIFY(reader.contentHash().isEmpty());
    QVERIFY(reader.chunks().isEmpty());
}

void TestFb2Reader::otherByteSource()
{
    // Binaries come from the markup then, in both opens.
    const QByteArray document = book("<book-title>Other</book-title>",
        "<body><p>x</p></body><binary id=\"pic\" content-type=\"image/png\">aGk=</binary>"
        "<binary id=\"the-cover\">aGk=</binary>");
    // The path never exists on disk; DocumentSource ignores it.
    for (bool metadataOnly : {true, false}) {
        Fb2Reader reader([document] { return std::make_unique<DocumentSource>(document); },
            QStringLiteral("fb2"));
        QVERIFY(reader.parseOpen(QStringLiteral("/books/other.fb2"), metadataOnly));
        QCOMPARE(reader.title(), QStringLiteral("Other"));
        // The hash is the source's own value, passed through unchanged.
        QCOMPARE(reader.contentHash(), QByteArray("id"));
        // the-cover is picked over pic, as the cover rules in description_data pick by id.
        QCOMPARE(reader.coverImageUrl(), ImageUrl::build("fb2", "the-cover", "/books/other.fb2"));
        QCOMPARE(reader.chunks().size(), metadataOnly ? 0 : 1);
    }
}

// Markup too large for a DOM is refused before one is built, with a reason;
// the description alone, which the history reads, still opens.
void TestFb2Reader::tooLargeToParse()
{
    // 500001 empty paragraphs alone are one more than the element limit named in the error.
    const QString path = write(QStringLiteral("flood.fb2"),
        book("<book-title>Flood</book-title>",
            "<body>" + QByteArray("<p/>").repeated(500001) + "</body>"));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY(!reader.open(path));
    QCOMPARE(reader.lastError(),
        QStringLiteral("Cannot read this book: the document has more than 500000 elements"));
    // No partial chunks are kept after the refusal.
    QVERIFY(reader.chunks().isEmpty());
    QVERIFY(reader.loadMetadata(path));
    QCOMPARE(reader.title(), QStringLiteral("Flood"));
}

// Past the open's budget the sections stop, and a paragraph says so.
// Each section is parsed with the elements above it, yet what is large
// above them (a comment before the root, a long attribute of the root, a
// class too long to be a real one) is not repeated for every section.
void TestFb2Reader::manySectionsUnderLargeMarkup()
{
    QByteArray sections;
    // 4000 small sections, one chunk each.
    for (int i = 0; i < 4000; ++i)
        sections += "<section><p>Part " + QByteArray::number(i) + "</p></section>";
    // About 3.1 million characters of comment, root attribute and body class together; copied into
    // each of 4000 section trees, that would come to over 12 billion characters.
    const QByteArray comment = "<!--" + QByteArray(2000000, 'c') + "-->";
    const QByteArray root = "<FictionBook note=\"" + QByteArray(1000000, 'n') + "\">";
    const QByteArray body = "<body class=\"" + QByteArray(100000, 'b') + "\">";
    const QString path = write(
        QStringLiteral("many.fb2"), comment + root + body + sections + "</body></FictionBook>");
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    QVERIFY2(reader.open(path), qPrintable(reader.lastError()));
    // All 4000 sections open, in order, the last still holding its own text.
    QCOMPARE(reader.chunks().size(), 4000);
    QCOMPARE(reader.chunks().last().id, QStringLiteral("body-0/section-3999"));
    QCOMPARE(paragraphText(reader.chunks().last().blocks.first()), QStringLiteral("Part 3999"));
}

void TestFb2Reader::budgetEndsTheBook()
{
    QByteArray sections;
    // Five sections of 300 characters each, the letters a to e.
    for (int i = 0; i < 5; ++i)
        sections += "<section><p>" + QByteArray(300, char('a' + i)) + "</p></section>";
    const QString path = write(QStringLiteral("long.fb2"),
        book("<book-title>L</book-title>", "<body>" + sections + "</body>"));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    // The second argument caps the text at 1000 characters, with the default bound on inflated
    // bytes.
    reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, 1000));
    QVERIFY(reader.open(path));
    // 300, 600 and 900 characters fit in the first three sections; the fourth would reach 1200, so
    // section-3 starts with the note and section-4 never appears.
    QCOMPARE(outline(reader.chunks()),
        QStringList({"body-0/section-0:16", "body-0/section-1:16", "body-0/section-2:16",
            "body-0/section-3:16"}));
    const BlockItem note = reader.chunks().last().blocks.first();
    QCOMPARE(paragraphText(note),
        QStringLiteral(
            "The rest of this book was left out: it holds more than 1000 characters of text."));
    // The note is set in italics.
    QVERIFY(note.inlines.first().style.italic);
}

void TestFb2Reader::threadCountChangesNothing_data()
{
    QTest::addColumn<qint64>("maxText");
    QTest::addColumn<bool>("partial"); // the budget ends the book

    // Each section's filler is 14 characters times 700, 1000 or 1300, so every three sections add
    // 42000 and all 24 add 336000: a 100000 cap runs out around section 7.
    QTest::addRow("whole book") << OpenBudget::kMaxTextCost << false;
    QTest::addRow("text runs out") << qint64(100000) << true;
}

// The pool's size changes nothing: an open on a pool of eight threads makes
// the chunks an open on one thread makes, also when the budget ends the book
// part way.
void TestFb2Reader::threadCountChangesNothing()
{
    QFETCH(qint64, maxText);
    QFETCH(bool, partial);

    // An annotation, style sheets, a body's own title, epigraph and image,
    // sections nested three deep with and without ids, inline and block
    // images, note links, and a notes body with sections of its own.
    QByteArray sections;
    // Every fifth section has an id, every fourth an epigraph and block image, every third an
    // inner section and every sixth a deeper one inside that; each has three to six paragraphs
    // with a note link and an inline image.
    for (int i = 0; i < 24; ++i) {
        const QByteArray n = QByteArray::number(i);
        sections += i % 5 == 0 ? "<section id=\"s" + n + "\">" : "<section>";
        sections += "<title><p>Chapter " + n + "</p></title>";
        if (i % 4 == 0)
            sections += "<epigraph><p>Said before " + n + "</p></epigraph><image l:href=\"#pic\"/>";
        for (int p = 0; p < 3 + i % 4; ++p)
            sections += "<p class=\"c\">Section " + n + ", paragraph " + QByteArray::number(p)
                + ": words to break <emphasis>and</emphasis> <strong>style</strong>"
                  "<a l:href=\"#n"
                + QByteArray::number(i % 6) + "\" type=\"note\">[" + QByteArray::number(i % 6)
                + "]</a> <image l:href=\"#pic\"/>.</p>";
        // Long enough that several threads take part.
        sections += "<p>" + QByteArray("Filler words. ").repeated(700 + 300 * (i % 3)) + "</p>";
        if (i % 3 == 0) {
            sections += "<section><title><p>Inner " + n + "</p></title><p>Inner part</p>";
            if (i % 2 == 0)
                sections += "<section><p class=\"deep\">Deepest part of " + n + "</p></section>";
            sections += "</section>";
        }
        sections += "</section>";
    }
    QByteArray notes;
    for (int i = 0; i < 6; ++i)
        notes += "<section id=\"n" + QByteArray::number(i) + "\"><title><p>" + QByteArray::number(i)
            + "</p></title><p>Note " + QByteArray::number(i) + " says more.</p></section>";
    // p.c centres the classed paragraphs, body > section > title right-aligns the top-level
    // chapter titles, and section section p italicises nested paragraphs; the untyped second sheet
    // is read as CSS too.
    const QByteArray sheets("<stylesheet type=\"text/css\">p.c { text-align: center }"
                            " p.deep { font-size: 80% } section section p { font-style: italic }"
                            " body > section > title { text-align: right }</stylesheet>"
                            "<stylesheet>strong { color: #a00 }</stylesheet>");
    const QByteArray bodies = "<body><title><p>Book</p></title><epigraph><p>First words.</p>"
                              "</epigraph><image l:href=\"#pic\"/>"
        + sections + "</body><body name=\"notes\"><title><p>Notes</p></title>" + notes + "</body>";
    const QByteArray binary = "<binary id=\"pic\" content-type=\"image/png\">"
        + TestSupport::pngBytes(QSize(4, 3)).toBase64() + "</binary>";
    const QString path = write(QStringLiteral("threads.fb2"),
        book("<book-title>P</book-title><annotation><p>About it.</p></annotation>",
            sheets + bodies + binary));

    // Holds a PoolThreads of the given size for the duration of one open and returns the chunks,
    // or an empty list when the open fails, so the comparisons below fail rather than crash.
    auto openWith = [&](int threads) {
        const PoolThreads pool(threads);
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, maxText));
        return reader.open(path) ? reader.chunks() : QList<ContentChunk>();
    };
    // The one-thread open is the reference every pool size must reproduce; it must hold more than
    // ten chunks to be worth comparing.
    const QList<ContentChunk> one = openWith(1);
    QVERIFY2(one.size() > 10, qPrintable(QString::number(one.size())));
    // The parts come in the book's order, styled by selectors over the
    // elements above them.
    QStringList order;
    for (const ContentChunk &chunk : one) {
        for (const BlockItem &block : chunk.blocks) {
            const QString text = paragraphText(block);
            // Chapter titles sit in top-level sections, so body > section > title applies; inner
            // titles are one level deeper and are not checked for alignment.
            if (text.startsWith(QLatin1String("Chapter ")))
                QCOMPARE(block.align, TextAlign::Right);
            // Inner part lies in a nested section, so section section p makes it italic.
            if (text == QLatin1String("Inner part"))
                QVERIFY(block.inlines.first().style.italic);
            if (text.startsWith(QLatin1String("Chapter "))
                || text.startsWith(QLatin1String("Inner ")))
                order.append(text);
        }
    }
    QStringList expected;
    // Each chapter title and, for every third chapter, its inner title and paragraph, in book
    // order.
    for (int i = 0; i < 24; ++i) {
        expected << QStringLiteral("Chapter %1").arg(i);
        if (i % 3 == 0)
            expected << QStringLiteral("Inner %1").arg(i) << QStringLiteral("Inner part");
    }
    // When the budget ends the book, only the prefix that was reached is compared.
    if (partial)
        expected = expected.first(order.size());
    QCOMPARE(order, expected);
    // The last chunk opens with the cut-off note exactly when the budget ran out; QList equality
    // then compares every chunk of each eight-thread open in full.
    QCOMPARE(paragraphText(one.last().blocks.first())
                 .startsWith(QLatin1String("The rest of this book was left out")),
        partial);
    // Several times, so an order that depends on timing would show.
    for (int run = 0; run < 3; ++run)
        QCOMPARE(openWith(8), one);
}

// One allowance of style work for the whole book, however its sections are
// walked: the first paragraphs in book order keep the sheet's rules and,
// from the section where it ran out, none does, on one thread or eight.
void TestFb2Reader::styleWorkSharedByTheBook()
{
    QByteArray sections;
    // 200 sections, each with a title, three paragraphs of classes p0 to p2 and 80 times 14, or
    // 1120, characters of filler.
    for (int i = 0; i < 200; ++i) {
        const QByteArray n = QByteArray::number(i);
        sections += "<section><title><p>Chapter " + n + "</p></title>";
        for (int p = 0; p < 3; ++p)
            // Classes of their own: no paragraph shares another's style.
            sections += "<p class=\"p" + QByteArray::number(p) + "\">Section " + n + ", paragraph "
                + QByteArray::number(p) + ".</p>";
        // Long enough that the sections make several parts.
        sections += "<p>" + QByteArray("Filler words. ").repeated(80) + "</p></section>";
    }
    // 200 copies of the same rule, so styling each paragraph runs through 200 rules.
    const QString path = write(QStringLiteral("work.fb2"),
        book("<book-title>W</book-title>",
            "<stylesheet>" + QByteArray("p { text-align: center }\n").repeated(200)
                + "</stylesheet><body>" + sections + "</body>"));

    auto openWith = [&](int threads) {
        const PoolThreads pool(threads);
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        // Some three hundred paragraphs' worth of the sheet, and none more
        // for the text.
        reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
            10 * 1000 * 1000, OpenBudget::kMaxSheetText, 0));
        // Each open expects exactly one such warning, naming the section where the work ran out,
        // so the ignore is registered anew before every open.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Style sheet rules left out from "
                                              "\"body-0/section-\\d+\" on: the book's styles "
                                              "take more work than an open allows$")));
        return reader.open(path) ? reader.chunks() : QList<ContentChunk>();
    };
    // Once per open, not once per section.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Style sheet rules left out")));
    // With failOnWarning in place, a second matching warning in any open fails the test.
    const QList<ContentChunk> one = openWith(1);
    QList<TextAlign> aligns;
    for (const ContentChunk &chunk : one) {
        for (const BlockItem &block : chunk.blocks) {
            if (paragraphText(block).startsWith(QLatin1String("Section ")))
                aligns.append(block.align);
        }
    }
    // Three classed paragraphs in each of the 200 sections.
    QCOMPARE(aligns.size(), 600);
    // The first justified paragraph marks where the allowance ran out; it must land between the
    // 100th and the 500th, not at either end.
    const qsizetype styled = aligns.indexOf(TextAlign::Justify);
    QVERIFY(styled > 100);
    QVERIFY(styled < 500);
    // Before that point every paragraph is centred and after it none is: one clean cut in book
    // order.
    QCOMPARE(aligns.first(styled), QList<TextAlign>(styled, TextAlign::Center));
    QCOMPARE(aligns.mid(styled), QList<TextAlign>(600 - styled, TextAlign::Justify));
    // Several times, so an order that depends on timing would show.
    for (int run = 0; run < 3; ++run)
        QCOMPARE(openWith(8), one);
}

void TestFb2Reader::styleSheetsBoundedPerBook_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<TextAlign>("align");

    // Sheets of 24 and 23 characters.
    QTest::addRow("both within") << qint64(24 + 23) << TextAlign::Right;
    // At 47 both sheets fit and the later right wins; at 46 the second would reach 47, so it is
    // skipped and centre stays.
    QTest::addRow("the second one character past") << qint64(24 + 22) << TextAlign::Center;
    // At 23 the first sheet is too long and is skipped without using the bound, so the second,
    // exactly 23 long, still fits.
    QTest::addRow("the first past, the second within") << qint64(23) << TextAlign::Right;
}

// The book's stylesheets count against the bound on style sheets one open
// parses, in document order; one past it is skipped with a log line.
void TestFb2Reader::styleSheetsBoundedPerBook()
{
    QFETCH(qint64, bound);
    QFETCH(TextAlign, align);

    const QString path = write(QStringLiteral("bound.fb2"),
        "<FictionBook><stylesheet>p { text-align: center }</stylesheet>"
        "<stylesheet>p { text-align: right }</stylesheet>"
        "<body><section><p>x</p></section></body></FictionBook>");
    // A skip is logged in the second and third rows: centre means the right sheet was skipped, a
    // bound under 24 means the centre sheet was; the message carries the bound.
    if (align != TextAlign::Right || bound < 24)
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Style sheet skipped, past the %1 characters of style "
                                      "sheets one book may have: \"a stylesheet of the book\"")
                           .arg(bound)));
    Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
    // The fourth argument bounds the style sheet text; the other three stay at their defaults.
    reader.setOpenBudget(OpenBudget(
        OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost, OpenBudget::kMaxStyleWork, bound));
    QVERIFY(reader.open(path));
    QCOMPARE(reader.chunks().first().blocks.first().align, align);
}

void TestFb2Reader::corpusBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");

    const QString about = QString::fromUtf8("О программе FBReader");
    // Each row names a corpus file with its expected title and author; together they span UTF-8
    // and windows-1251 text, plain, .fb2.zip and .fbz containers, and non-Latin titles.
    QTest::addRow("english") << "fb2/MiniHelp.en.fb2"
                             << "About FBReader"
                             << "FBReader";
    QTest::addRow("russian") << "fb2/MiniHelp.ru.fb2" << about << "FBReader";
    QTest::addRow("windows-1251") << "fb2/MiniHelp.ru.cp1251.fb2" << about << "FBReader";
    QTest::addRow("windows-1251 zipped") << "fb2/MiniHelp.ru.cp1251.fb2.zip" << about << "FBReader";
    QTest::addRow("fbz") << "fb2/MiniHelp.ru.fbz" << about << "FBReader";
    QTest::addRow("chinese") << "fb2/MiniHelp.zh.fb2" << QString::fromUtf8("关于 FBReader")
                             << "FBReader";
    QTest::addRow("author names, nickname elsewhere") << "fb2/clach04-sample_test_book.fb2"
                                                      << "Sample FB2 book"
                                                      << "Chris Clark";
}

void TestFb2Reader::corpusBooks()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, author);

    const QString path = TestSupport::corpusPath(file);
    QFile raw(path);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    // MD5 of the file as stored, so for the zipped rows it covers the archive bytes.
    const QByteArray md5 = QCryptographicHash::hash(raw.readAll(), QCryptographicHash::Md5);
    for (bool metadataOnly : {true, false}) {
        Fb2Reader reader(fb2Sources(), QStringLiteral("fb2"));
        QVERIFY2(reader.parseOpen(path, metadataOnly), qPrintable(reader.lastError()));
        QCOMPARE(reader.title(), title);
        QCOMPARE(reader.author(), author);
        QCOMPARE(reader.contentHash(), md5);
        if (metadataOnly)
            continue;
        // A full open must give more than one chunk, none without an id, and over 500 characters
        // of paragraph text in total.
        QVERIFY(reader.chunks().size() > 1);
        qsizetype characters = 0;
        for (const ContentChunk &chunk : reader.chunks()) {
            QVERIFY(!chunk.id.isEmpty());
            for (const BlockItem &block : chunk.blocks)
                characters += paragraphText(block).size();
        }
        QVERIFY2(characters > 500, qPrintable(QString::number(characters)));
    }
}

// Runs the tests under a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(TestFb2Reader)
#include "tst_fb2reader.moc"
