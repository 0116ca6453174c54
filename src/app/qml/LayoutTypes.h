#pragma once

// QML names for types that live in the layout library, which is not itself a
// QML module.

#include "KnuthPlassItem.h"

#include <QtQml/qqmlregistration.h>

struct KnuthPlassItemForeign
{
    Q_GADGET
    QML_FOREIGN(KnuthPlassItem)
    QML_NAMED_ELEMENT(KnuthPlassItem)
};
