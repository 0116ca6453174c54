#include "ImageUrl.h"

#include <QTest>
#include <QUrl>

class TestImageUrl : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void parseProviderId_data();
    void parseProviderId();
    void entryNamesRoundTrip_data();
    void entryNamesRoundTrip();
    void resolve_data();
    void resolve();
    void resolvedHrefKeepsEscapes();
};

// The rows show two escaping rules. The book path is fully percent-encoded: "/m/my books" becomes
// %2Fm%2Fmy%20books and é becomes its UTF-8 bytes %C3%A9, while unreserved -_.~ stay. The entry
// keeps its spaces and escapes only ?, # and %, the characters that would start a query, start a
// fragment or begin an escape.
void TestImageUrl::build_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("url");

    QTest::addRow("with book path") << "cbz"
                                    << "pages/001.jpg"
                                    << "C:/books/x.cbz"
                                    << "image://cbz/pages/001.jpg?src=C%3A%2Fbooks%2Fx.cbz";
    QTest::addRow("no book path") << "cbz"
                                  << "pages/001.jpg"
                                  << ""
                                  << "image://cbz/pages/001.jpg";
    QTest::addRow("space in book path") << "dir"
                                        << "a.png"
                                        << "/m/my books"
                                        << "image://dir/a.png?src=%2Fm%2Fmy%20books";
    QTest::addRow("unreserved kept, utf-8 encoded") << "epub"
                                                    << "c.jpg"
                                                    << "/b/é-_.~x"
                                                    << "image://epub/c.jpg?src=%2Fb%2F%C3%A9-_.~x";
    QTest::addRow("entry with spaces unchanged") << "fb2"
                                                 << "cover image"
                                                 << ""
                                                 << "image://fb2/cover image";
    QTest::addRow("entry escapes query, fragment and percent") << "cbz"
                                                               << "a?b#c%d.jpg"
                                                               << ""
                                                               << "image://cbz/a%3Fb%23c%25d.jpg";
}

// querySuffix must equal the tail of the expected URL from its first '?'. For "with book path"
// that tail is "?src=C%3A%2Fbooks%2Fx.cbz". Rows without a book path have no '?' at all, since an
// entry's own ? is escaped to %3F, so their suffix must be empty.
void TestImageUrl::build()
{
    QFETCH(QString, provider);
    QFETCH(QString, entry);
    QFETCH(QString, book);
    QFETCH(QString, url);
    QCOMPARE(ImageUrl::build(provider, entry, book), url);
    const qsizetype query = url.indexOf(QLatin1Char('?'));
    QCOMPARE(ImageUrl::querySuffix(book), query < 0 ? QString() : url.mid(query));
}

// The key must be exactly "src", and its value is everything after "src=". So "a.png?src=x&y=1"
// yields src "x&y=1". Any other query is dropped and leaves src empty, and the entry part is
// percent-decoded.
void TestImageUrl::parseProviderId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("src");

    QTest::addRow("entry and src") << "pages/001.jpg?src=C%3A%2Fbooks%2Fx.cbz"
                                   << "pages/001.jpg"
                                   << "C:/books/x.cbz";
    QTest::addRow("entry alone") << "pages/001.jpg"
                                 << "pages/001.jpg"
                                 << "";
    QTest::addRow("other query") << "a.png?x=1"
                                 << "a.png"
                                 << "";
    QTest::addRow("src runs to the end") << "a.png?src=x&y=1"
                                         << "a.png"
                                         << "x&y=1";
    QTest::addRow("src key is case-sensitive") << "a.png?SRC=x"
                                               << "a.png"
                                               << "";
    QTest::addRow("entry decoded") << "img/p%201.png"
                                   << "img/p 1.png"
                                   << "";
    QTest::addRow("empty") << ""
                           << ""
                           << "";
}

void TestImageUrl::parseProviderId()
{
    QFETCH(QString, id);
    QFETCH(QString, entry);
    QFETCH(QString, src);
    const ImageUrl::Parsed parsed = ImageUrl::parseProviderId(id);
    QCOMPARE(parsed.entry, entry);
    QCOMPARE(parsed.src, src);
}

void TestImageUrl::entryNamesRoundTrip_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("book");

    // Every row shares a book path holding a space, ?, # and %, so both halves of the URL must
    // survive characters that look like URL syntax.
    const QString book = QStringLiteral("/home/r/comics/a b?#%.cbz");
    QTest::addRow("question mark") << "a?b.jpg" << book;
    QTest::addRow("literal escape") << "100%25.jpg" << book;
    QTest::addRow("bare percent") << "50%off.jpg" << book;
    QTest::addRow("hash") << "ch#1/p.png" << book;
    // An escaped ? in the entry must never be read as the start of the query, or this entry would
    // produce a src of "evil".
    QTest::addRow("looks like a query") << "x.jpg?src=evil" << book;
    QTest::addRow("non-ascii and spaces") << "Глава 1/стр 2.png" << book;
    QTest::addRow("plus and ampersand") << "a+b&c.png" << book;
    QTest::addRow("no book path") << "a?b%20#.jpg"
                                  << "";
}

