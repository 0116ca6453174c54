#include "StoppableMarkup.h"

#include <algorithm>
#include <utility>

StoppableMarkup::StoppableMarkup(QByteArray head, QStringView text, StopFlag stop)
    : m_head(std::move(head)), m_text(text), m_stop(std::move(stop))
{
    open(QIODevice::ReadOnly);
}

qint64 StoppableMarkup::readData(char *data, qint64 maxSize)
{
    if (m_stop.isSet()) {
        setErrorString(QStringLiteral("stopped"));
        return -1;
    }
    if (m_headRead < m_head.size()) {
        const qint64 n = qMin<qint64>(maxSize, m_head.size() - m_headRead);
        std::copy_n(m_head.constData() + m_headRead, n, data);
        m_headRead += n;
        return n;
    }
    // Three bytes at most for each UTF-16 unit; a surrogate pair cut at the
    // end of a read is finished by the encoder's state.
    const qsizetype units = qMin<qsizetype>(maxSize / 3, m_text.size() - m_textRead);
    if (units <= 0)
        return 0;
    const char *end = m_encoder.appendToBuffer(data, m_text.sliced(m_textRead, units));
    m_textRead += units;
    return end - data;
}
