// Families matched once: a row naming thousands of families the system
// lacks is prepared in fonts it shares, drawn as Qt would draw each of them,
// and the matches are forgotten when the fonts change.

#include "ChunkLayoutEngine.h"
#include "CostlyRows.h"
#include "FontFamilies.h"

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
};

void tst_FontFamilies::matchedAsQtDrawsIt_data()
{
    QTest::addColumn<QString>("family");
    QTest::addRow("installed") << QFontInfo(QFont()).family();
    QTest::addRow("missing, with a substitute the system names") << QStringLiteral("Georgia");
    QTest::addRow("missing, unknown to the system") << QStringLiteral("Absent Face 17");
    QTest::addRow("empty") << QString();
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

QTEST_MAIN(tst_FontFamilies)
#include "tst_fontfamilies.moc"
