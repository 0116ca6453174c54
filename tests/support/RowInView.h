#pragma once

// A row of the reader's list as the reader sees it: whether it is in view
// with its text (or pictures) painted; and the row of a book written by
// CostlyRows::writeEpub that holds the costly row.

#include "ChunkLayout.h"
#include "KnuthPlassItem.h"
#include "ReadingModel.h"

#include <QQuickItem>
#include <QString>

namespace RowInView {

// The row of the costly document, or the first.
inline int costlyRow(const ReadingModel &model)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString id = model.data(model.index(row), ReadingModel::ContentRole).toString();
        if (id.endsWith(QLatin1String("costly.xhtml")))
            return row;
    }
    return 0;
}

// Whether the row's item is in view with its text (or its pictures) painted.
inline bool shownWithText(QQuickItem *list, int row)
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(
        list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    auto *painted = qobject_cast<KnuthPlassItem *>(item);
    if (!painted || !painted->isVisible())
        return false;
    const ChunkLayout &layout = painted->chunkLayout();
    const bool content = !layout.lines.isEmpty() || !layout.images.isEmpty() || layout.broken;
    const QRectF inList
        = painted->mapRectToItem(list, QRectF(0, 0, painted->width(), painted->height()));
    const bool inView = inList.bottom() > 0 && inList.top() < list->height();
    return content && inView && !painted->paintedArea().isEmpty();
}

} // namespace RowInView
