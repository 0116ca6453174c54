// The markup walk: a depth-first walk over the DOM that drives a
// DocumentChunkBuilder, each element styled by the walk's style memory
// (StyleMemory.h); block tags open a container (when their box shows) and a
// paragraph, and text nodes are added with their white space folded.

#include "HtmlBlockParser.h"

#include "CssCascade.h"
#include "CssValues.h"
#include "DocumentChunkBuilder.h"
#include "ImageUrl.h"
#include "MarkupRepair.h"
#include "StyleApplication.h"
#include "StyleContext.h"
#include "StyleMemory.h"
#include "TagTable.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <optional>

namespace HtmlBlockParser {

namespace {

constexpr double kMaxImageSize = 10000.0;

// A negative image size means no size at all.
std::optional<double> imageLength(QStringView value, const Css::LengthContext &lengths)
{
    const std::optional<double> length = Css::parseLength(value, lengths);
    if (!length || !std::isfinite(*length))
        return std::nullopt;
    return *length < 0.0 ? -1.0 : std::min(*length, kMaxImageSize);
}

bool hasBox(const BoxStyle &box)
{
    // A border colour alone draws nothing.
    return box.marginTop > 0.0 || box.marginBottom > 0.0 || box.marginLeft > 0.0
        || box.marginRight > 0.0 || box.paddingTop > 0.0 || box.paddingBottom > 0.0
        || box.paddingLeft > 0.0 || box.paddingRight > 0.0 || box.borderTop > 0.0
        || box.borderBottom > 0.0 || box.borderLeft > 0.0 || box.borderRight > 0.0
        || box.background.isValid();
}

// The dialect of a book's markup, from its format's image provider id.
Dialect dialectOf(const QString &providerId)
{
    return providerId == u"fb2" ? Dialect::FictionBook : Dialect::Xhtml;
}

class MarkupWalker
{
public:
    MarkupWalker(DocumentChunkBuilder &builder, const ParseParams &params,
        const Css::SheetList &sheets, Css::WorkAccount &account, const QString &providerId,
        const QString &bookPath, const QString &baseDir, int sectionDepth)
        : m_builder(builder), m_params(params), m_account(account), m_providerId(providerId),
          m_bookPath(bookPath), m_baseDir(baseDir), m_dialect(dialectOf(providerId)),
          m_styles(params, sheets, account, m_dialect, sectionDepth)
    { }

    // Depth-first, with the open elements on a heap stack rather than the
    // call stack: a book may nest far deeper than a pool thread can recurse.
    void walk(const QDomElement &root)
    {
        m_root = root;
        QList<Frame> frames;
        Frame first;
        if (enter(root, first, -1))
            openFrame(frames, first);
        while (!frames.isEmpty()) {
            if (m_account.stopFlag().isSet())
                return;
            Frame &open = frames.last();
            if (open.next.isNull()) {
                leave(frames.takeLast());
                continue;
            }
            const QDomNode node = open.next;
            open.next = node.nextSibling();
            Frame child;
            if (enter(node, child, frames.size() - 1))
                openFrame(frames, child);
        }
    }

private:
    // An element whose children are being walked.
    struct Frame
    {
        QDomNode next; // the next child to walk
        bool pushedContext = false;
        bool isBlock = false;
        bool hasBox = false;
        bool isListItem = false;
        bool isMath = false;
        BoxStyle box;
    };

    const StyleContext &top() const { return m_styles.top(); }

    // Pushes the frame, with no child of its own styled yet.
    void openFrame(QList<Frame> &frames, const Frame &frame)
    {
        const size_t depth = size_t(frames.size());
        frames.append(frame);
        m_styles.beginChildren(depth);
    }

    // Handles the node's start; true when its children are to be walked.
    bool enter(const QDomNode &node, Frame &frame, qsizetype parent)
    {
        if (node.isText()) {
            appendText(m_mathDepth > 0 ? mathText(node.nodeValue()) : node.nodeValue());
            return false;
        }
        if (!node.isElement())
            return false;

        const QDomElement element = node.toElement();
        QString name = Css::localName(element);
        const Tag tag = tagOf(name);
        if (isLeftOut(tag, element) || (m_mathDepth > 0 && isMathAnnotation(name)))
            return false;
        frame.isMath = name == u"math";
        m_mathDepth += frame.isMath ? 1 : 0;
        if (top().titleMode && (tag == Tag::P || tag == Tag::EmptyLine)) {
            enterTitleLine();
            frame.next = element.firstChild();
            return true;
        }
        if (appendLeaf(tag, element))
            return false;

        std::optional<ElementStyle> own;
        const ElementStyle &style = m_styles.styleOf(element, std::move(name), tag, parent, own);
        if (tag == Tag::Title)
            m_suppressTitleBreak = true; // its first line needs no break before it
        openElement(tag, style, frame);
        frame.next = element.firstChild();
        return true;
    }

    // Elements walked with none of their content.
    bool isLeftOut(Tag tag, const QDomElement &element) const
    {
        if (tag == Tag::Skipped)
            return true;
        // A FictionBook section gets a walk of its own.
        return tag == Tag::Section && m_dialect == Dialect::FictionBook && element != m_root;
    }

