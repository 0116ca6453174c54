// The format table's Qt Quick side, built with the image providers into
// veloran_formats_quick so that the table itself links no Qt Quick.

#include "EntryImageProvider.h"
#include "FormatRegistry.h"

#include <QQmlEngine>
#include <QSet>

void FormatRegistry::registerImageProviders(QQmlEngine &engine, StopFlag stop) const
{
    QSet<QString> registered;
    for (const FormatSpec &spec : m_specs) {
        if (spec.providerId.isEmpty() || !spec.sourceFactory
            || registered.contains(spec.providerId))
            continue;
        registered.insert(spec.providerId);
        engine.addImageProvider(
            spec.providerId, new EntryImageProvider(spec.sourceFactory, spec.providerId, stop));
    }
}
