#pragma once

// QML names for types that live in the layout library, which is not itself a
// QML module.

#include "GradientColumn.h"
#include "KnuthPlassItem.h"

#include <QtQml/qqmlregistration.h>

struct KnuthPlassItemForeign
{
    Q_GADGET
    QML_FOREIGN(KnuthPlassItem)
    QML_NAMED_ELEMENT(KnuthPlassItem)
};

struct GradientColumnForeign
{
    Q_GADGET
    QML_FOREIGN(GradientColumn)
    QML_NAMED_ELEMENT(GradientColumn)
};
