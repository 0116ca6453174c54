/*
 * Tests the text-decoding helpers: finding an encoding from byte-order marks, declarations and
 * byte patterns, recognizing UTF-16 without a mark, decoding with a detected or a named encoding,
 * and checking UTF-8 strictly. Each test slot has a _data slot whose rows QTest runs one at a
 * time, fetched by column name. The helpers above the class build multi-megabyte inputs, so the
 * slice-by-slice decoding path, the stop callback and byte-order marks at slice borders all get
 * exercised. Corpus rows compare real legacy-encoded books with their UTF-8 twins. Rows that need
 * an encoder Qt lacks on the build are left out rather than failed.
 */
#include "EncodedBooks.h"
#include "TestSupport.h"
#include "TextEncoding.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTest>

namespace {

// Long enough to be decoded in several slices, wherever those end.
constexpr qsizetype kLongText = 5 * 1024 * 1024;

// `text` encoded and repeated past kLongText, after an "x" so that the
// characters of a multi-byte encoding lie across even cuts; and the text it
// stands for. Nothing when the encoding is unknown here.
std::pair<QByteArray, QString> longText(const QString &text, const char *encoding)
{
    // The encoder only produces the bytes; the decoder under test never sees it.
    QStringEncoder encoder(encoding);
    // An unknown encoding gives an empty pair, and every caller checks the data's emptiness to
    // skip its row.
    if (!encoder.isValid())
        return {};
    // The lead shifts every later unit by its own encoded size, so with two-byte characters a cut
    // at an even offset lands inside a character rather than between two.
    const QByteArray lead = encoder.encode(QStringLiteral("x"));
    const QByteArray unit = encoder.encode(text);
    // The unit is repeated until the text passes kLongText: a 13-byte unit gives 5242880 / 13 + 1
    // = 403299 repeats, and 5242888 bytes with a one-byte lead.
    const qsizetype times = kLongText / unit.size() + 1;
    return {lead + unit.repeated(times), QLatin1Char('x') + text.repeated(times)};
}

// Every kind of byte sequence, well-formed or not, at random: any cut falls
// inside one kind or another.
QByteArray utf8Medley()
{
    static const QByteArray kKinds[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\xE2\x82", "\xF0\x9F\x98", "\x80\x80\x80\x80\x80", "\xC0\x80", "\xED\xA0\x80", "\xFF"};
    // The fixed seed gives the same bytes on every run, so a failing slice border can be
    // reproduced.
    QRandomGenerator random(7);
    QByteArray data;
    // The loop stops at the first append that reaches kLongText, so the data ends on a whole kind.
    while (data.size() < kLongText)
        data += kKinds[random.bounded(int(std::size(kKinds)))];
    return data;
}

// The letters of the book's own script, in order: a legacy twin replaces
// the few symbols it cannot hold (bullets, guillemets, a stray Polish
// letter), never those.
QString scriptLetters(const QString &text)
{
    QString letters;
    for (const QChar c : text) {
        const bool cyrillic = c.unicode() >= 0x0400 && c.unicode() <= 0x04FF;
        const bool latin1 = c.unicode() >= 0xC0 && c.unicode() <= 0xFF;
        const bool japanese = c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF;
        // isLetter drops digits and punctuation, and the ranges drop the symbols a twin replaces,
        // so only letters both files share are compared.
        if (c.isLetter() && (cyrillic || latin1 || japanese))
            letters += c;
    }
    return letters;
}

QByteArray corpusBytes(const QString &relative)
{
    QFile file(TestSupport::corpusPath(relative));
    // A file that cannot be read gives an empty array, which the callers' emptiness or size checks
    // catch.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestTextEncoding : public QObject
{
    Q_OBJECT

private slots:
    void detectEncoding_data();
    void detectEncoding();
    void bomlessUtf16_data();
    void bomlessUtf16();
    void decode_data();
    void decode();
    void decodeWithEncoding_data();
    void decodeWithEncoding();
    void isValidUtf8_data();
    void isValidUtf8();
    void corpusTwins_data();
    void corpusTwins();
    void longTextInSlices_data();
    void longTextInSlices();
    void stopsMidway_data();
    void stopsMidway();
    void byteOrderMarkAtSliceBorder_data();
    void byteOrderMarkAtSliceBorder();
};

void TestTextEncoding::detectEncoding_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // The declaration is pure ASCII, so the bytes are also valid UTF-8; the row shows that the
    // declaration is chosen over the validity check.
    const QByteArray koi8Declared("<?xml version=\"1.0\" encoding='KOI8-R'?><p>plain</p>");
    QTest::addRow("empty") << QByteArray() << QString();
    QTest::addRow("utf-8 bom") << QByteArray("\xEF\xBB\xBFtext") << "UTF-8";
    QTest::addRow("utf-16le bom") << QByteArray("\xFF\xFEt\0", 4) << "UTF-16LE";
    QTest::addRow("utf-16be bom") << QByteArray("\xFE\xFF\0t", 4) << "UTF-16BE";
    QTest::addRow("xml declaration wins over valid utf-8") << koi8Declared << "KOI8-R";
    // The expected name keeps the case it was written in, so the name is returned as found, not
    // normalized.
    QTest::addRow("double-quoted, lower case")
        << QByteArray("<?xml encoding=\"koi8-r\"?>") << "koi8-r";
    QTest::addRow("html5 meta charset")
        << QByteArray("<html><meta http-equiv=x charset=windows-1251>") << "windows-1251";
    QTest::addRow("html4 content charset")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=cp866\">")
        << "cp866";
    // A blank declaration gives an empty name rather than falling through to the UTF-8 check.
    QTest::addRow("blank declaration") << QByteArray("<?xml encoding=\"   \"?>") << QString();
    // 1010 spaces plus the 17-byte declaration end at byte 1027, past 1024; the name is not taken,
    // and the content's own check gives UTF-8.
    QTest::addRow("declaration past the first kilobyte")
        << QByteArray(1010, ' ') + "encoding=\"koi8-r\""
        << "UTF-8";
    QTest::addRow("pure ascii") << QByteArray("just ascii text\n") << "UTF-8";
    QTest::addRow("utf-8") << QByteArray("caf\xC3\xA9") << "UTF-8";
    const QString russian = QString::fromUtf8("Привет, мир\n");
    // The string's UTF-16 code units are copied as raw bytes, two per character.
    const QByteArray le(reinterpret_cast<const char *>(russian.utf16()), russian.size() * 2);
    QByteArray be = le;
    // Swapping each byte pair turns the units into big-endian order.
    for (qsizetype i = 0; i + 1 < be.size(); i += 2)
        std::swap(be[i], be[i + 1]);
    QTest::addRow("utf-16le without bom") << le << "UTF-16LE";
    QTest::addRow("utf-16be without bom") << be << "UTF-16BE";
    QTest::addRow("detector names a legacy encoding")
        << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0?") << "WINDOWS-1251";
}

void TestTextEncoding::detectEncoding()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(TextEncoding::detectEncoding(data), expected);
}

