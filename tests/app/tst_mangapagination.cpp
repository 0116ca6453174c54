/*
 * Tests MangaPagination with Qt Test by building spreads from page sizes with rebuild(sizes,
 * landscape, shift) and reading them back through count() and at(). A pair whose second member is
 * -1 is a single-page spread, and {-1, -1} is what at() returns for an index with no spread.
 * Data-driven slots cover the pairing rules, isWide's classification, out-of-range queries,
 * mapping a page to its spread, and the page kept in view when shift toggles. Most cases share the
 * fixed six-page unshifted layout from sixUnshifted, and a QTest::toString specialization makes
 * failing pair comparisons print as {a, b}.
 */
#include "MangaPagination.h"

#include <QTest>

namespace {

using Pairs = QList<MangaPagination::Pair>;

// kPortrait is taller than wide and kWide wider than tall, so isWide is false for the first and
// true for the second, as the isWide rows confirm.
const QSize kPortrait(800, 1200);
const QSize kWide(1600, 1000);

QList<QSize> portraitPages(int count)
{
    return QList<QSize>(count, kPortrait);
}

// Takes the list by value, so the caller's list is left as it was; index must lie inside the list.
QList<QSize> withPage(QList<QSize> sizes, int index, const QSize &size)
{
    sizes[index] = size;
    return sizes;
}

// Reads every spread from 0 up to count(), so a single comparison checks both the number of
// spreads and each pair.
Pairs pairsOf(const MangaPagination &pagination)
{
    Pairs pairs;
    for (int i = 0; i < pagination.count(); ++i)
        pairs.append(pagination.at(i));
    return pairs;
}

// {0}, {1, 2}, {3, 4}, {5}: six portrait pages in landscape, unshifted.
MangaPagination sixUnshifted()
{
    MangaPagination pagination;
    pagination.rebuild(portraitPages(6), true, false);
    return pagination;
}

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
// QCOMPARE calls this to print pairs when they differ; the string comes from qstrdup because QTest
// frees it with delete[].
template <> char *toString(const MangaPagination::Pair &pair)
{
    return qstrdup(QByteArray(
        "{" + QByteArray::number(pair.first) + ", " + QByteArray::number(pair.second) + "}"));
}
} // namespace QTest
QT_END_NAMESPACE

class tst_MangaPagination : public QObject
{
    Q_OBJECT

private slots:
    void rebuild_data();
    void rebuild();
    void rebuildReplacesOldSpreads();
    void isWide_data();
    void isWide();
    void queries();
    void pairIndexForChunk_data();
    void pairIndexForChunk();
    void anchorForShiftToggle_data();
    void anchorForShiftToggle();
};

// Each row gives page sizes, the landscape flag, the shift flag and the spreads expected. For six
// portrait pages unshifted, the cover stands alone, then 1-2 and 3-4 pair and 5 is left over;
// shift adds a lone page 1, so 2-3 and 4-5 pair.
void tst_MangaPagination::rebuild_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<Pairs>("expected");

    // Outside landscape every page is its own spread, whatever the shift flag or page width.
    QTest::addRow("portrait: one page each")
        << portraitPages(5) << false << true << Pairs {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}};
    QTest::addRow("portrait ignores wide pages") << withPage(portraitPages(3), 1, kWide) << false
                                                 << false << Pairs {{0, -1}, {1, -1}, {2, -1}};
    QTest::addRow("landscape, no shift")
        << portraitPages(6) << true << false << Pairs {{0, -1}, {1, 2}, {3, 4}, {5, -1}};
    QTest::addRow("landscape, shift")
        << portraitPages(6) << true << true << Pairs {{0, -1}, {1, -1}, {2, 3}, {4, 5}};
    QTest::addRow("wide page 3 stands alone") << withPage(portraitPages(6), 3, kWide) << true
                                              << false << Pairs {{0, -1}, {1, 2}, {3, -1}, {4, 5}};
    // Page 1 cannot pair with the wide page 2, so it stands alone; page 2 follows alone and
    // pairing resumes with 3-4, leaving 5 single.
    QTest::addRow("wide page 2 splits the pair before it") << withPage(portraitPages(6), 2,
        kWide) << true << false << Pairs {{0, -1}, {1, -1}, {2, -1}, {3, 4}, {5, -1}};
    QTest::addRow("wide cover") << withPage(portraitPages(3), 0, kWide) << true << false
                                << Pairs {{0, -1}, {1, 2}};
    // With one or two pages every page is single, with or without shift.
    QTest::addRow("one page, shift") << portraitPages(1) << true << true << Pairs {{0, -1}};
    QTest::addRow("one page, no shift") << portraitPages(1) << true << false << Pairs {{0, -1}};
    QTest::addRow("two pages, shift")
        << portraitPages(2) << true << true << Pairs {{0, -1}, {1, -1}};
    QTest::addRow("two pages, no shift")
        << portraitPages(2) << true << false << Pairs {{0, -1}, {1, -1}};
    // A square page and an unread (-1, -1) size are not wide, so pages 1 and 2 still pair.
    QTest::addRow("square and unread sizes pair as portrait") << QList<QSize> {kPortrait,
        QSize(1000, 1000), QSize(-1, -1)} << true << false << Pairs {{0, -1}, {1, 2}};
    QTest::addRow("no pages") << QList<QSize>() << true << true << Pairs();
}

