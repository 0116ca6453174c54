/*
 * Tests the KnuthPlass line breaker, mostly by comparing two ways of reaching the same answer.
 * breakLines on random paragraphs must choose the same breaks as BruteForce, an exhaustive search
 * that scores lines with the same demerits and tie rule. A LineMeasure with divisible boxes must
 * break exactly as the same pieces written out by hand. A plain item list walked item by item must
 * break exactly as its LineMeasure does. The helpers box, glue, penalty and finished build the
 * item lists, and table tests pin down edge cases, hyphen flags, finishing, ignored divisible
 * entries, ItemList storage and long paragraphs.
 */
#include "KnuthPlass.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using KnuthPlass::Item;
using KnuthPlass::Line;

namespace {

// The costs chunk layout breaks with.
const KnuthPlass::Params kParams {};

// box() sets no type, so the Box the tests expect from it is Item's default; an index of -1 marks
// a box tied to no word, since wordBoxes counts only boxes with index >= 0.
Item box(double width, int index = -1)
{
    Item it;
    it.width = width;
    it.index = index;
    return it;
}

Item glue(double width, double stretch, double shrink)
{
    Item it;
    it.type = Item::Glue;
    it.width = width;
    it.stretch = stretch;
    it.shrink = shrink;
    return it;
}

// A penalty of 10000 or more is never a legal break and one of -10000 or less forces a break (see
// legal and nextStart); a flagged penalty with nonzero width marks a hyphen.
Item penalty(double value, double width = 0.0, bool flagged = false)
{
    Item it;
    it.type = Item::Penalty;
    it.penalty = value;
    it.width = width;
    it.flagged = flagged;
    return it;
}

// Takes the list by value and returns it finished, so brace lists can be passed inline; the tail
// finishParagraph appends is pinned down in finishLineItems.
QList<Item> finished(QList<Item> items)
{
    KnuthPlass::finishParagraph(items);
    return items;
}

// Exhaustive search over every sequence of feasible lines, scored as the
// breaker scores them, for comparison with its dynamic programme.
class BruteForce
{
public:
    // One chosen break: the index of the item broken at, and the fitness class 0 to 3 of the line
    // that ends there.
    struct Break
    {
        int position;
        int fitness;
        bool operator==(const Break &) const = default;
    };

    // Builds prefix sums in which entry i covers the items before i, so a line from s up to break
    // b totals m[b] - m[s]. Penalty widths are left out because they count only when breaking at
    // that penalty. Example: box(40), glue(20,10,5), box(40) gives m_w = 0, 40, 60, 100. The items
    // are held by reference, so the list must outlive the solver.
    BruteForce(const QList<Item> &items, double lineWidth, const KnuthPlass::Params &params)
        : m_items(items), m_lw(lineWidth), m_params(params)
    {
        const int n = int(items.size());
        m_w.assign(n + 1, 0.0);
        m_y.assign(n + 1, 0.0);
        m_z.assign(n + 1, 0.0);
        for (int i = 0; i < n; ++i) {
            const Item &it = items.at(i);
            m_w[i + 1] = m_w[i] + (it.type != Item::Penalty ? it.width : 0.0);
            m_y[i + 1] = m_y[i] + (it.type == Item::Glue ? it.stretch : 0.0);
            m_z[i + 1] = m_z[i] + (it.type == Item::Glue ? it.shrink : 0.0);
        }
    }

    // False when no sequence is feasible at this tolerance.
    bool solve(double tolerance)
    {
        // Clearing m_found is enough to restart: the first complete path found then overwrites
        // whatever best total and path a previous solve left.
        m_tolerance = tolerance;
        m_found = false;
        QList<Break> path;
        // Position -1 stands for the paragraph start; the fitness of 1 passed here never matters,
        // because fitness demerits are skipped while position < 0.
        extend(-1, 0, 1, 0.0, path);
        return m_found;
    }

    double bestTotal() const { return m_bestTotal; }
    QList<Break> bestPath() const { return m_bestPath; }

private:
    // Adjustment ratio of the line from s to b. Worked through the "second pass" row: breaking at
    // the glue at 3 gives length 40 + 10 + 40 = 90 and stretch 2, so the ratio is (100 - 90) / 2 =
    // 5.
    double ratio(int s, int b) const
    {
        double length = m_w[b] - m_w[s];
        if (m_items.at(b).type == Item::Penalty)
            length += m_items.at(b).width;
        if (length < m_lw) {
            const double stretch = m_y[b] - m_y[s];
            // The fill glue that finishing adds carries at least this much stretch, so a last line
            // scores ratio 0 however short it is.
            if (stretch >= 100000.0)
                return 0.0;
            // With no stretch a short line gets 10000, above any tolerance and so infeasible; with
            // no shrink the long case gets -10000, below -1. These are the sentinel ratios the
            // emergency rows expect.
            return stretch > 0.0 ? (m_lw - length) / stretch : 10000.0;
        }
        if (length > m_lw) {
            const double shrink = m_z[b] - m_z[s];
            return shrink > 0.0 ? (m_lw - length) / shrink : -10000.0;
        }
        return 0.0;
    }