// Text in UTF-16 without a byte-order mark, told from binary data and from
// single-byte text.
void TestTextEncoding::bomlessUtf16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // Zero bytes sit only at odd offsets for little-endian and only at even offsets for
    // big-endian.
    QTest::addRow("latin, little-endian") << QByteArray("o\0k\0 \0", 6) << "UTF-16LE";
    QTest::addRow("latin, big-endian") << QByteArray("\0o\0k\0 ", 6) << "UTF-16BE";
    QTest::addRow("no zero byte") << QByteArray("plain text") << QString();
    // Zero bytes at both even and odd offsets fit neither byte order.
    QTest::addRow("zero bytes on both sides") << QByteArray("a\0\0b\0c", 6) << QString();
    // A single zero byte in 206 bytes is too little to call the data UTF-16.
    QTest::addRow("one zero byte in binary")
        << QByteArray("ab\0cd", 5) + QByteArray(201, 'x') << QString();
    // Five bytes cannot be whole two-byte units.
    QTest::addRow("odd size") << QByteArray("o\0k\0!", 5) << QString();
    QTest::addRow("lone high surrogate") << QByteArray("a\0\x01\xD8"
                                                       "b\0",
        6) << QString();
    QTest::addRow("lone low surrogate") << QByteArray("a\0\x01\xDC", 4) << QString();
    QTest::addRow("surrogate pair") << QByteArray("\x3D\xD8\x01\xDE \0", 6) << "UTF-16LE";
    // The zero pattern fits, but control-code units are still refused.
    QTest::addRow("control units") << QByteArray("\x01\0\x02\0", 4) << QString();
}

