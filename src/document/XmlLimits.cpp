#include "XmlLimits.h"

#include <QXmlStreamReader>

namespace XmlLimits {

namespace {

bool scanExceeds(QXmlStreamReader &reader, int maxDepth)
{
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

} // namespace

bool exceedsDepth(const QString &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return scanExceeds(reader, maxDepth);
}

bool exceedsDepth(const QByteArray &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return scanExceeds(reader, maxDepth);
}

} // namespace XmlLimits