    // After a break, glue and unforced penalties are discarded: the next line starts at the first
    // box or forced penalty, or at size() if there is none.
    int nextStart(int b) const
    {
        for (int i = b + 1; i < m_items.size(); ++i) {
            const Item &it = m_items.at(i);
            if (it.type == Item::Box || (it.type == Item::Penalty && it.penalty <= -10000.0))
                return i;
        }
        return int(m_items.size());
    }

    // Boxes never break. Glue breaks only right after a box, so leading glue and glue after glue
    // are excluded. A penalty breaks only below 10000.
    bool legal(int b) const
    {
        const Item &it = m_items.at(b);
        if (it.type == Item::Glue)
            return b > 0 && m_items.at(b - 1).type == Item::Box;
        return it.type == Item::Penalty && it.penalty < 10000.0;
    }

    // Among equal totals the breaker keeps the predecessor met first, so
    // comparing break lists from the end, the earlier break wins.
    static bool preferred(const QList<Break> &a, const QList<Break> &b)
    {
        // Walks both lists back from their last break; the first difference decides, with the
        // smaller position winning and then the smaller fitness class.
        for (qsizetype i = a.size() - 1, j = b.size() - 1; i >= 0 && j >= 0; --i, --j) {
            if (a.at(i).position != b.at(j).position)
                return a.at(i).position < b.at(j).position;
            if (a.at(i).fitness != b.at(j).fitness)
                return a.at(i).fitness < b.at(j).fitness;
        }
        // If one list matches the other's tail all the way, the shorter list wins.
        return a.size() < b.size();
    }

    // Depth-first search over every legal break after position for the line that begins at start.
    // A line is feasible when its ratio lies in [-1, tolerance]. Its demerits are added to total,
    // and the search recurses from that break until a line ends at the last item.
    void extend(int position, int start, int fitness, double total, QList<Break> &path)
    {
        const int n = int(m_items.size());
        for (int b = position + 1; b < n; ++b) {
            if (!legal(b))
                continue;
            const Item &it = m_items.at(b);
            const bool forced = it.type == Item::Penalty && it.penalty <= -10000.0;
            const double r = ratio(start, b);
            if (r >= -1.0 && r <= m_tolerance) {
                // Badness is 100|r|^3, capped at 10^7; for example r = 0.5 gives 12.5.
                const double badness = std::min(100.0 * std::abs(r * r * r), 10000000.0);
                const double base = m_params.linePenalty + badness;
                double d = base * base;
                if (it.type == Item::Penalty && !forced)
                    d += it.penalty >= 0 ? it.penalty * it.penalty : -it.penalty * it.penalty;
                // Two consecutive hyphen breaks cost flaggedDemerits; position is the item the
                // previous line broke at.
                if (it.type == Item::Penalty && it.flagged && position >= 0
                    && m_items.at(position).type == Item::Penalty && m_items.at(position).flagged)
                    d += m_params.flaggedDemerits;
                // Fitness classes: 0 below -0.5, 1 up to 0.5, 2 up to 1, and 3 beyond. For
                // example, the ratio of 5 from the "second pass" row is class 3.
                const int c = r < -0.5 ? 0 : r <= 0.5 ? 1 : r <= 1.0 ? 2 : 3;
                if (position >= 0 && std::abs(c - fitness) > 1)
                    d += m_params.fitnessDemerits;
                path.append({b, c});
                // Only a line ending at the last item completes a paragraph; in a finished list
                // that item is the forced penalty.
                if (b == n - 1) {
                    const double sum = d + total;
                    // Equal sums fall back to preferred(), which mirrors the breaker's choice of
                    // the predecessor it met first.
                    if (!m_found || sum < m_bestTotal
                        || (sum == m_bestTotal && preferred(path, m_bestPath))) {
                        m_found = true;
                        m_bestTotal = sum;
                        m_bestPath = path;
                    }
                } else {
                    extend(b, nextStart(b), c, d + total, path);
                }
                path.removeLast();
            }
            if (forced || r < -1.0)
                return; // no line may pass a forced break or grow past overfull
        }
    }