void TestTextEncoding::bomlessUtf16()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QCOMPARE(TextEncoding::bomlessUtf16(data), expected);
}

void TestTextEncoding::decode_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("expected");

    QTest::addRow("empty") << QByteArray() << QString() << QString();
    // The mark selects UTF-8; the ill-formed byte becomes one U+FFFD and the text after it is
    // kept.
    QTest::addRow("utf-8 bom with ill-formed bytes") << QByteArray("\xEF\xBB\xBF"
                                                                   "a\xFF"
                                                                   "b")
                                                     << QString() << QString::fromUtf8("a\uFFFDb");
    // Seven bytes: the mark, two units, and one stray byte that is dropped.
    QTest::addRow("utf-16le bom, odd byte dropped")
        << QByteArray("\xFF\xFEh\0i\0!", 7) << QString() << "hi";
    QTest::addRow("utf-16be bom") << QByteArray("\xFE\xFF\0h\0i", 6) << QString() << "hi";
    QTest::addRow("bom beats the declared name")
        << QByteArray("\xEF\xBB\xBF\xC3\xA9") << "koi8-r" << QString::fromUtf8("é");
    QTest::addRow("declared koi8-r")
        << QByteArray("\xF0\xD2\xC9\xD7\xC5\xD4") << "koi8-r" << QString::fromUtf8("Привет");
    QTest::addRow("declared in the text")
        << QByteArray("<?xml encoding='koi8-r'?>\xF0\xD2\xC9\xD7\xC5\xD4") << QString()
        << QString::fromUtf8("<?xml encoding='koi8-r'?>Привет");
    // decode falls back to UTF-8 for an unknown name, whereas decodeWithEncoding's "unknown name"
    // row below expects an empty result.
    QTest::addRow("unknown name falls back to utf-8")
        << QByteArray("caf\xC3\xA9") << "no-such-charset" << QString::fromUtf8("café");
    QTest::addRow("cp866 through the scoring")
        << QByteArray("\x8F\xE0\xA8\xA2\xA5\xE2 \x8F\xE0\xA8\xA2\xA5\xE2") << "cp866"
        << QString::fromUtf8("Привет Привет");
}

void TestTextEncoding::decode()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, declared);
    QFETCH(QString, expected);
    QCOMPARE(TextEncoding::decode(data, declared), expected);
}

