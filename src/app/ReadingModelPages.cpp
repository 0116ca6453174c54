// The reading model's page arithmetic, position reports and the spreads of
// image books.

#include "ReadingModel.h"

#include "BookPositionStore.h"
#include "ReadingValues.h"

#include <algorithm>
#include <cmath>

using namespace ReadingValues;

// Runs loadPages even without a reader, so a null reader leaves an empty book. The anchor is
// clamped into the page list: anchor 40 in a 30-page book restores page 29, and an empty list
// gives 0.
void ReadingModel::installImageBook(FormatReader *reader, int anchor, int serial)
{
    loadPages();
    if (!reader)
        return;
    // After setReader has returned, so that every handler of the book's
    // installation has run; dropped when another book came first.
    const int page = clampedIndex(anchor, m_pages.size());
    QMetaObject::invokeMethod(
        this,
        [this, serial, page] {
            if (serial == m_bookSerial)
                emit restoreReady(page, 0);
        },
        Qt::QueuedConnection);
}

// ---- Pages and positions ----

double ReadingModel::progress() const
{
    return clampedUnit(m_progress);
}

// Returns a 1-based page, or 0 when text mode has no chunks or pages. Text mode adds the weight
// before the chunk to the read part of its weight. For example, a base of 2500, half of a
// 1000-weight chunk gives x = (500 + 2500) / kPageWeight. The page is the whole part of x plus
// one, capped at m_totalPages.
int ReadingModel::calculatePageFromPosition(int chunkIndex, double intraOffset) const
{
    if (!m_textMode)
        return m_pagination.pairIndexForChunk(chunkIndex) + 1;
    if (m_chunks.isEmpty() || m_totalPages <= 0)
        return 0;
    const int c = clampedIndex(chunkIndex, m_chunks.size());
    double f = 0.0;
    // A row without a positive height counts as read from its start.
    if (m_rows.contains(c) && m_rows.at(c).height > 0.0)
        f = clampedUnit(intraOffset / m_rows.at(c).height);
    // A chunk past the cumulative list counts from base 0.
    const double base = c < m_cumulativeWeights.size() ? double(m_cumulativeWeights.at(c)) : 0.0;
    const double x = (f * m_chunks.at(c).weight + base) / kPageWeight;
    if (x < 0.0)
        return 1;
    // In doubles, so that no weight sum can overflow the int.
    return int(std::min(std::trunc(x) + 1.0, double(m_totalPages)));
}

void ReadingModel::setScrollInfo(int topChunkIndex, double proportion)
{
    setScrollPosition(topChunkIndex, 0, proportion);
}

// Ignores an index outside the chunks (text mode) or pages (image mode). Each property signals
// only on a real change, but the position is saved on every accepted call.
void ReadingModel::setScrollPosition(int topChunkIndex, double intraOffset, double proportion)
{
    const qsizetype items = m_textMode ? m_chunks.size() : m_pages.size();
    if (topChunkIndex < 0 || topChunkIndex >= items)
        return;
    m_intraOffset = finiteOrZero(intraOffset);
    if (topChunkIndex != m_currentChunk) {
        m_currentChunk = topChunkIndex;
        emit currentChunkChanged();
    }
    const double p = clampedUnit(proportion);
    if (!qFuzzyCompare(m_progress, p)) {
        m_progress = p;
        emit progressChanged();
    }
    // Uses the offset after it was sanitised, so a NaN offset counts as 0.
    const int page = calculatePageFromPosition(topChunkIndex, m_intraOffset);
    if (page != m_currentPage) {
        m_currentPage = page;
        emit currentPageChanged();
    }
    saveCurrentPosition(topChunkIndex, m_intraOffset);
}

// Does nothing without a reader. One record, keyed by the content hash, bundles the position with
// the shift, direction and colour settings, so those setters save through here too.
void ReadingModel::saveCurrentPosition(int chunkIndex, double intraOffset)
{
    if (!m_reader)
        return;
    m_positionStore.save(m_contentHash,
        {chunkIndex, intraOffset, m_progress, m_pageShift, m_mangaRTL, m_useBookColours});
    emit positionSaved();
}

// Only the colour flag is written to the store, leaving the saved position as it was. Without a
// reader only the property changes.
void ReadingModel::setUseBookColours(bool enabled)
{
    if (enabled == m_useBookColours)
        return;
    m_useBookColours = enabled;
    if (m_reader) {
        m_positionStore.setUseBookColours(m_contentHash, enabled);
        emit positionSaved();
    }
    emit useBookColoursChanged();
}