    const QList<Item> &m_items;
    double m_lw;
    KnuthPlass::Params m_params;
    // Overwritten by every solve(); the value set here is never read before that.
    double m_tolerance = 2.0;
    std::vector<double> m_w, m_y, m_z;
    bool m_found = false;
    // Meaningful only while m_found is true.
    double m_bestTotal = 0.0;
    QList<Break> m_bestPath;
};

// A paragraph of whole-number sizes, so that equal totals are common and
// the tie rules are exercised.
QList<Item> randomParagraph(QRandomGenerator &rng)
{
    // Between 3 and 10 words. About one gap in twelve is a forced line end through finishLine,
    // another one in twelve gets a bonus penalty of -20 before its glue, and the rest get plain
    // glue. Half of the words are split by a flagged 5-wide hyphen penalty. Box widths are
    // multiples of 10.
    QList<Item> items;
    const int words = rng.bounded(3, 11);
    for (int w = 0; w < words; ++w) {
        if (w > 0) {
            const int kind = rng.bounded(12);
            if (kind == 0) {
                KnuthPlass::finishLine(items);
            } else {
                if (kind == 1)
                    items.append(penalty(-20));
                items.append(glue(10, 5, 4));
            }
        }
        if (rng.bounded(2) == 0) {
            // Both halves of a hyphenated word carry the word's index w.
            items.append(box(10 * rng.bounded(1, 4), w));
            items.append(penalty(50, 5, true));
        }
        items.append(box(10 * rng.bounded(1, 6), w));
    }
    return finished(items);
}

QList<int> ends(const QList<Line> &lines)
{
    QList<int> result;
    for (const Line &line : lines)
        result.append(line.end);
    return result;
}

// The divisible boxes written out as pieces and penalties, as the breaker is
// to see them; entries are taken as valid.
QList<Item> writtenOut(const QList<Item> &items, const QList<KnuthPlass::DivisibleBox> &divisible)
{
    // For each item, the first entry naming it (find_if stops there) becomes its pieces, joined by
    // penalties of the entry's cost with no glue between them; every piece keeps the item's word
    // index.
    QList<Item> result;
    for (int i = 0; i < items.size(); ++i) {
        const auto d = std::find_if(divisible.begin(), divisible.end(),
            [i](const KnuthPlass::DivisibleBox &box) { return box.item == i; });
        if (d == divisible.end()) {
            result.append(items.at(i));
            continue;
        }
        for (int k = 0; k < d->pieceWidths.size(); ++k) {
            if (k > 0)
                result.append(penalty(d->penalty));
            result.append(box(d->pieceWidths.at(k), items.at(i).index));
        }
    }
    return result;
}

// Some boxes of a random paragraph made divisible into pieces of whole
// widths, with a cost between pieces drawn from the kinds that matter.
QList<KnuthPlass::DivisibleBox> randomDivisible(const QList<Item> &items, QRandomGenerator &rng)
{
    // Ordinary, zero, bonus, forbidden (10000 is never a legal break) and forced (-10000) costs
    // between pieces.
    const double costs[] = {100.0, 0.0, -20.0, 10000.0, -10000.0};
    QList<KnuthPlass::DivisibleBox> result;
    for (int i = 0; i < items.size(); ++i) {
        // About one box in three is made divisible.
        if (items.at(i).type != Item::Box || rng.bounded(3) != 0)
            continue;
        KnuthPlass::DivisibleBox d;
        d.item = i;
        d.penalty = costs[rng.bounded(int(std::size(costs)))];
        // Between 2 and 11 pieces, each 5 to 40 wide in steps of 5; their total need not equal the
        // box's own width.
        const int pieces = rng.bounded(2, 12);
        for (int k = 0; k < pieces; ++k)
            d.pieceWidths.append(rng.bounded(1, 9) * 5.0);
        result.append(d);
    }
    return result;
}

} // namespace

// Lets Params and DivisibleBox serve as QFETCH column types.
Q_DECLARE_METATYPE(KnuthPlass::Params)
Q_DECLARE_METATYPE(KnuthPlass::DivisibleBox)

class TestKnuthPlass : public QObject
{
    Q_OBJECT

private slots:
    void matchesExhaustiveSearch_data()
    {
        QTest::addColumn<KnuthPlass::Params>("params");
        QTest::addRow("chunk layout costs") << kParams;
        // Heavy extra costs make the hyphen and fitness rules decide often.
        QTest::addRow("heavy extra costs")
            << KnuthPlass::Params {2.0, 10.0, 10.0, 20000.0, 20000.0};
        QTest::addRow("no extra costs") << KnuthPlass::Params {2.0, 10.0, 1.0, 0.0, 0.0};
    }