void TestTextEncoding::decodeWithEncoding_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("expected");

    // An empty result comes back for empty data, for a blank name and for an unknown name alike.
    QTest::addRow("empty data") << QByteArray() << "utf-8" << QString();
    QTest::addRow("blank name") << QByteArray("x") << "  " << QString();
    QTest::addRow("unknown name") << QByteArray("x") << "no-such-charset" << QString();
    // The unhyphenated spelling is accepted as UTF-8.
    QTest::addRow("utf8 spelling, ill-formed byte")
        << QByteArray("a\x80") << "UTF8" << QString::fromUtf8("a\uFFFD");
    QTest::addRow("utf-16le without bom, odd byte dropped")
        << QByteArray("o\0k\0!", 5) << "utf-16le"
        << "ok";
    QTest::addRow("utf-16be") << QByteArray("\0o\0k", 4) << "UTF-16BE"
                              << "ok";
    QTest::addRow("windows-1251") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2") << "windows-1251"
                                  << QString::fromUtf8("Привет");
    // Spaces around the name are trimmed before it is looked up.
    QTest::addRow("name padded with spaces")
        << QByteArray("\xCF\xF0\xE8") << " windows-1251 " << QString::fromUtf8("При");
    // Qt does not know these names, so iconv decodes them; a byte it cannot
    // map becomes U+FFFD and the text after it is kept.
    QTest::addRow("iconv: invalid byte in the middle") << QByteArray(
        "\x93\xFA\xFF\x96\x7B") << "SHIFT_JISX0213" << QString::fromUtf8("日\uFFFD本");
    QTest::addRow("iconv: sequence cut off at the end") << QByteArray(
        "\x93\xFA\x96\x7B\x81") << "SHIFT_JISX0213" << QString::fromUtf8("日本\uFFFD");
    QTest::addRow("iconv: clean input")
        << QByteArray("\xA4\xA2") << "EUC-JISX0213" << QString::fromUtf8("あ");
}

void TestTextEncoding::decodeWithEncoding()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, encoding);
    QFETCH(QString, expected);
    QCOMPARE(TextEncoding::decodeWithEncoding(data, encoding), expected);
}

void TestTextEncoding::isValidUtf8_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");

    // Empty input counts as valid.
    QTest::addRow("empty") << QByteArray() << true;
    QTest::addRow("ascii") << QByteArray("abc") << true;
    // Each well-formed row sits at the edge of the range its lead byte allows, with a neighbouring
    // row just outside it, so an off-by-one in any range check flips a row.
    QTest::addRow("two bytes") << QByteArray("\xC2\x80") << true;
    QTest::addRow("overlong two bytes") << QByteArray("\xC1\xBF") << false;
    QTest::addRow("three bytes, E0 low edge") << QByteArray("\xE0\xA0\x80") << true;
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x9F\xBF") << false;
    QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::addRow("last before surrogates") << QByteArray("\xED\x9F\xBF") << true;
    QTest::addRow("four bytes, F0 low edge") << QByteArray("\xF0\x90\x80\x80") << true;
    QTest::addRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
    QTest::addRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::addRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::addRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
    QTest::addRow("lone continuation") << QByteArray("a\x80") << false;
    QTest::addRow("cut off at the end") << QByteArray("a\xE2\x82") << false;
    QTest::addRow("bad continuation") << QByteArray("\xE2\x28\xA1") << false;
}

void TestTextEncoding::isValidUtf8()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QCOMPARE(TextEncoding::isValidUtf8(data), valid);
}

void TestTextEncoding::corpusTwins_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("twin");

    // One row per corpus twin, tagged with its encoding name.
    for (const EncodedBooks::Twin &twin : EncodedBooks::corpusTwins())
        QTest::addRow("%s", twin.encoding) << twin.file << twin.utf8Twin;
}

// Real books in legacy encodings decode to the same text as their UTF-8 twin.
void TestTextEncoding::corpusTwins()
{
    QFETCH(QString, file);
    QFETCH(QString, twin);
    VELORAN_REQUIRE_CORPUS();
    const QByteArray data = corpusBytes(file);
    // Guards against a missing file that would otherwise decode to nothing.
    QVERIFY(!data.isEmpty());
    const QString expected = scriptLetters(QString::fromUtf8(corpusBytes(twin)));
    // A twin with few script letters would make the comparison prove little.
    QVERIFY(expected.size() > 500);
    // No declared name is given, so the encoding comes from detection.
    QCOMPARE(scriptLetters(TextEncoding::decode(data, QString())), expected);
}