// ---- Page spreads ----

void ReadingModel::loadPages()
{
    // In text mode m_pages stays empty, so rebuildPagePairs clears the pairing and leaves zero
    // pages.
    m_pages.clear();
    m_cumulativeWeights.clear();
    if (m_currentChunk != 0) {
        m_currentChunk = 0;
        emit currentChunkChanged();
    }
    if (m_currentPage != 0) {
        m_currentPage = 0;
        emit currentPageChanged();
    }
    if (m_totalPages != 0) {
        m_totalPages = 0;
        emit totalPagesChanged();
    }
    if (m_reader && !m_textMode)
        m_pages = m_reader->pages();
    rebuildPagePairs();
}

// In image mode the page count equals the pair count. The page becomes 1 only when it was 0, as
// after loadPages, so a rebuild keeps the reader's page.
void ReadingModel::rebuildPagePairs()
{
    const int before = m_pagination.count();
    if (m_pages.isEmpty()) {
        m_pagination.clear();
        if (before != 0)
            emit totalPagePairsChanged();
        if (m_totalPages != 0) {
            m_totalPages = 0;
            emit totalPagesChanged();
        }
        return;
    }
    QList<QSize> sizes;
    sizes.reserve(m_pages.size());
    for (const PageInfo &page : std::as_const(m_pages))
        sizes.append(page.size);
    m_pagination.rebuild(sizes, m_mangaLandscape, m_pageShift);
    const int pairs = m_pagination.count();
    if (pairs != before)
        emit totalPagePairsChanged();
    if (m_totalPages != pairs) {
        m_totalPages = pairs;
        emit totalPagesChanged();
    }
    if (m_currentPage == 0 && pairs > 0) {
        m_currentPage = 1;
        emit currentPageChanged();
    }
}

// Gives one or two page indices, or an empty list when the pair has no first page.
QVariantList ReadingModel::pagePair(int pairIndex) const
{
    const MangaPagination::Pair pair = m_pagination.at(pairIndex);
    if (pair.first < 0)
        return {};
    QVariantList pages {pair.first};
    if (pair.second >= 0)
        pages.append(pair.second);
    return pages;
}

int ReadingModel::pairIndexForChunk(int chunkIndex) const
{
    return m_pagination.pairIndexForChunk(chunkIndex);
}

// Always empty in text mode, since m_pages stays empty there.
QString ReadingModel::imageUrlForChunk(int chunkIndex) const
{
    if (chunkIndex < 0 || chunkIndex >= m_pages.size())
        return {};
    return m_pages.at(chunkIndex).imageUrl;
}

void ReadingModel::setMangaLandscape(bool landscape)
{
    if (landscape == m_mangaLandscape)
        return;
    m_mangaLandscape = landscape;
    if (!m_textMode)
        rebuildPagePairs();
}

// Text mode only stores and saves the flag. Image mode repairs the pages and moves the current
// page to the pair now holding the anchor, saves that chunk at offset 0, and sends the pair to the
// view.
void ReadingModel::setPageShift(bool shift, int currentPairIndex)
{
    if (shift == m_pageShift)
        return;
    if (m_textMode) {
        m_pageShift = shift;
        saveCurrentPosition(m_currentChunk, m_intraOffset);
        emit pageShiftChanged();
        return;
    }
    // Turning the shift on keeps the shown spread's second page in view,
    // turning it off its first page.
    const int anchor = m_pagination.anchorChunkForShiftToggle(currentPairIndex, shift);
    m_pageShift = shift;
    rebuildPagePairs();
    const int pair = m_pagination.pairIndexForChunk(anchor);
    if (m_currentPage != pair + 1) {
        m_currentPage = pair + 1;
        emit currentPageChanged();
    }
    saveCurrentPosition(anchor, 0);
    emit pageShiftChanged();
    emit pagePairsRebuilt(pair);
}

void ReadingModel::setMangaRTL(bool rtl)
{
    if (rtl == m_mangaRTL)
        return;
    m_mangaRTL = rtl;
    if (m_reader) {
        if (m_textMode) {
            saveCurrentPosition(m_currentChunk, m_intraOffset);
        } else {
            // The current page is 1-based while pairs are 0-based. A pair with no first page saves
            // chunk 0.
            const MangaPagination::Pair shown = m_pagination.at(m_currentPage - 1);
            saveCurrentPosition(shown.first >= 0 ? shown.first : 0, 0);
        }
    }
    emit mangaRTLChanged();
}
