#include "FontFamilies.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace FontFamilies {

namespace {

// Families matched since the fonts last changed. A thousand-family book
// keeps some tens of kilobytes here; a hostile one is bounded by the text
// the open keeps.
struct Table
{
    QMutex mutex;
    QHash<QString, QString> matched;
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
            t.generation.fetch_add(1, std::memory_order_release);
        },
        Qt::DirectConnection);
}

} // namespace

QString matched(const QString &family)
{
    Table &t = g_table;
    const int generation = t.generation.load(std::memory_order_acquire);
    if (t_last.generation == generation && t_last.family == family)
        return t_last.matched;
    {
        QMutexLocker locker(&t.mutex);
        followFontChanges(t);
        const auto found = t.matched.constFind(family);
        if (found != t.matched.cend()) {
            t_last = {generation, family, *found};
            return *found;
        }
    }
    // Outside the lock: two threads meeting a family at once both ask.
    QFont font;
    font.setFamily(family);
    const QString drawnIn = QFontInfo(font).family();
    QMutexLocker locker(&t.mutex);
    // Fonts added meanwhile may match it otherwise: asked again next time.
    if (t.generation.load(std::memory_order_acquire) == generation) {
        t.matched.insert(family, drawnIn);
        t_last = {generation, family, drawnIn};
    }
    return drawnIn;
}

bool isMatched(const QString &family)
{
    Table &t = g_table;
    QMutexLocker locker(&t.mutex);
    return t.matched.contains(family);
}

} // namespace FontFamilies
