/*
 * Measures a long word as the sum of its grapheme clusters' widths: longWordWidth walks the
 * clusters with forEachClusterSliced and asks a ClusterMeasure for each one, polling the stop flag
 * as it goes.
 */
#include "LongWords.h"

#include <cmath>
#include <limits>

namespace ChunkLayoutEngine::detail {

// One table slot per UTF-16 unit, 65536 in all; NaN marks a unit not yet measured.
ClusterMeasure::ClusterMeasure(const QFont &font, ClusterWidths &widths)
    : m_metrics(font), m_widths(widths),
      m_units(size_t(1) << 16, std::numeric_limits<double>::quiet_NaN())
{ }

double ClusterMeasure::width(QStringView cluster)
{
    double w = 0.0;
    if (cluster.size() == 1) {
        // A one-unit cluster is measured once, then read from the table.
        double &unit = m_units[cluster.front().unicode()];
        if (std::isnan(unit))
            unit = m_metrics.horizontalAdvance(cluster.toString());
        w = unit;
    } else {
        auto it = m_widths.find(cluster);
        if (it != m_widths.end()) {
            w = it->second;
        } else {
            QString text = cluster.toString();
            w = m_metrics.horizontalAdvance(text);
            // Parts of a cluster of millions of marks mostly repeat; a few
            // of them are kept.
            if (cluster.size() <= kMaxCachedCluster || m_longKept++ < kMaxLongKept)
                m_widths.emplace(std::move(text), w);
        }
    }
    return finiteOr(w, 0.0);
}

std::optional<double> longWordWidth(const QFont &font, QStringView text, const StopFlag &stop)
{
    ClusterWidths widths;
    ClusterMeasure measure(font, widths);
    double width = 0.0;
    StopPoll poll(stop, kLongWordCharactersBetweenPolls);
    const bool whole = forEachClusterSliced(text, [&](qsizetype from, qsizetype to) {
        // Each cluster advances the poll by its length; once it reports a stop, returning false
        // ends the walk and no width is returned.
        if (poll.step(to - from))
            return false;
        width += measure.width(text.mid(from, to - from));
        return true;
    });
    if (!whole)
        return std::nullopt;
    return finiteOr(width, 0.0);
}

} // namespace ChunkLayoutEngine::detail
