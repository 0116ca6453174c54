// Families matched once: a row naming thousands of families the system
// lacks is prepared in fonts it shares, drawn as Qt would draw each of them,
// and the matches are forgotten when the fonts change.

#include "ChunkLayoutEngine.h"
#include "CostlyRows.h"
#include "FontFamilies.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QSet>
#include <QTest>

class tst_FontFamilies : public QObject
{
    Q_OBJECT

private slots:
    void matchedAsQtDrawsIt_data();
    void matchedAsQtDrawsIt();
    void rowOfMissingFamiliesSharesItsFont();
    void forgottenWhenTheFontsChange();
    void fontAddedByABookIsItsOwnMatch();
};

// A family the system lacks is matched through the system's font
// configuration, not through Qt: each answer is checked against Qt's own.
void tst_FontFamilies::matchedAsQtDrawsIt_data()
{
    QTest::addColumn<QString>("family");
    QTest::addRow("installed") << QFontInfo(QFont()).family();
    QTest::addRow("installed, in other case") << QFontInfo(QFont()).family().toUpper();
    QTest::addRow("installed, with a foundry") << QStringLiteral("Liberation Serif [unknown]");
    QTest::addRow("mapped, with a foundry") << QStringLiteral("Georgia [unknown]");
    QTest::addRow("unknown, with a foundry") << QStringLiteral("Absent Face [unknown]");
    QTest::addRow("a bracket alone") << QStringLiteral("Absent [Face");
    QTest::addRow("empty") << QString();
    QTest::addRow("blank") << QStringLiteral("   ");
    QTest::addRow("unknown to the system") << QStringLiteral("Absent Face 17");
    QTest::addRow("unknown, not Latin") << QStringLiteral("Шрифт 宋体 ✓");
    QTest::addRow("a list, as CSS writes it") << QStringLiteral("Absent Face, Georgia");
    QTest::addRow("quoted") << QStringLiteral("\"Georgia\"");
    QTest::addRow("a control character") << QStringLiteral("Absent\u0001Face");
    QTest::addRow("very long") << QString(4000, u'x');
    // Names the system's configuration maps to a family of its own.
    for (const char *alias : {"Georgia", "Helvetica", "Arial", "Times", "Times New Roman",
             "Courier New", "Palatino Linotype", "Verdana", "Book Antiqua", "Tahoma", "MS Mincho",
             "SimSun", "MS Gothic", "Batang", "serif", "sans-serif", "monospace", "cursive",
             "fantasy", "system-ui"})
        QTest::addRow("%s", alias) << QString::fromLatin1(alias);
}

void tst_FontFamilies::matchedAsQtDrawsIt()
{
    QFETCH(QString, family);
    QFont named;
    named.setFamily(family);
    const QString drawn = QFontInfo(named).family();
    QCOMPARE(FontFamilies::matched(family), drawn);
    QVERIFY(FontFamilies::isMatched(family));
    QCOMPARE(FontFamilies::matched(family), drawn);
    QFont matched;
    matched.setFamily(FontFamilies::matched(family));
    QCOMPARE(QFontInfo(matched).family(), drawn);
}

void tst_FontFamilies::rowOfMissingFamiliesSharesItsFont()
{
    const CostlyRows::Spec spec = CostlyRows::make(CostlyRows::Row::MissingFamilies, 600);
    const ContentChunk row = CostlyRows::toChunk(spec, [](const QString &) { return QString(); });
    const ChunkLayoutEngine::PreparedChunk prepared
        = ChunkLayoutEngine::prepareChunk(row, 16, nullptr);
    QSet<QString> families;
    for (const ChunkLayoutEngine::PreparedRun &run : prepared.blocks.at(0).paragraph.runs)
        families.insert(run.font.family());
    QCOMPARE(families.size(), 1);
    QFont unknown;
    unknown.setFamily(QStringLiteral("Absent Face 0"));
    QCOMPARE(*families.cbegin(), QFontInfo(unknown).family());
}

void tst_FontFamilies::forgottenWhenTheFontsChange()
{
    const QString family = QStringLiteral("Absent Face 99");
    FontFamilies::matched(family);
    QVERIFY(FontFamilies::isMatched(family));
    // What adding a book's font tells the application.
    emit qGuiApp->fontDatabaseChanged();
    QVERIFY(!FontFamilies::isMatched(family));
    FontFamilies::matched(family);
    QVERIFY(FontFamilies::isMatched(family));
}

// A book's own font is a family the system has from then on, matched as
// itself rather than through the system's fallbacks.
void tst_FontFamilies::fontAddedByABookIsItsOwnMatch()
{
    const QString family = QStringLiteral("Material Icons Outlined");
    QFont named;
    named.setFamily(family);
    if (QFontInfo(named).family() == family)
        QSKIP("the system has the icon font already");
    QVERIFY(FontFamilies::matched(family) != family);
    const int id = QFontDatabase::addApplicationFont(
        QStringLiteral(VELORAN_SOURCE_DIR "/src/assets/MaterialIconsOutlined-Regular.otf"));
    QVERIFY(id >= 0);
    QCOMPARE(FontFamilies::matched(family), family);
    QFontDatabase::removeApplicationFont(id);
    QCOMPARE(FontFamilies::matched(family), QFontInfo(named).family());
}

QTEST_MAIN(tst_FontFamilies)
#include "tst_fontfamilies.moc"
