/*
 * Tests NaturalSort::lessThan and NaturalSort::sort. Digit runs compare by length and then value,
 * so leading zeros and over-long numbers matter. Letters compare ignoring case, with upper case
 * winning a final tie, and digits from other scripts rank beside ASCII digits. Single pairs are
 * checked in both directions and whole lists are sorted. Random names then confirm the comparison
 * is a strict weak ordering that std::sort can use.
 */
#include "NaturalSort.h"

#include <QRandomGenerator>
#include <QTest>

class TestNaturalSort : public QObject
{
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void sortsWholeLists_data();
    void sortsWholeLists();
    void strictWeakOrderOverRandomNames();
};

void TestNaturalSort::order_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    // The numbers 2 < 10 decide before the case of P and p is looked at.
    QTest::addRow("number beats case") << "page2.jpg"
                                       << "Page10.jpg";
    // Both runs have the value 7, and the run with fewer leading zeros comes first.
    QTest::addRow("fewer leading zeros first") << "img7.png"
                                               << "img007.png";
    QTest::addRow("zero runs") << "0"
                               << "00";
    QTest::addRow("prefix first") << "a.png"
                                  << "a1.png";
    QTest::addRow("upper before lower when equal") << "A.jpg"
                                                   << "a.jpg";
    QTest::addRow("case ignored before tie") << "a.jpg"
                                             << "B.jpg";
    // These runs exceed 64 bits, so they must be ordered by digit count (20 against 21) and not by
    // a parsed value.
    QTest::addRow("long numbers by length") << "p99999999999999999999"
                                            << "p100000000000000000000";
    QTest::addRow("same folder") << "ch1/p2.jpg"
                                 << "ch1/p10.jpg";
    QTest::addRow("next folder") << "ch1/p10.jpg"
                                 << "ch2/p1.jpg";
    QTest::addRow("empty first") << ""
                                 << "a";
    // At the second character, the digit '1' ranks below '_'.
    QTest::addRow("digit below letter") << "a1"
                                        << "a_1";
    QTest::addRow("digit above dot") << "a.png"
                                     << "a0.png";
    // Two one-digit runs of the same length fall back to comparing code units, so the ASCII digit
    // comes first.
    QTest::addRow("runs of the same length by code unit") << u"1"_qs << u"\u0661"_qs;
    // A non-ASCII digit ranks with the ASCII digits against other characters.
    QTest::addRow("arabic digit below letter") << u"\u0665"_qs << u"z"_qs;
    QTest::addRow("arabic digit run shorter") << u"\u0665"_qs << u"55"_qs;
    QTest::addRow("fullwidth digit above dot") << u"."_qs << u"\uff19"_qs;
    QTest::addRow("fullwidth run shorter") << u"x\uff19"_qs << u"x10"_qs;
}

void TestNaturalSort::order()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Checking both directions catches a comparison that calls each of a pair smaller than the
    // other.
    QVERIFY(NaturalSort::lessThan(before, after));
    QVERIFY(!NaturalSort::lessThan(after, before));
}

void TestNaturalSort::sortsWholeLists_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");

    // "P1" comes before "p1" on the case tie, "p01" after both for its leading zero, and "p9"
    // before "p10" by number.
    QTest::addRow("pages") << QStringList {"p10.jpg", "p9.jpg", "P1.jpg", "p01.jpg", "p1.jpg"}
                           << QStringList {"P1.jpg", "p1.jpg", "p01.jpg", "p9.jpg", "p10.jpg"};
    QTest::addRow("folders") << QStringList {"ch2/p1.jpg", "ch10/p1.jpg", "ch1/p10.jpg",
        "ch1/p2.jpg"} << QStringList {"ch1/p2.jpg", "ch1/p10.jpg", "ch2/p1.jpg", "ch10/p1.jpg"};
    // Once a cycle: z < ٥ by code unit, ٥ < 55 by length, 55 < z by code unit.
    QTest::addRow("mixed scripts") << QStringList {u"z"_qs, u"\u0665"_qs, u"55"_qs, u"!"_qs}
                                   << QStringList {u"!"_qs, u"\u0665"_qs, u"55"_qs, u"z"_qs};
}

void TestNaturalSort::sortsWholeLists()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    // The list is sorted in place.
    NaturalSort::sort(names);
    QCOMPARE(names, expected);
}

// std::sort needs a strict weak ordering: check its four laws over names
// made of the characters that stress the rules.
void TestNaturalSort::strictWeakOrderOverRandomNames()
{
    const QList<QString> alphabet {
        u"0"_qs,
        u"1"_qs,
        u"5"_qs,
        u"9"_qs,
        u"a"_qs,
        u"A"_qs,
        u"z"_qs,
        u"Z"_qs,
        u"_"_qs,
        u"."_qs,
        u"/"_qs,
        u" "_qs,
        u"~"_qs,
        u"\u00e9"_qs,
        u"\u00c9"_qs,
        u"\u0130"_qs,
        u"\u0660"_qs,
        u"\u0665"_qs,
        u"\u06f5"_qs,
        u"\u0966"_qs,
        u"\uff10"_qs,
        u"\uff19"_qs,
        u"\uff21"_qs,
        u"\U0001D7CE"_qs,
        u"\u212a"_qs,
    };
    // A fixed seed makes every run test the same names, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    // The empty name is always included.
    QStringList names {QString()};
    while (names.size() < 220) {
        QString name;
        // Names have 0 to 6 alphabet entries. Entries beyond U+FFFF add two code units each.
        const int length = random.bounded(7);
        for (int i = 0; i < length; ++i)
            name += alphabet.at(random.bounded(int(alphabet.size())));
        names.append(name);
    }
    const qsizetype n = names.size();
    // All n×n results are computed once (220 names give 48 400 calls), so the law checks below are
    // only table lookups. Random names may repeat.
    QList<QList<bool>> less(n, QList<bool>(n));
    for (qsizetype i = 0; i < n; ++i) {
        for (qsizetype j = 0; j < n; ++j)
            less[i][j] = NaturalSort::lessThan(names.at(i), names.at(j));
    }
    auto incomparable = [&](qsizetype i, qsizetype j) { return !less[i][j] && !less[j][i]; };
    for (qsizetype i = 0; i < n; ++i) {
        // Irreflexivity: no name is less than itself.
        QVERIFY2(!less[i][i], qPrintable(names.at(i)));
        for (qsizetype j = 0; j < n; ++j) {
            QVERIFY2(!(less[i][j] && less[j][i]), qPrintable(names.at(i) + " | " + names.at(j)));
            // Different names are never equivalent, so the order is total.
            if (incomparable(i, j))
                QCOMPARE(names.at(i), names.at(j));
            // The innermost loop makes about 10.6 million checks for 220 names, so it only calls
            // QFAIL when a law breaks.
            for (qsizetype k = 0; k < n; ++k) {
                if (less[i][j] && less[j][k] && !less[i][k])
                    QFAIL(qPrintable("not transitive: " + names.at(i) + " | " + names.at(j) + " | "
                        + names.at(k)));
                // Equivalence must be transitive too. Because only equal names are equivalent
                // here, this follows from the check above.
                if (incomparable(i, j) && incomparable(j, k) && !incomparable(i, k))
                    QFAIL("incomparability not transitive");
            }
        }
    }
}

// No application object is created, since the tests need no event loop.
QTEST_APPLESS_MAIN(TestNaturalSort)
#include "tst_naturalsort.moc"
