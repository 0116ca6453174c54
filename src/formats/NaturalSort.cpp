#include "NaturalSort.h"

#include <algorithm>

namespace {

// Any decimal digit: ASCII, or from 128 up as Unicode classes it.
bool isDigit(QChar c)
{
    return c.isDigit();
}

// Where a digit stands against any other character. ASCII digits fill
// 0x30..0x39 with no other character in between, so ranking every digit,
// whatever its script, as that block keeps the ASCII order and stays
// transitive; ranking "٥" by its own code unit would let "٥" < "55" < "z" < "٥".
constexpr char16_t kDigitRank = u'0';

int compareRuns(const QString &a, qsizetype &i, const QString &b, qsizetype &j)
{
    qsizetype zerosA = 0;
    while (i < a.size() && a.at(i) == u'0') {
        ++i;
        ++zerosA;
    }
    qsizetype zerosB = 0;
    while (j < b.size() && b.at(j) == u'0') {
        ++j;
        ++zerosB;
    }
    const qsizetype startA = i;
    const qsizetype startB = j;
    while (i < a.size() && isDigit(a.at(i)))
        ++i;
    while (j < b.size() && isDigit(b.at(j)))
        ++j;
    const qsizetype lengthA = i - startA;
    const qsizetype lengthB = j - startB;
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    for (qsizetype k = 0; k < lengthA; ++k) {
        const char16_t ca = a.at(startA + k).unicode();
        const char16_t cb = b.at(startB + k).unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (zerosA != zerosB)
        return zerosA < zerosB ? -1 : 1;
    return 0;
}

// Orders by the natural rules only; 0 for names those rules cannot tell apart.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const QChar ca = a.at(i);
        const QChar cb = b.at(j);
        const bool digitA = isDigit(ca);
        const bool digitB = isDigit(cb);
        if (digitA && digitB) {
            if (const int c = compareRuns(a, i, b, j))
                return c;
            continue;
        }
        const char16_t ka = digitA ? kDigitRank : ca.toLower().unicode();
        const char16_t kb = digitB ? kDigitRank : cb.toLower().unicode();
        if (ka != kb)
            return ka < kb ? -1 : 1;
        if (digitA != digitB) // a lower-cased non-digit that lands on the digit rank
            return digitA ? -1 : 1;
        ++i;
        ++j;
    }
    const bool restA = i < a.size();
    const bool restB = j < b.size();
    if (restA == restB)
        return 0;
    return restA ? 1 : -1;
}

} // namespace

namespace NaturalSort {

bool lessThan(const QString &a, const QString &b)
{
    if (b.isEmpty())
        return false;
    if (a.isEmpty())
        return true;
    if (const int c = naturalCompare(a, b))
        return c < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

void sort(QStringList &names)
{
    std::sort(names.begin(), names.end(), lessThan);
}

} // namespace NaturalSort
