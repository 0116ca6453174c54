/*
 * Loads and saves one book's BookPosition as a settings group in AppState, keyed by the book's
 * content hash. load starts from the struct's defaults and lets each stored value override them.
 * save writes all six keys in one call. setUseBookColours is a load, change and save round trip,
 * so it writes the whole record again.
 */
#include "BookPositionStore.h"

#include "AppState.h"

#include <QVariantMap>

namespace {

// These strings are the stored key names; renaming one makes existing groups load that field at
// its default.
const QString kChunkIndex = QStringLiteral("chunkIndex");
const QString kIntraOffset = QStringLiteral("intraOffset");
const QString kProgress = QStringLiteral("progress");
const QString kPageShift = QStringLiteral("pageShift");
const QString kMangaRtl = QStringLiteral("mangaRTL");
const QString kUseBookColours = QStringLiteral("useBookColours");

} // namespace

BookPositionStore::BookPositionStore(AppState &state) : m_state(state) { }

QString BookPositionStore::sectionKey(const QByteArray &contentHash)
{
    // For example, hash bytes 0x0a 0xff give "saved-progress/0aff".
    return QStringLiteral("saved-progress/") + QString::fromLatin1(contentHash.toHex());
}

BookPosition BookPositionStore::load(const QByteArray &contentHash) const
{
    BookPosition position;
    if (contentHash.isEmpty())
        return position;
    const QVariantMap values = m_state.loadSection(sectionKey(contentHash));
    // Each field passes its current value as the fallback, so a key the group lacks keeps the
    // struct's default.
    position.chunkIndex = values.value(kChunkIndex, position.chunkIndex).toInt();
    position.intraOffset = values.value(kIntraOffset, position.intraOffset).toDouble();
    position.progress = values.value(kProgress, position.progress).toDouble();
    position.pageShift = values.value(kPageShift, position.pageShift).toBool();
    position.mangaRTL = values.value(kMangaRtl, position.mangaRTL).toBool();
    position.useBookColours = values.value(kUseBookColours, position.useBookColours).toBool();
    return position;
}

void BookPositionStore::save(const QByteArray &contentHash, const BookPosition &position)
{
    if (contentHash.isEmpty())
        return;
    m_state.saveSection(sectionKey(contentHash),
        {
            {kChunkIndex, position.chunkIndex},
            {kIntraOffset, position.intraOffset},
            {kProgress, position.progress},
            {kPageShift, position.pageShift},
            {kMangaRtl, position.mangaRTL},
            {kUseBookColours, position.useBookColours},
        },
        // Two windows on one book: the file keeps one window's place.
        AppState::GroupKeys::Together);
}

void BookPositionStore::setUseBookColours(const QByteArray &contentHash, bool on)
{
    if (contentHash.isEmpty())
        return;
    // The record is read first so the other five fields go back as stored, not reset to their
    // defaults.
    BookPosition position = load(contentHash);
    position.useBookColours = on;
    save(contentHash, position);
}