void tst_MangaPagination::rebuild()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(bool, landscape);
    QFETCH(bool, shift);
    QFETCH(Pairs, expected);

    MangaPagination pagination;
    pagination.rebuild(sizes, landscape, shift);
    QCOMPARE(pairsOf(pagination), expected);
}

// A second rebuild replaces the four earlier spreads instead of adding to them, and after clear()
// an index that was valid before gives {-1, -1}.
void tst_MangaPagination::rebuildReplacesOldSpreads()
{
    MangaPagination pagination = sixUnshifted();
    pagination.rebuild(portraitPages(2), false, false);
    QCOMPARE(pairsOf(pagination), (Pairs {{0, -1}, {1, -1}}));
    pagination.clear();
    QCOMPARE(pagination.count(), 0);
    QCOMPARE(pagination.at(0), (MangaPagination::Pair {-1, -1}));
}

// A size counts as wide when it is strictly wider than tall; square does not, a negative height
// never does, and zero height with positive width does.
void tst_MangaPagination::isWide_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("wide");

    QTest::addRow("landscape") << QSize(1600, 1000) << true;
    QTest::addRow("portrait") << QSize(1000, 1600) << false;
    QTest::addRow("square") << QSize(1000, 1000) << false;
    QTest::addRow("unread") << QSize(-1, -1) << false;
    QTest::addRow("height unread") << QSize(1600, -1) << false;
    QTest::addRow("zero height") << QSize(10, 0) << true;
}

void tst_MangaPagination::isWide()
{
    QFETCH(QSize, size);
    QFETCH(bool, wide);
    QCOMPARE(MangaPagination::isWide(size), wide);
}

// The six-page layout gives four spreads; indices below 0 and at count() or beyond both give {-1,
// -1}.
void tst_MangaPagination::queries()
{
    const MangaPagination pagination = sixUnshifted();
    QCOMPARE(pagination.count(), 4);
    QCOMPARE(pagination.at(1), (MangaPagination::Pair {1, 2}));
    QCOMPARE(pagination.at(-1), (MangaPagination::Pair {-1, -1}));
    QCOMPARE(pagination.at(4), (MangaPagination::Pair {-1, -1}));
}

// Maps a page to its spread in the layout {0}, {1, 2}, {3, 4}, {5}: pages 3 and 4 both give spread
// 2, and pages outside 0 to 5 give 0.
void tst_MangaPagination::pairIndexForChunk_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("pair");

    QTest::addRow("cover") << 0 << 0;
    QTest::addRow("first of a pair") << 3 << 2;
    QTest::addRow("second of a pair") << 4 << 2;
    QTest::addRow("last single") << 5 << 3;
    QTest::addRow("beyond the pages") << 9 << 0;
    QTest::addRow("negative") << -1 << 0;
}

void tst_MangaPagination::pairIndexForChunk()
{
    QFETCH(int, page);
    QFETCH(int, pair);
    QCOMPARE(sixUnshifted().pairIndexForChunk(page), pair);
    // With no spreads at all, every page maps to spread 0.
    QCOMPARE(MangaPagination().pairIndexForChunk(page), 0);
}

// Given the spread in view and the new shift value, gives the page to keep in view. Spread 2 is
// {3, 4}: turning shift on keeps page 4, turning it off keeps page 3; the single spread 3 keeps
// page 5, and an index outside the four spreads gives page 0.
void tst_MangaPagination::anchorForShiftToggle_data()
{
    QTest::addColumn<int>("pair");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<int>("anchor");

    QTest::addRow("on: second page") << 2 << true << 4;
    QTest::addRow("off: first page") << 2 << false << 3;
    QTest::addRow("on, single spread: its page") << 3 << true << 5;
    QTest::addRow("beyond the spreads") << 7 << true << 0;
    QTest::addRow("negative") << -1 << false << 0;
}

void tst_MangaPagination::anchorForShiftToggle()
{
    QFETCH(int, pair);
    QFETCH(bool, shift);
    QFETCH(int, anchor);
    QCOMPARE(sixUnshifted().anchorChunkForShiftToggle(pair, shift), anchor);
}

// No application object is created, as the tests use only value types.
QTEST_APPLESS_MAIN(tst_MangaPagination)
#include "tst_mangapagination.moc"