// Whatever the entry name, the page must come back from its URL, both when
// the string is parsed directly and after Qt Quick has turned it into a QUrl
// and taken the provider-relative id from it.
void TestImageUrl::entryNamesRoundTrip()
{
    QFETCH(QString, entry);
    QFETCH(QString, book);
    const QString url = ImageUrl::build(QStringLiteral("cbz"), entry, book);

    const QString prefix = QStringLiteral("image://cbz/");
    QVERIFY(url.startsWith(prefix));
    const ImageUrl::Parsed direct = ImageUrl::parseProviderId(url.mid(prefix.size()));
    QCOMPARE(direct.entry, entry);
    QCOMPARE(direct.src, book);

    const QUrl qurl(url);
    QVERIFY(qurl.isValid());
    // Removing scheme and authority leaves a slash, then the path and query, as in
    // "/a.png?src=...". mid(1) drops that slash so the id has the same shape as in the direct
    // parse above.
    const QString id = qurl.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).mid(1);
    const ImageUrl::Parsed viaQUrl = ImageUrl::parseProviderId(id);
    QCOMPARE(viaQUrl.entry, entry);
    QCOMPARE(viaQUrl.src, book);
}

void TestImageUrl::resolve_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected"); // "=" + suffix: image://epub/<suffix>?src=...

    // own is built for the same book path that resolve() is given below, so it is the one image
    // URL the table expects back unchanged.
    const QString own = ImageUrl::build(
        QStringLiteral("epub"), QStringLiteral("x/a.png"), QStringLiteral("/b/book.epub"));
    QTest::addRow("empty") << ""
                           << "OEBPS/"
                           << "";
    QTest::addRow("relative joined and cleaned") << "../images/p%201.png"
                                                 << "OEBPS/text/"
                                                 << "=OEBPS/images/p%201.png";
    QTest::addRow("fragment mark dropped once") << "#cover"
                                                << "OEBPS/"
                                                << "=OEBPS/cover";
    QTest::addRow("second fragment mark stays") << "##c"
                                                << ""
                                                << "=#c";
    QTest::addRow("upper-case scheme is relative") << "HTTP://x/a.png"
                                                   << "t/"
                                                   << "=t/HTTP:/x/a.png";
    QTest::addRow("rooted, no base") << "/images/a.png"
                                     << ""
                                     << "=images/a.png";
    QTest::addRow("double slash, no base") << "//a.png"
                                           << ""
                                           << "=a.png";
    QTest::addRow("base joined as is") << "a.png"
                                       << "OEBPS"
                                       << "=OEBPSa.png";
    QTest::addRow("data url is just a path") << "data:image/png;base64,AAA"
                                             << ""
                                             << "=data:image/png;base64,AAA";
    QTest::addRow("http") << "http://e.org/a.png"
                          << "t/"
                          << "image://web/http://e.org/a.png";
    QTest::addRow("https") << "https://e.org/a.png?x=1"
                           << ""
                           << "image://web/https://e.org/a.png?x=1";
    QTest::addRow("own image url") << own << "t/" << own;
    QTest::addRow("image url of another book") << "image://epub/a.png?src=%2Fetc%2Fpasswd"
                                               << ""
                                               << "";
    QTest::addRow("image url of another provider") << "image://dir/a.png?src=%2Fb%2Fbook.epub"
                                                   << ""
                                                   << "";
    QTest::addRow("image url without a book") << "image://epub/a.png"
                                              << ""
                                              << "";
    QTest::addRow("image url without an entry") << "image://epub"
                                                << ""
                                                << "";
    QTest::addRow("image url of a similar path") << "image://epub/a.png?src=%2Fb%2Fbook.epub%2F.."
                                                 << ""
                                                 << "";
}

void TestImageUrl::resolve()
{
    QFETCH(QString, href);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    const QString book = QStringLiteral("/b/book.epub");
    if (expected.startsWith(QLatin1Char('=')))
        expected = QStringLiteral("image://epub/") + expected.mid(1) + ImageUrl::querySuffix(book);
    QCOMPARE(ImageUrl::resolve(QStringLiteral("epub"), href, book, base), expected);
}

void TestImageUrl::resolvedHrefKeepsEscapes()
{
    // The markup's own escape is decoded once: the entry has a real space.
    const QString url = ImageUrl::resolve(QStringLiteral("epub"),
        QStringLiteral("img/my%20cat.png"), QStringLiteral("/b/x.epub"), QStringLiteral("OEBPS/"));
    const ImageUrl::Parsed parsed
        = ImageUrl::parseProviderId(url.mid(QStringLiteral("image://epub/").size()));
    QCOMPARE(parsed.entry, QStringLiteral("OEBPS/img/my cat.png"));
    QCOMPARE(parsed.src, QStringLiteral("/b/x.epub"));

    // An empty book path: image URLs carry no src and are still this book's own.
    const QString bare = QStringLiteral("image://fb2/cover.jpg");
    QCOMPARE(ImageUrl::resolve(QStringLiteral("fb2"), bare, QString(), QString()), bare);
}

// Builds main without creating any application object; these checks run no event loop.
QTEST_APPLESS_MAIN(TestImageUrl)
#include "tst_imageurl.moc"