void TestTextEncoding::longTextInSlices_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("expected");

    // The reference is Qt's whole-buffer UTF-8 decoding, so the sliced decode must produce the
    // same replacement characters at the same places.
    const QByteArray medley = utf8Medley();
    QTest::addRow("utf-8, every kind of sequence")
        << medley << "utf-8" << QString::fromUtf8(medley);
    const auto rows = {
        std::tuple {"utf-8", "UTF-8", "utf-8"},
        std::tuple {"utf-16be", "UTF-16BE", "utf-16be"},
        std::tuple {"Qt decoder, two-byte characters", "Shift_JIS", "Shift_JIS"},
        std::tuple {"iconv, two-byte characters", "Shift_JIS", "SHIFT_JISX0213"},
    };
    // The encoder name only builds the bytes; the decode name can differ, as in the iconv row,
    // which encodes with Shift_JIS and decodes with SHIFT_JISX0213.
    for (const auto &[tag, encoder, name] : rows) {
        const auto [data, text] = longText(QString::fromUtf8("日本語のテキスト、"), encoder);
        // Rows whose encoder is unavailable are skipped.
        if (!data.isEmpty())
            QTest::addRow("%s", tag) << data << QString::fromLatin1(name) << text;
    }
    const auto [cyrillic, text] = longText(QString::fromUtf8("Привет, мир. "), "windows-1251");
    if (!cyrillic.isEmpty())
        QTest::addRow("Qt decoder, one byte a character") << cyrillic << "windows-1251" << text;
    // A byte iconv cannot map in every megabyte: it becomes U+FFFD, and the
    // characters around it stay whole.
    const auto [japanese, kana] = longText(QString::fromUtf8("日本語の"), "Shift_JIS");
    if (!japanese.isEmpty()) {
        QByteArray damaged = japanese;
        QString expected = kana;
        int inserted = 0;
        // The unit "日本語の" is 8 bytes, so the data is 1 + 8 × 655361 = 5242889 bytes and the loop
        // runs for 1, 2, 3, 4 and 5 MiB. At 1 MiB, character = 524286, the byte goes in at 1048573
        // and U+FFFD goes in at text index 524287.
        for (qsizetype mib = 1024 * 1024; mib < japanese.size(); mib += 1024 * 1024) {
            // Before a two-byte character just short of the megabyte.
            const qsizetype character = (mib - 4) / 2;
            // The leading 1 skips the "x". Adding `inserted` counts the bytes already inserted, so
            // each insertion still lands before a character.
            damaged.insert(1 + 2 * character + inserted, '\xFF');
            // The text shifts by one character for each earlier insertion, as the bytes do.
            expected.insert(1 + character + inserted, QChar::ReplacementCharacter);
            ++inserted;
        }
        QTest::addRow("iconv, unmapped bytes") << damaged << "SHIFT_JISX0213" << expected;
    }
}

// A long text decodes to the same text however it is cut into slices, and
// holds no room beyond it: a book keeps its text while open.
void TestTextEncoding::longTextInSlices()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, encoding);
    QFETCH(QString, expected);
    const QString text = TextEncoding::decodeWithEncoding(data, encoding);
    // The sizes are compared first and equality is checked with QVERIFY, so a mismatch never
    // prints two multi-megabyte strings.
    QCOMPARE(text.size(), expected.size());
    QVERIFY(text == expected);
    // Capacity equal to size means the decoded string holds no spare allocation.
    QCOMPARE(text.capacity(), text.size());
}

void TestTextEncoding::stopsMidway_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("declared");

    QTest::addRow("utf-8, detected")
        << longText(QString::fromUtf8("Grüße, "), "UTF-8").first << QString();
    QTest::addRow("utf-16 by its mark")
        << "\xFF\xFE" + longText(QStringLiteral("text "), "UTF-16LE").first << QString();
    const QByteArray cyrillic = longText(QString::fromUtf8("Привет, мир. "), "windows-1251").first;
    if (!cyrillic.isEmpty())
        QTest::addRow("windows-1251, detected") << cyrillic << QString();
    const QByteArray japanese = longText(QString::fromUtf8("日本語の"), "Shift_JIS").first;
    if (!japanese.isEmpty())
        QTest::addRow("iconv") << japanese << "SHIFT_JISX0213";
}

