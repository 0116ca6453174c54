#include "FontFamilies.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <memory>

namespace FontFamilies {

namespace {

// Families matched since the fonts last changed. A thousand-family book
// keeps some tens of kilobytes here; a hostile one is bounded by the text
// the open keeps.
struct Table
{
    QMutex mutex;
    QHash<QString, QString> matched;
    // The families Qt has, case-folded; empty until first asked.
    QSet<QString> installed;
    bool following = false;
    // Advanced at each change of the fonts: a thread's last answer is kept
    // only as long as it.
    std::atomic<int> generation = 0;
};

// Runs mostly name the family of the run before.
struct LastAnswer
{
    int generation = -1;
    QString family;
    QString matched;
};
thread_local LastAnswer t_last;

Table g_table;

// Called under the table's lock.
void followFontChanges(Table &t)
{
    if (t.following || !qGuiApp)
        return;
    t.following = true;
    // Emitted on the thread that adds the fonts, before anything is laid
    // out with them.
    QObject::connect(
        qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
        [] {
            Table &t = g_table;
            QMutexLocker locker(&t.mutex);
            t.matched.clear();
            t.installed.clear();
            t.generation.fetch_add(1, std::memory_order_release);
        },
        Qt::DirectConnection);
}

// Outside the table's lock, as every call into Qt's fonts: Qt may tell of
// a change of the fonts holding its own.
QSet<QString> installedFamilies()
{
    QSet<QString> installed;
    for (const QString &family : QFontDatabase::families())
        installed.insert(family.toCaseFolded());
    return installed;
}

// The first family the system's font configuration falls back to for
// `family` that Qt has, asked as Qt asks it for an upright font; empty when
// none. Qt asks the same, but holds its font lock all the while (a fifth of
// a millisecond a family), and every thread's text takes that lock: a book
// naming thousands of missing families held the window for as long.
QString systemFallback(const QString &family, const QSet<QString> &installed)
{
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcPatternCreate(), &FcPatternDestroy);
    if (!pattern)
        return {};
    const QByteArray name = family.toUtf8();
    FcPatternAddString(
        pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> sorted(
        FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result), &FcFontSetDestroy);
    if (!sorted)
        return {};
    // A font has a name in each language it gives; Qt knows it by one.
    for (int i = 0; i < sorted->nfont; ++i) {
        FcChar8 *value = nullptr;
        for (int n = 0; FcPatternGetString(sorted->fonts[i], FC_FAMILY, n, &value) == FcResultMatch;
             ++n) {
            const QString candidate = QString::fromUtf8(reinterpret_cast<const char *>(value));
            if (installed.contains(candidate.toCaseFolded()))
                return candidate;
        }
    }
    return {};
}

// What Qt draws a font naming `family` in. A family the system lacks is
// named to Qt by its fallback, which Qt then finds at once. Qt reads a
// foundry in brackets after the family's name, and asks for the fallbacks
// of the name as written.
QString drawnIn(const QString &family, const QSet<QString> &installed)
{
    QString named = family;
    const qsizetype foundry = family.indexOf(u'[');
    const QString bare = (foundry < 0 ? family : family.left(foundry)).trimmed();
    if (!bare.isEmpty() && !installed.contains(bare.toCaseFolded())) {
        const QString fallback = systemFallback(family, installed);
        if (!fallback.isEmpty())
            named = fallback;
    }
    QFont font;
    font.setFamily(named);
    return QFontInfo(font).family();
}

} // namespace

QString matched(const QString &family)
{
    Table &t = g_table;
    const int generation = t.generation.load(std::memory_order_acquire);
    if (t_last.generation == generation && t_last.family == family)
        return t_last.matched;
    QSet<QString> installed;
    {
        QMutexLocker locker(&t.mutex);
        followFontChanges(t);
        const auto found = t.matched.constFind(family);
        if (found != t.matched.cend()) {
            t_last = {generation, family, *found};
            return *found;
        }
        installed = t.installed;
    }
    // Outside the lock: two threads meeting a family at once both ask.
    if (installed.isEmpty())
        installed = installedFamilies();
    const QString answer = drawnIn(family, installed);
    QMutexLocker locker(&t.mutex);
    // Fonts added meanwhile may match it otherwise: asked again next time.
    if (t.generation.load(std::memory_order_acquire) == generation) {
        if (t.installed.isEmpty())
            t.installed = installed;
        t.matched.insert(family, answer);
        t_last = {generation, family, answer};
    }
    return answer;
}

bool isMatched(const QString &family)
{
    Table &t = g_table;
    QMutexLocker locker(&t.mutex);
    return t.matched.contains(family);
}

} // namespace FontFamilies
