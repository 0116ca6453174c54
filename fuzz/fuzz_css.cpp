// The style-sheet parser, the value parsers over every declaration it keeps,
// and the cascade of the parsed sheet over a small document.

#include "CssCascade.h"
#include "CssParser.h"
#include "CssValues.h"
#include "FuzzSupport.h"

#include <QDomDocument>

VELORAN_FUZZ_INITIALIZE()

namespace {

const QDomDocument &document()
{
    // Parsed once, on first use, and shared by every input.
    static const QDomDocument kDocument = [] {
        QDomDocument document;
        document.setContent(QStringLiteral(
            "<html><body><div id=\"a\" class=\"x y\"><p class=\"note\">t<em>e</em></p>"
            "<section><h1 class=\"title\">h</h1><p>q</p></section></div></body></html>"));
        return document;
    }();
    return kDocument;
}

// Cascades the sheet onto this element and then, depth first, onto each child element, so every
// element of the document gets styled.
void cascadeAll(const Css::StyleSheet &sheet, const QDomElement &element)
{
    (void)Css::cascade(sheet, element);
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        cascadeAll(sheet, child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = FuzzSupport::text(data, size);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(text);
    // The sheet appended to itself holds each rule twice, so the cascade also meets duplicate
    // rules.
    Css::StyleSheet merged = sheet;
    merged.append(sheet);

    const Css::LengthContext lengths;
    // Every value parser runs on every kept declaration, whatever its property.
    for (const Css::Rule &rule : sheet.rules) {
        for (const Css::Declaration &declaration : rule.declarations) {
            (void)Css::parseLength(declaration.value, lengths);
            (void)Css::parseColor(declaration.value);
            (void)Css::parseBorderSide(declaration.value, lengths);
            (void)Css::splitValue(declaration.value);
            (void)Css::splitCommaList(declaration.value);
        }
    }
    (void)Css::parseDeclarations(text);
    (void)Css::parseSelector(text);
    // Uses the doubled sheet, starting at the root html element.
    cascadeAll(merged, document().documentElement());
    return 0;
}
