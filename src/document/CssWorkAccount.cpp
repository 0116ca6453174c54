#include "CssWorkAccount.h"

#include <algorithm>

namespace Css {

bool WorkAccount::beginElement()
{
    if (exhausted())
        return false;
    m_poll.restart();
    // Another walk spent the open's allowance: this one stops styling here,
    // whatever this element would have cost.
    if (m_shared && m_shared->spent()) {
        cut(m_styled + 1);
        return false;
    }
    return true;
}

bool WorkAccount::mayGoOn(qint64 units)
{
    if (m_styled + units > m_limit)
        return false;
    return !m_poll.reached(units);
}

bool WorkAccount::endElement(qint64 units)
{
    const qint64 total = m_styled + units;
    if (total > m_limit || (m_shared && !m_shared->add(units))) {
        cut(total);
        return false;
    }
    m_styled = total;
    return true;
}

void WorkAccount::cut(qint64 work)
{
    m_cutWork = std::max(work, m_styled + 1);
}

} // namespace Css