    void matchesExhaustiveSearch()
    {
        QFETCH(KnuthPlass::Params, params);
        // A fixed seed makes every round's paragraph and width repeatable, so the round number in
        // a failure message reproduces it.
        QRandomGenerator rng(20240611);
        int compared = 0;
        for (int round = 0; round < 1500; ++round) {
            const QList<Item> items = randomParagraph(rng);
            // Line widths from 60 to 160 in steps of 10.
            const double width = 10 * rng.bounded(6, 17);
            BruteForce brute(items, width, params);
            // The tolerance retry runs only if the first solve fails, so bestPath comes from the
            // pass that succeeded, as in the breaker's own two passes.
            if (!brute.solve(params.tolerance) && !brute.solve(params.retryTolerance))
                continue; // left to the emergency pass, covered below
            ++compared;
            const QList<Line> lines = KnuthPlass::breakLines(items, width, params);
            QList<int> expected;
            for (const BruteForce::Break &b : brute.bestPath())
                expected.append(b.position);
            QVERIFY2(ends(lines) == expected,
                qPrintable(QStringLiteral("round %1, width %2").arg(round).arg(width)));
            // Each line must start where nextStart would put it: the first box or forced penalty
            // after the previous break.
            int start = 0;
            for (const Line &line : lines) {
                QCOMPARE(line.start, start);
                start = line.end + 1;
                while (start < items.size() && items.at(start).type != Item::Box
                    && !(
                        items.at(start).type == Item::Penalty && items.at(start).penalty <= -10000))
                    ++start;
            }
        }
        // Enough rounds must reach the comparison, so that skipping infeasible paragraphs cannot
        // empty the test.
        QVERIFY2(compared > 500, qPrintable(QString::number(compared)));
    }

    void finishLineItems()
    {
        QList<Item> items {box(10, 0), glue(5, 2, 1), glue(5, 2, 1)};
        // Both trailing glues are dropped before the tail is added: a forbidden break, a fill glue
        // with huge stretch and a forced break.
        KnuthPlass::finishLine(items);
        QCOMPARE(items,
            (QList<Item> {box(10, 0), penalty(10000), glue(0, 10000000, 0), penalty(-10000)}));
        // A break right after a break gets an empty box so the line exists.
        KnuthPlass::finishParagraph(items);
        // The four items above, then an empty box, then a three-item tail: 4 + 1 + 3 = 8.
        QCOMPARE(items.size(), 8);
        QCOMPARE(items.at(4), box(0));
        QList<Item> empty;
        KnuthPlass::finishParagraph(empty);
        QCOMPARE(
            empty, (QList<Item> {box(0), penalty(10000), glue(0, 10000000, 0), penalty(-10000)}));
    }

    void edgeCases_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<int>>("lineEnds");
        QTest::addColumn<QList<double>>("ratios");
        QTest::addColumn<bool>("emergency"); // set by the last-resort pass