    // A paragraph or empty line inside a title: the title's lines stay in
    // its one paragraph, so the element is only a line break and gets no
    // style of its own.
    void enterTitleLine()
    {
        if (!m_suppressTitleBreak)
            appendLineBreak();
        m_suppressTitleBreak = false;
        startLine();
    }

    // The tags that are complete in themselves: their children are ignored
    // and no style is worked out. False for any other tag.
    bool appendLeaf(Tag tag, const QDomElement &element)
    {
        switch (tag) {
        case Tag::Rule:
            m_builder.appendRule(QColor());
            endParagraph();
            return true;
        case Tag::LineBreak:
            appendLineBreak();
            return true;
        case Tag::Image:
            handleImage(element, top());
            return true;
        case Tag::EmptyLine: {
            const double b = m_params.baseFontSize;
            BoxStyle box;
            box.marginTop = 0.5 * b;
            box.marginBottom = 0.5 * b;
            m_builder.finishParagraph();
            m_builder.startContainer(box);
            m_builder.endContainer(box);
            endParagraph();
            return true;
        }
        default:
            return false;
        }
    }

    // Opens a block element's container and paragraph, and pushes the
    // context its children inherit.
    void openElement(Tag tag, const ElementStyle &style, Frame &frame)
    {
        frame.isBlock = style.isBlock;
        frame.hasBox = hasBox(style.box);
        frame.box = style.box;
        if (style.isBlock) {
            m_builder.finishParagraph();
            if (frame.hasBox)
                m_builder.startContainer(style.box);
            ListMarker marker = style.marker;
            if (tag == Tag::Li) {
                frame.isListItem = true;
                m_pendingMarker = marker;
            } else if (!m_pendingMarker.text.isEmpty()) {
                // <li><p>…</p></li>: the item's own paragraph stays empty, so
                // its marker moves to the first paragraph opened inside it.
                marker = m_pendingMarker;
            }
            const StyleContext &context = style.context;
            m_builder.startParagraph(context.align, context.indent, context.lineHeight,
                context.style.fontSize, context.preformatted, marker.text, marker.style);
            m_paragraphOpen = true;
            startLine();
        }
        m_styles.push(style);
        frame.pushedContext = true;
    }

    void leave(const Frame &frame)
    {
        m_mathDepth -= frame.isMath ? 1 : 0;
        if (frame.pushedContext)
            m_styles.pop();
        if (frame.isBlock) {
            m_builder.finishParagraph();
            if (frame.hasBox)
                m_builder.endContainer(frame.box);
            endParagraph();
        }
        if (frame.isListItem)
            clearPendingMarker();
    }

    static bool isFoldedSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

    // MathML shows no white space between its elements, and none at the
    // edges of a token's text: "<mn>4</mn> <mi>f</mi>" reads "4f".
    static QString mathText(const QString &text)
    {
        qsizetype from = 0;
        qsizetype to = text.size();
        while (from < to && isFoldedSpace(text[from]))
            ++from;
        while (to > from && isFoldedSpace(text[to - 1]))
            --to;
        return from == 0 && to == text.size() ? text : text.sliced(from, to - from);
    }

    // Inside "semantics", what a browser leaves unshown: the formula's
    // source in another notation.
    static bool isMathAnnotation(const QString &name)
    {
        return name == u"annotation" || name == u"annotation-xml";
    }

    // A text node of nothing but white space (the indentation of the markup
    // as often as a space between two elements) shows only between inline
    // content of one line, as in a browser: none at a block's edges, none
    // between blocks, and none beside white space already there. Its space
    // therefore waits for the content after it; preformatted text keeps it
    // within its paragraph.
    void appendText(const QString &text)
    {
        if (text.isEmpty())
            return;
        const StyleContext &context = top();
        const bool blank
            = std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
        if (blank && (!m_paragraphOpen || (!m_lineHasContent && !context.preformatted)))
            return;
        if (!m_pendingMarker.text.isEmpty() && (context.preformatted || !blank))
            clearPendingMarker(); // the paragraph holding the marker gets content
        const bool foldsAway
            = !context.preformatted && std::all_of(text.begin(), text.end(), isFoldedSpace);
        if (blank && foldsAway) {
            if (!m_endsWithSpace && !m_pendingSpace)
                m_pendingSpace = context.style;
            return;
        }
        if (!isFoldedSpace(text.front()))
            appendPendingSpace();
        m_pendingSpace.reset();
        m_builder.appendText(text, context.style, context.preformatted);
        m_paragraphOpen = true;
        m_lineHasContent = true;
        m_endsWithSpace = isFoldedSpace(text.back());
    }

    void appendPendingSpace()
    {
        if (m_pendingSpace)
            m_builder.appendText(QStringLiteral(" "), *m_pendingSpace, false);
        m_pendingSpace.reset();
    }

    void appendLineBreak()
    {
        m_builder.appendLineBreak();
        m_paragraphOpen = true;
        startLine();
    }

    // A new line of the open paragraph, or none open.
    void startLine()
    {
        m_lineHasContent = false;
        m_endsWithSpace = false;
        m_pendingSpace.reset();
    }