// Decoding a long text asks whether to go on between slices; told to stop
// half way, it ends there with nothing.
void TestTextEncoding::stopsMidway()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, declared);

    int asked = 0;
    // In the counting pass the callback always says go on; it only counts how many times it is
    // asked.
    const QString whole = TextEncoding::decode(data, declared, [&asked] {
        ++asked;
        return false;
    });
    // Makes sure the counting pass decoded real text before its count is trusted.
    QVERIFY(whole.size() > kLongText / 4);
    const int stopAt = asked / 2;
    // stopAt of at least 2 needs at least four asks, so the stop falls between slices rather than
    // at the first one.
    QVERIFY2(stopAt >= 2, qPrintable(QString::number(asked)));

    int askedAgain = 0;
    const QString stopped
        = TextEncoding::decode(data, declared, [&] { return ++askedAgain >= stopAt; });
    QVERIFY(stopped.isEmpty());
    // Fewer asks than in the counting pass show the decode ended early instead of running to the
    // end.
    QVERIFY2(askedAgain < asked, qPrintable(QStringLiteral("%1 of %2").arg(askedAgain).arg(asked)));
}

void TestTextEncoding::byteOrderMarkAtSliceBorder_data()
{
    QTest::addColumn<QList<qsizetype>>("offsets"); // of the marks, in bytes
    QTest::addColumn<bool>("detected");

    // Slices are a megabyte long, and end before a character, so a mark at
    // or near a megabyte may start one.
    constexpr qsizetype kMib = 1024 * 1024;
    // This makes eleven offsets around each of 1 and 2 MiB, 22 rows in all.
    for (const qsizetype border : {kMib, 2 * kMib}) {
        for (qsizetype d = -5; d <= 5; ++d) {
            QTest::addRow("%lld MiB %+lld", border / kMib, d)
                << QList<qsizetype> {border + d} << false;
        }
    }
    QTest::addRow("two marks at the border") << QList<qsizetype> {kMib, kMib + 3} << false;
    QTest::addRow("marks at every border") << QList<qsizetype> {kMib, 2 * kMib, 3 * kMib} << false;
    // Same marks as "two marks at the border", but reached through detection instead of a named
    // encoding.
    QTest::addRow("detected as UTF-8") << QList<qsizetype> {kMib, kMib + 3} << true;
}

// U+FEFF inside the text is a character (a zero-width no-break space) and is
// kept wherever the slices end: the text is that of one whole decode.
void TestTextEncoding::byteOrderMarkAtSliceBorder()
{
    QFETCH(QList<qsizetype>, offsets);
    QFETCH(bool, detected);

    // ASCII around the marks, each mark starting at its byte offset.
    constexpr qsizetype kSize = 4 * 1024 * 1024;
    QByteArray data;
    QString expected;
    // Offsets must be ascending and at least 3 apart. For {kMib, kMib + 3}, 1048576 'a's and a
    // mark bring data to kMib + 3, so the second mark follows with no 'a' between.
    for (const qsizetype offset : std::as_const(offsets)) {
        expected += QString(offset - data.size(), QLatin1Char('a')) + QChar(0xFEFF);
        data += QByteArray(offset - data.size(), 'a') + "\xEF\xBB\xBF";
    }
    expected += QString(kSize - data.size(), QLatin1Char('a'));
    data += QByteArray(kSize - data.size(), 'a');
    // The marks are not at the start, so detection still sees valid UTF-8 and no leading mark.
    const QString text = detected ? TextEncoding::decode(data, QString())
                                  : TextEncoding::decodeWithEncoding(data, QStringLiteral("utf-8"));
    QCOMPARE(text.size(), expected.size());
    QVERIFY(text == expected);
}

QTEST_APPLESS_MAIN(TestTextEncoding)
#include "tst_textencoding.moc"