        const QList<Item> emptyPara = finished({});
        // An unfinished empty list gives no lines and leaves the emergency flag clear.
        QTest::addRow("no items") << QList<Item>() << 100.0 << QList<int>() << QList<double>()
                                  << false;
        QTest::addRow("empty box")
            << emptyPara << 100.0 << QList<int> {3} << QList<double> {0.0} << false;
        // Zero, negative and NaN widths must still give the finished empty paragraph one line at
        // ratio 0, without the emergency pass.
        QTest::addRow("zero width")
            << emptyPara << 0.0 << QList<int> {3} << QList<double> {0.0} << false;
        QTest::addRow("negative width")
            << emptyPara << -5.0 << QList<int> {3} << QList<double> {0.0} << false;
        QTest::addRow("nan width")
            << emptyPara << std::nan("") << QList<int> {3} << QList<double> {0.0} << false;
        QTest::addRow("last line short")
            << finished({box(10)}) << 500.0 << QList<int> {3} << QList<double> {0.0} << false;
        // The second finishLine lands right after a forced break, so the middle line holds no box;
        // the ends 3, 7 and 11 are the three forced breaks.
        QTest::addRow("two breaks give an empty line") <<
            [] {
                QList<Item> items {box(10)};
                KnuthPlass::finishLine(items);
                KnuthPlass::finishLine(items);
                items.append(box(10));
                return finished(items);
            }() << 100.0 << QList<int> {3, 7, 11} << QList<double> {0.0, 0.0, 0.0}
                                                       << false;
        // Each of the first two lines is 40 + 20 + 40 = 100 long, so no glue moves and both ratios
        // are exactly 0.
        QTest::addRow("exact fit")
            << finished({box(40), glue(20, 10, 5), box(40), glue(20, 10, 5), box(30)}) << 100.0
            << QList<int> {3, 7} << QList<double> {0.0, 0.0} << false;
        QTest::addRow("second pass")
            << finished({box(40), glue(10, 2, 1), box(40), glue(10, 2, 1), box(60)}) << 100.0
            << QList<int> {3, 7} << QList<double> {5.0, 0.0} << false;
        // The 30 box can join neither neighbour line, and the 150 box has no shrink of its own.
        // The emergency lines therefore carry the sentinel ratios: 10000 when nothing stretches
        // and -10000 when nothing shrinks.
        QTest::addRow("overfull box in emergency")
            << finished({box(30), glue(10, 5, 3), box(150), glue(10, 5, 3), box(30)}) << 100.0
            << QList<int> {1, 3, 7} << QList<double> {10000.0, -10000.0, 0.0} << true;
        QTest::addRow("leading glue and glue after glue never break")
            << finished({glue(60, 0, 0), box(60), glue(10, 0, 0), glue(10, 5, 0), box(30)}) << 100.0
            << QList<int> {2, 7} << QList<double> {-10000.0, 0.0} << true;
        // Neither list is finished, so no break can end at its last item; each gives no lines and
        // sets the emergency flag.
        QTest::addRow("ends with a box") << QList<Item> {box(10), glue(5, 1, 1), box(10)} << 100.0
                                         << QList<int>() << QList<double>() << true;
        QTest::addRow("ends with glue after penalty")
            << QList<Item> {box(10), penalty(0), glue(5, 1, 1)} << 100.0 << QList<int>()
            << QList<double>() << true;
    }

    void edgeCases()
    {
        QFETCH(QList<Item>, items);
        QFETCH(double, width);
        QFETCH(QList<int>, lineEnds);
        QFETCH(QList<double>, ratios);
        QFETCH(bool, emergency);
        // Starting from the opposite of the expected value proves that breakLines writes the flag
        // rather than leaving it alone.
        bool setInEmergency = !emergency;
        const QList<Line> lines = KnuthPlass::breakLines(items, width, kParams, &setInEmergency);
        QCOMPARE(ends(lines), lineEnds);
        QCOMPARE(setInEmergency, emergency);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QCOMPARE(lines.at(i).ratio, ratios.at(i));
            QVERIFY(!lines.at(i).hyphenated);
            // The public ratio is the one the breaker set the line with.
            QCOMPARE(KnuthPlass::adjustmentRatio(items, lines.at(i).start, lines.at(i).end,
                         KnuthPlass::effectiveLineWidth(width)),
                ratios.at(i));
        }
    }

    void hyphenation_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<int>>("lineEnds");
        QTest::addColumn<QList<bool>>("hyphenated");

        // The break at the flagged penalty at 3 measures 40 + 10 + 45 + 5 = 100, so with its
        // hyphen width counted it fits exactly and the line is hyphenated.
        QTest::addRow("hyphen break") << finished({box(40), glue(10, 5, 3), box(45),
            penalty(50, 5, true), box(40), glue(10, 5, 3), box(40)})
                                      << 100.0 << QList<int> {3, 9} << QList<bool> {true, false};
        // Both lines fit exactly at 50, but a flagged penalty of width 0 adds no hyphen.
        QTest::addRow("zero-width flagged penalty is no hyphen")
            << finished({box(50), penalty(50, 0, true), box(50)}) << 50.0 << QList<int> {1, 5}
            << QList<bool> {false, false};
    }

    void hyphenation()
    {
        QFETCH(QList<Item>, items);
        QFETCH(double, width);
        QFETCH(QList<int>, lineEnds);
        QFETCH(QList<bool>, hyphenated);
        const QList<Line> lines = KnuthPlass::breakLines(items, width, kParams);
        QCOMPARE(ends(lines), lineEnds);
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines.at(i).hyphenated, hyphenated.at(i));
    }

    void divisibleBoxesBreakAsTheirPiecesWrittenOut()
    {
        QRandomGenerator rng(20250301);
        for (int round = 0; round < 3000; ++round) {
            const QList<Item> items = randomParagraph(rng);
            const QList<KnuthPlass::DivisibleBox> divisible = randomDivisible(items, rng);
            const QList<Item> pieces = writtenOut(items, divisible);
            // Widths from 30 to 160, narrower than in the exhaustive test, so pieces and forced or
            // forbidden joins decide breaks often.
            const double width = 10 * rng.bounded(3, 17);
            const KnuthPlass::LineMeasure measure(items, divisible);
            // The measure must present exactly the written-out sequence, one pieces-minus-one
            // penalty per split box included.
            QCOMPARE(measure.size(), pieces.size());
            bool emergency = false;
            bool piecesEmergency = false;
            const QList<Line> lines = KnuthPlass::breakLines(measure, width, kParams, &emergency);
            QVERIFY2(lines == KnuthPlass::breakLines(pieces, width, kParams, &piecesEmergency),
                qPrintable(QStringLiteral("round %1, width %2").arg(round).arg(width)));
            QCOMPARE(emergency, piecesEmergency);
            for (int i = 0; i < pieces.size(); ++i) {
                const Item seen = measure.at(i);
                const Item &expected = pieces.at(i);
                QCOMPARE(seen.type, expected.type);
                QCOMPARE(seen.penalty, expected.penalty);
                QCOMPARE(seen.index, expected.index);
                QCOMPARE(seen.width, expected.width);
            }
            // Walking in order from any position sees what looking up sees.
            const int from = rng.bounded(int(pieces.size()));
            int k = from;
            // forEach visits from and every index after it up to the end, in order; k counts the
            // visits.
            measure.forEach(from, int(pieces.size()),
                [&](const Item &item, const KnuthPlass::LineMeasure::Origin &origin) {
                    QCOMPARE(item, measure.at(k));
                    QCOMPARE(origin.item, measure.origin(k).item);
                    QCOMPARE(origin.piece, measure.origin(k).piece);
                    ++k;
                });
            QCOMPARE(k, int(pieces.size()));
        }
    }

    // A paragraph's items kept compactly come back as they went in, whatever
    // their fields and widths (a text width Qt measures, a fraction no float
    // holds, one past a float's range, not a number), also when one is
    // replaced, the last removed, or the list appended to another with its
    // words moved.
    void itemListKeepsEveryItem()
    {
        QRandomGenerator rng(20251216);
        // Draws 0, a random fraction below 50, either 1e300 or minus infinity, or a multiple of
        // 1/64 below 1024, with the last kind the most common.
        const auto width = [&rng]() -> double {
            switch (rng.bounded(6)) {
            case 0:
                return 0.0;
            case 1:
                return rng.generateDouble() * 50;
            case 2:
                return rng.bounded(2) == 0 ? 1.0e300 : -std::numeric_limits<double>::infinity();
            default:
                return rng.bounded(1 << 16) / 64.0;
            }
        };
        QList<Item> items;
        for (int i = 0; i < 3000; ++i) {
            Item item;
            // Types are drawn as 0 to 2, taken to cover glue, penalty and box.
            item.type = qint8(rng.bounded(3));
            item.width = width();
            // Mostly the few kinds a paragraph holds, sometimes anything.
            const bool odd = rng.bounded(10) == 0;
            if (item.type == Item::Glue || odd) {
                item.stretch = odd ? rng.generateDouble() : 3.0 * rng.bounded(2);
                item.shrink = odd ? rng.generateDouble() : 2.0;
            }
            if (item.type == Item::Penalty || odd) {
                item.penalty = odd ? rng.generateDouble() * 1000 : 50.0 * rng.bounded(3);
                item.flagged = rng.bounded(2) == 0;
            }
            // Word indexes from -1 to 499, so some boxes belong to no word and every index used
            // fits within the 500 entries of words.
            item.index = item.type == Item::Box || odd ? rng.bounded(-1, 500) : -1;
            items.append(item);
        }
        const auto wordBoxes = [](const QList<Item> &items) {
            return std::count_if(items.cbegin(), items.cend(),
                [](const Item &item) { return item.type == Item::Box && item.index >= 0; });
        };
        KnuthPlass::ItemList list(items);
        QCOMPARE(list.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QCOMPARE(list.at(i), items.at(i));
            QCOMPARE(list.typeAt(i), items.at(i).type);
        }
        QCOMPARE(list.wordBoxes(), wordBoxes(items));

        // Joined to a list before it, every word named anew: the odd ones
        // to one word, the others to words of their own.
        QList<int> words(500);
        // Odd words all map to 1 and even words to 1000 + w, so many boxes share one new index
        // while the others get indexes of their own.
        for (int w = 0; w < words.size(); ++w)
            words[w] = w % 2 ? 1 : 1000 + w;
        KnuthPlass::ItemList joined {box(8.0, 0), glue(4.0, 2.0, 1.0)};
        joined.append(list, words);
        QCOMPARE(joined.size(), items.size() + 2);
        for (qsizetype i = 0; i < items.size(); ++i) {
            Item expected = items.at(i);
            if (expected.index >= 0)
                expected.index = words.at(expected.index);
            QCOMPARE(joined.at(i + 2), expected);
        }
        // The remapping changes indexes but not the number of word boxes; the +1 is the leading
        // box(8, 0).
        QCOMPARE(joined.wordBoxes(), wordBoxes(items) + 1);

        list.replace(7, items.at(11));
        QCOMPARE(list.at(7), items.at(11));
        list.removeLast();
        QCOMPARE(list.size(), items.size() - 1);
        QCOMPARE(list.constLast(), items.at(items.size() - 2));
        // kept repeats the replace and removeLast on a plain list, giving the word-box count that
        // list must now report.
        QList<Item> kept = items.first(items.size() - 1);
        kept[7] = items.at(11);
        QCOMPARE(list.wordBoxes(), wordBoxes(kept));
        qsizetype k = 0;
        for (const Item &item : list) {
            QCOMPARE(item, k == 7 ? items.at(11) : items.at(k));
            ++k;
        }
        QCOMPARE(k, list.size());
        // Not a number keeps its place too, though it equals nothing.
        const KnuthPlass::ItemList nan {box(std::numeric_limits<double>::quiet_NaN(), 3)};
        QVERIFY(std::isnan(nan.at(0).width));
        QCOMPARE(nan.at(0).index, 3);
    }

    // Breaking a plain item list adds its sums up as it walks, keeping none
    // per item; it must break exactly as over the measure's kept sums, ratios
    // to the last bit, with sizes that do not add up exactly.
    void walkedAndMeasuredBreakAlike()
    {
        QRandomGenerator rng(20251215);
        for (int round = 0; round < 2000; ++round) {
            QList<Item> items = randomParagraph(rng);
            for (Item &item : items) {
                // Stretching each size by a random factor makes the running sums inexact in
                // floating point, so any difference in how they are added shows up in the ratios.
                item.width *= 1.0 + rng.generateDouble() / 7.0;
                item.stretch *= 1.0 + rng.generateDouble() / 3.0;
                item.shrink *= 1.0 + rng.generateDouble() / 3.0;
            }
            // Widths from 20 up to just under 171, with a fractional part.
            const double width = 10 * rng.bounded(2, 17) + rng.generateDouble();
            bool walkedEmergency = false;
            bool measuredEmergency = false;
            const QList<Line> walked
                = KnuthPlass::breakLines(items, width, kParams, &walkedEmergency);
            const QList<Line> measured = KnuthPlass::breakLines(
                KnuthPlass::LineMeasure(items), width, kParams, &measuredEmergency);
            QVERIFY2(walked == measured,
                qPrintable(QStringLiteral("round %1, width %2").arg(round).arg(width)));
            QCOMPARE(walkedEmergency, measuredEmergency);
        }
    }

    void divisibleBoxOrigins()
    {
        // Word 0 whole, word 1 in three pieces, then the end of the paragraph.
        const QList<Item> items = finished({box(10, 0), glue(5, 2, 1), box(30, 1)});
        // Item 2 (the 30 box) is split into 8, 12 and 10, with a cost of 100 between pieces.
        const KnuthPlass::LineMeasure measure(
            items, {KnuthPlass::DivisibleBox {2, {8.0, 12.0, 10.0}, 100.0}});
        using Origin = KnuthPlass::LineMeasure::Origin;
        // Pairs of (item, piece), with -1 for items that are not split. Each penalty between
        // pieces carries the origin of the piece before it.
        const QList<std::pair<int, int>> expected {
            {0, -1}, {1, -1}, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {2, 2}, {3, -1}, {4, -1}, {5, -1}};
        QCOMPARE(measure.size(), expected.size());
        for (int i = 0; i < measure.size(); ++i) {
            const Origin o = measure.origin(i);
            QCOMPARE(std::make_pair(o.item, o.piece), expected.at(i));
        }
        // Running widths count the pieces, not the box's own width.
        QCOMPARE(measure.sumsBefore(4).width, 10.0 + 5.0 + 8.0);
        QCOMPARE(measure.sumsBefore(5).width, 10.0 + 5.0 + 8.0 + 12.0);
        // 10 + 5 + (8 + 12 + 10) = 45; the finishing items add no width.
        QCOMPARE(measure.sumsBefore(measure.size()).width, 45.0);
    }

    void divisibleEntriesThatNameNoBoxAreIgnored_data()
    {
        QTest::addColumn<QList<KnuthPlass::DivisibleBox>>("divisible");
        QTest::addColumn<int>("size");
        using D = KnuthPlass::DivisibleBox;
        // Items: box, glue, box, and the three that end the paragraph.
        QTest::addRow("glue") << QList<D> {{1, {1.0, 2.0}, 100.0}} << 6;
        // Entries naming glue, an index outside the list, or a single piece leave all six items as
        // they are.
        QTest::addRow("past the end") << QList<D> {{6, {1.0, 2.0}, 100.0}} << 6;
        QTest::addRow("negative") << QList<D> {{-1, {1.0, 2.0}, 100.0}} << 6;
        QTest::addRow("one piece") << QList<D> {{0, {1.0}, 100.0}} << 6;
        // Only the first entry for item 0 applies: two pieces and one penalty add 2 items, giving
        // 8.
        QTest::addRow("named twice: the first counts")
            << QList<D> {{0, {1.0, 2.0}, 100.0}, {0, {1.0, 2.0, 3.0}, 1.0}} << 8;
        // Entries need not be sorted: item 0 gains 4 items and item 2 gains 2, so 6 + 6 = 12.
        QTest::addRow("out of order")
            << QList<D> {{2, {1.0, 2.0}, 100.0}, {0, {1.0, 2.0, 3.0}, 1.0}} << 12;
    }

    void divisibleEntriesThatNameNoBoxAreIgnored()
    {
        QFETCH(QList<KnuthPlass::DivisibleBox>, divisible);
        QFETCH(int, size);
        const QList<Item> items = finished({box(10, 0), glue(5, 2, 1), box(30, 1)});
        const KnuthPlass::LineMeasure measure(items, divisible);
        QCOMPARE(measure.size(), size);
        // Whatever entries are ignored, the measure still breaks into at least one line.
        QVERIFY(!KnuthPlass::breakLines(measure, 100.0, kParams).isEmpty());
    }

    // A paragraph of many sections, each ended by a forced break, breaks as
    // each section alone: hundreds of thousands of breaks, so the pass drops
    // the nodes no live break leads back to many times on the way.
    void longParagraphBreaksAsItsSections()
    {
        QRandomGenerator rng(20251216);
        QList<Item> section;
        // About one join in eight is a hyphen penalty; the rest are glue.
        for (int w = 0; w < 2000; ++w) {
            if (w > 0)
                section.append(rng.bounded(8) == 0 ? penalty(50, 5, true) : glue(10, 5, 4));
            section.append(box(10 * rng.bounded(1, 6), w));
        }
        section = finished(section);
        const double width = 300.0;
        const QList<Line> alone = KnuthPlass::breakLines(section, width, kParams);
        QVERIFY(!alone.isEmpty());

        // Every section ends in a forced break, so the paragraph's lines are the section's lines,
        // shifted by k times the section's size.
        constexpr int kSections = 100;
        KnuthPlass::ItemList paragraph;
        for (int k = 0; k < kSections; ++k) {
            for (const Item &item : section)
                paragraph.append(item);
        }
        const QList<Line> lines = KnuthPlass::breakLines(paragraph, width, kParams);
        QCOMPARE(lines.size(), kSections * alone.size());
        for (int k = 0; k < kSections; ++k) {
            for (qsizetype i = 0; i < alone.size(); ++i) {
                Line expected = alone.at(i);
                expected.start += k * int(section.size());
                expected.end += k * int(section.size());
                QCOMPARE(lines.at(k * alone.size() + i), expected);
            }
        }
    }

    void longParagraphStaysBounded()
    {
        // Far wider than any line: every break stays live, the guard keeps
        // the pass linear and the result is still one line per forced break.
        QList<Item> items;
        // Finishing drops the last glue, so 400000 items become 400002, and the one line ends at
        // the final forced break.
        for (int i = 0; i < 200000; ++i) {
            items.append(box(1, i));
            items.append(glue(1, 1, 1));
        }
        items = finished(items);
        const QList<Line> lines = KnuthPlass::breakLines(items, 1.0e9, kParams);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.constFirst().end, items.size() - 1);
    }
};

QTEST_APPLESS_MAIN(TestKnuthPlass)
#include "tst_knuthplass.moc"
