#pragma once

// What an element of the markup walk passes on to its descendants: the
// inherited text style and the shape of the paragraphs it opens. The tag
// table's defaults and the element's CSS shape it.

#include "DocumentModel.h"

namespace HtmlBlockParser {

struct StyleContext
{
    TextStyle style;
    TextAlign align = TextAlign::Justify; // of the paragraphs the element opens
    double indent = 0.0; // first-line indent of those paragraphs
    double lineHeight = 0.0; // factor; 0: the reader's spacing
    bool preformatted = false;
    bool titleMode = false; // a heading or FictionBook title, or inside one
};

} // namespace HtmlBlockParser