    void endParagraph()
    {
        m_paragraphOpen = false;
        startLine();
    }

    void clearPendingMarker() { m_pendingMarker = ListMarker(); }

    void handleImage(const QDomElement &element, const StyleContext &context)
    {
        static const QString kReferenceAttributes[] = {QStringLiteral("src"),
            QStringLiteral("xlink:href"), QStringLiteral("href"), QStringLiteral("l:href")};
        QString reference;
        for (const QString &attribute : kReferenceAttributes) {
            reference = element.attribute(attribute);
            if (!reference.isEmpty())
                break;
        }
        if (reference.isEmpty())
            return;
        const QString source = m_providerId.isEmpty()
            ? reference
            : ImageUrl::resolve(m_providerId, reference, m_bookPath, m_baseDir);

        const Css::LengthContext lengths = lengthContext(context.style.fontSize, m_params);
        double width
            = imageLength(element.attribute(QStringLiteral("width")), lengths).value_or(-1.0);
        double height
            = imageLength(element.attribute(QStringLiteral("height")), lengths).value_or(-1.0);
        double maxWidth = -1.0;
        for (const Css::Declaration &declaration : m_styles.declarationsFor(element)) {
            double *target = nullptr;
            if (declaration.property == u"width")
                target = &width;
            else if (declaration.property == u"height")
                target = &height;
            else if (declaration.property == u"max-width")
                target = &maxWidth;
            if (!target)
                continue;
            if (const std::optional<double> length = imageLength(declaration.value, lengths))
                *target = *length;
        }
        if (source.isEmpty())
            return;
        clearPendingMarker();
        appendPendingSpace();
        m_builder.appendImage(source, width, height, maxWidth, context.style);
        m_paragraphOpen = true;
        m_lineHasContent = true;
        m_endsWithSpace = false;
    }

    DocumentChunkBuilder &m_builder;
    const ParseParams &m_params;
    Css::WorkAccount &m_account;
    QString m_providerId;
    QString m_bookPath;
    QString m_baseDir;
    Dialect m_dialect;
    StyleMemory m_styles;
    QDomNode m_root;
    bool m_suppressTitleBreak = false;
    int m_mathDepth = 0; // open "math" elements
    // The marker of the list item being walked, until a paragraph that
    // carries it gets content.
    ListMarker m_pendingMarker;
    // Where the builder stands, for text nodes of white space only: whether
    // a paragraph is open, whether its current line has content and ends
    // with white space, and the style of a space waiting for more content.
    bool m_paragraphOpen = false;
    bool m_lineHasContent = false;
    bool m_endsWithSpace = false;
    std::optional<TextStyle> m_pendingSpace;
};

ContentChunk rawTextChunk(const QString &html, const QString &chunkId)
{
    InlineItem run;
    run.text = html;
    BlockItem paragraph;
    paragraph.inlines.append(run);
    ContentChunk chunk;
    chunk.id = chunkId;
    chunk.blocks.append(paragraph);
    chunk.weight = int(html.size());
    return chunk;
}

} // namespace

QList<ContentChunk> parseChunks(const QDomElement &root, const QString &chunkId,
    int weightThreshold, const ParseParams &parseParams, const Css::StyleSheet *styleSheet,
    const QString &providerId, const QString &bookPath, const QString &baseDir, int sectionDepth)
{
    const Css::SheetList sheets = styleSheet ? Css::SheetList(*styleSheet) : Css::SheetList();
    // A walk on its own is an open of its own.
    Css::WorkAccount account(Css::kOpenAllowance);
    QList<ContentChunk> chunks = parseChunks(root, chunkId, weightThreshold, parseParams, sheets,
        providerId, bookPath, baseDir, sectionDepth, account);
    if (account.exhausted())
        qWarning() << "Style sheet rules left out of" << chunkId
                   << "past the work a book's styles may take";
    return chunks;
}

QList<ContentChunk> parseChunks(const QDomElement &root, const QString &chunkId,
    int weightThreshold, const ParseParams &parseParams, const Css::SheetList &sheets,
    const QString &providerId, const QString &bookPath, const QString &baseDir, int sectionDepth,
    Css::WorkAccount &account)
{
    if (root.isNull())
        return {};
    DocumentChunkBuilder builder(chunkId, weightThreshold);
    MarkupWalker walker(
        builder, parseParams, sheets, account, providerId, bookPath, baseDir, sectionDepth);
    walker.walk(root);
    builder.finishParagraph();
    return builder.build();
}

QList<ContentChunk> parseChunks(const QString &html, const QString &chunkId, int weightThreshold,
    const ParseParams &parseParams, const StopFlag &stop)
{
    if (html.trimmed().isEmpty())
        return {};
    const QDomDocument document = MarkupRepair::parse(html, stop);
    const QDomElement root = document.documentElement();
    if (root.isNull() && stop.isSet())
        return {};
    if (root.isNull())
        return {rawTextChunk(html, chunkId)};
    return parseChunks(
        root, chunkId, weightThreshold, parseParams, nullptr, QString(), QString(), QString(), 1);
}

} // namespace HtmlBlockParser
