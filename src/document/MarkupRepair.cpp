/*
 * Wraps loose HTML or bare text in a body, makes its entities XML-safe and parses it; text refused
 * by XmlLimits, or a failed or stopped parse, gives an empty document.
 */
#include "MarkupRepair.h"

#include "DomParse.h"
#include "HtmlEntities.h"
#include "XmlLimits.h"

namespace MarkupRepair {

QDomDocument parse(const QString &html, const StopFlag &stop)
{
    QString text = html.trimmed();
    // For example, "Hi" becomes "<p>Hi</p>", then "<body><p>Hi</p></body>".
    if (!text.startsWith(u'<'))
        text = QStringLiteral("<p>") + text + QStringLiteral("</p>");
    if (!text.contains(u"<body"))
        text = QStringLiteral("<body>") + text + QStringLiteral("</body>");
    text = HtmlEntities::toXmlSafe(text);

    QDomDocument document;
    if (XmlLimits::check(text) != XmlLimits::Verdict::Fits)
        return document;
    if (!DomParse::setReadContent(document, text, stop))
        return QDomDocument();
    return document;
}

} // namespace MarkupRepair
