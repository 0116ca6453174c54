#pragma once

// The laid-out form of one chunk: positioned lines, word runs, images, rules
// and container decorations (PositionedItems.h), laid out at the reader's
// params (LayoutParams.h). Plain values: copies share their lists, so a
// layout made on a pool thread travels to the GUI thread and to QML without
// copying contents.

#include "LayoutParams.h"
#include "PositionedItems.h"

#include <QList>
#include <QMetaType>

#include <memory>

class BrokenLines;

struct ChunkLayout
{
    QList<PositionedLine> lines; // top to bottom: the painter binary-searches them
    QList<PositionedImage> images; // document order
    QList<PositionedRule> rules;
    QList<PositionedDecoration> decorations; // in the order containers end
    double height = 0.0;
    double width = 0.0; // the content width laid out for
    // Set instead of `lines` for a chunk too long to keep its lines placed:
    // their breaks, placed for the part a view shows (BrokenLines.h).
    std::shared_ptr<const BrokenLines> broken;

    // Lines in `lines` or in `broken`.
    qsizetype lineCount() const;

    // Doubles compare with a relative precision of 1e-12; rects, fonts and
    // colours with their own operators.
    bool operator==(const ChunkLayout &other) const;
};

Q_DECLARE_METATYPE(ChunkLayout)

// Registers ChunkLayout under the name "ChunkLayout" so it travels in a
// QVariant and through queued calls. Safe to call more than once.
void registerChunkLayoutType();
