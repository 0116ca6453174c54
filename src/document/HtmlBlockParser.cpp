// The markup walk: a depth-first walk over the DOM that keeps a stack of
// inherited style contexts and drives a DocumentChunkBuilder. An element's
// context is its parent's, shaped by the tag table's defaults, the "align"
// attribute and its CSS (StyleApplication), then the list item rules; block
// tags open a container (when their box shows) and a paragraph.

#include "HtmlBlockParser.h"

#include "CssCascade.h"
#include "CssValues.h"
#include "DocumentChunkBuilder.h"
#include "ImageUrl.h"
#include "MarkupRepair.h"
#include "StyleApplication.h"
#include "StyleContext.h"
#include "TagTable.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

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

class Builder
{
public:
    Builder(DocumentChunkBuilder &builder, const ParseParams &params, const Css::SheetList &sheets,
        Css::WorkAccount &account, const QString &providerId, const QString &bookPath,
        const QString &baseDir, int sectionDepth)
        : m_builder(builder), m_params(params), m_account(account), m_providerId(providerId),
          m_bookPath(bookPath), m_baseDir(baseDir), m_sectionDepth(sectionDepth),
          m_fictionBook(providerId == u"fb2")
    {
        if (sheets.ruleCount() > 0)
            m_cascade.emplace(sheets, account);
        StyleContext root;
        root.style.fontSize = params.baseFontSize;
        m_contextStack.append(root);
        m_contextIds.append(m_cascade ? 0 : -1);
        m_styleCount = 1;
    }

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
    // An element's own style, worked out before it opens.
    struct ElementStyle
    {
        StyleContext context; // what its children inherit
        BoxStyle box;
        bool isBlock = false;
        ListMarker marker;
        // The number of the context among the walk's worked-out styles; -1
        // when it has none.
        int id = -1;
    };

    // What styling reads of an element, read once: its local name and the
    // attributes the cascade reads, and its "align" attribute.
    struct ElementFacts
    {
        Css::ElementAttributes css;
        QString align;
    };

    // A child styled afresh, with what was read of it and its style: the
    // walk's, or its own when the walk keeps none for it.
    struct StyledChild
    {
        quint64 serial = 0; // the cascade's number for it
        ElementFacts facts;
        const ElementStyle *style = nullptr;
        ElementStyle own;
    };

    // The last children of one element styled afresh, oldest first, in a
    // ring: a slot is reused in place, so a style it owns stays put while
    // the child's descendants are walked.
    struct StyledChildren
    {
        std::array<StyledChild, 4> ring;
        size_t oldest = 0;
        size_t count = 0;

        StyledChild &at(size_t i) { return ring[(oldest + i) % ring.size()]; }
        // The oldest makes room: siblings of a few kinds take turns.
        StyledChild &add()
        {
            if (count < ring.size())
                return at(count++);
            StyledChild &slot = ring[oldest];
            oldest = (oldest + 1) % ring.size();
            return slot;
        }
        void clear() { oldest = count = 0; }
    };

    // An element's style is worked out from its parent's context, its name,
    // its "align" and "style" attributes and the sheet rules it got, and
    // from nothing else: elements for which all of these are the same get
    // the same style, worked out once.
    struct StyleKey
    {
        int parent;
        int rules;
        QString name;
        QString align;
        QString style;
    };
    // The same, looked up without copying the element's strings.
    struct StyleView
    {
        int parent;
        int rules;
        QStringView name;
        QStringView align;
        QStringView style;
    };
    // Seeded like QHash: a book cannot pick names that all land in one
    // bucket.
    struct StyleHash
    {
        using is_transparent = void;
        StyleHash() : seed(QHashSeed::globalSeed()) { }
        size_t seed;
        template <typename Key> size_t operator()(const Key &key) const
        {
            return qHashMulti(seed, key.parent, key.rules, QStringView(key.name),
                QStringView(key.align), QStringView(key.style));
        }
    };
    struct StyleEqual
    {
        using is_transparent = void;
        template <typename A, typename B> bool operator()(const A &a, const B &b) const
        {
            return a.parent == b.parent && a.rules == b.rules
                && QStringView(a.name) == QStringView(b.name)
                && QStringView(a.align) == QStringView(b.align)
                && QStringView(a.style) == QStringView(b.style);
        }
    };
    // Styles one walk keeps; past this, elements are styled each time.
    static constexpr qsizetype kMaxStyles = 1 << 14;

    // An element whose children are being walked.
    struct Frame
    {
        QDomNode next; // the next child to walk
        bool pushedContext = false;
        bool isBlock = false;
        bool hasBox = false;
        bool isListItem = false;
        BoxStyle box;
    };

    const StyleContext &top() const { return m_contextStack.constLast(); }

    // Pushes the frame, with no child of its own styled yet. The styled
    // children live beside the frames, by depth, so that the frames of the
    // many elements that never get one stay small.
    void openFrame(QList<Frame> &frames, const Frame &frame)
    {
        const size_t depth = size_t(frames.size());
        frames.append(frame);
        // Styles are shared between siblings with sheets only.
        if (!m_cascade)
            return;
        if (m_styledChildren.size() <= depth)
            m_styledChildren.resize(depth + 1);
        m_styledChildren[depth].clear();
    }

    // Handles the node's start; true when its children are to be walked.
    bool enter(const QDomNode &node, Frame &frame, qsizetype parent)
    {
        if (node.isText()) {
            appendText(node.nodeValue());
            return false;
        }
        if (!node.isElement())
            return false;

        const QDomElement element = node.toElement();
        QString name = localTagName(element);
        const Tag tag = tagOf(name);
        if (isLeftOut(tag, element))
            return false;
        if (top().titleMode && (tag == Tag::P || tag == Tag::EmptyLine)) {
            enterTitleLine();
            frame.next = element.firstChild();
            return true;
        }
        if (appendLeaf(tag, element))
            return false;

        ElementFacts facts = factsOf(element, std::move(name));
        std::optional<ElementStyle> own;
        const ElementStyle *style = nullptr;
        if (parent >= 0 && m_cascade)
            style
                = &sharedStyleOf(element, std::move(facts), tag, m_styledChildren[size_t(parent)]);
        else
            style = &styleOf(element, facts, tag, own.emplace());
        if (tag == Tag::Title)
            m_suppressTitleBreak = true; // its first line needs no break before it
        openElement(tag, *style, frame);
        frame.next = element.firstChild();
        return true;
    }

    // Elements walked with none of their content.
    bool isLeftOut(Tag tag, const QDomElement &element) const
    {
        if (tag == Tag::Skipped)
            return true;
        // A FictionBook section gets a walk of its own.
        return tag == Tag::Section && m_fictionBook && element != m_root;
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

    // Without sheets, only what the walk reads itself.
    ElementFacts factsOf(const QDomElement &element, QString name) const
    {
        static const QString kId = QStringLiteral("id");
        static const QString kClass = QStringLiteral("class");
        static const QString kStyle = QStringLiteral("style");
        static const QString kAlign = QStringLiteral("align");
        ElementFacts facts;
        facts.css.name = std::move(name);
        // Most elements have none, and each lookup reads the element's map.
        if (!element.hasAttributes())
            return facts;
        if (m_cascade) {
            facts.css.id = element.attribute(kId);
            facts.css.classText = element.attribute(kClass);
        }
        facts.css.style = element.attribute(kStyle);
        facts.align = element.attribute(kAlign);
        return facts;
    }

    // The parent's context shaped, in this order, by the tag's defaults,
    // the "align" attribute, the CSS and the list item rules; with sheets,
    // taken from the walk's styles when an element styled before had the
    // same key.
    // The style is the walk's, or is put in own.
    const ElementStyle &styleOf(
        const QDomElement &element, const ElementFacts &facts, Tag tag, ElementStyle &own) const
    {
        int rules = -1;
        const QList<Css::Declaration> declarations = declarationsFor(element, facts, &rules);
        const int parent = m_contextIds.constLast();
        if (!m_cascade || parent < 0 || rules == -1) {
            styleOf(facts, tag, declarations, own);
            return own;
        }
        // A chain number stands for the name too.
        const bool byChain = rules >= 0 && facts.align.isEmpty() && facts.css.style.isEmpty();
        if (byChain && size_t(rules) < m_chainStyles.size()
            && m_chainStyles[size_t(rules)].parent == parent)
            return *m_chainStyles[size_t(rules)].style;
        const StyleView view {parent, rules, facts.css.name, facts.align, facts.css.style};
        const auto found = m_styles.find(view);
        const ElementStyle *style = nullptr;
        if (found != m_styles.end()) {
            style = &found->second;
        } else if (qsizetype(m_styles.size()) >= kMaxStyles) {
            styleOf(facts, tag, declarations, own);
            return own;
        } else {
            const StyleKey key {parent, rules, facts.css.name, facts.align, facts.css.style};
            ElementStyle &made = m_styles.try_emplace(key).first->second;
            styleOf(facts, tag, declarations, made);
            made.id = m_styleCount++;
            style = &made;
        }
        if (byChain) {
            if (m_chainStyles.size() <= size_t(rules))
                m_chainStyles.resize(size_t(rules) + 1);
            m_chainStyles[size_t(rules)] = {parent, style};
        }
        return *style;
    }

    // Sets every part of style: it may hold an earlier element's.
    void styleOf(const ElementFacts &facts, Tag tag, const QList<Css::Declaration> &declarations,
        ElementStyle &style) const
    {
        style.context = top();
        style.box = BoxStyle();
        style.id = -1;
        applyTagDefaults(tag, style.context, style.box,
            TagRules {m_params.baseFontSize, m_fictionBook, m_sectionDepth});
        if (!facts.align.isEmpty())
            applyAlignAttribute(facts.align.toLower(), style.context);
        style.isBlock = isBlockTag(facts.css.name, m_fictionBook);
        if (!declarations.isEmpty())
            applyDeclarations(declarations, style.context, style.box, m_params, style.isBlock);
        style.marker = applyItemRules(tag, style.context);
    }

    // An element's style is its last styled sibling's when both have the
    // same name and styled attributes: styleOf reads nothing else of the
    // element (the cascade nothing of its siblings), and the parent's
    // context is the same for both. Worth it with sheets only: without,
    // styling is about as cheap as comparing.
    const ElementStyle &sharedStyleOf(
        const QDomElement &element, ElementFacts &&facts, Tag tag, StyledChildren &styled) const
    {
        for (size_t i = 0; i < styled.count; ++i) {
            const StyledChild &child = styled.at(i);
            if (child.facts.css.name == facts.css.name
                && sameStyledAttributes(child.facts, facts, *m_cascade)
                && m_cascade->shareStyle(element, facts.css, child.serial))
                return *child.style;
        }
        StyledChild &child = styled.add();
        child.style = &styleOf(element, facts, tag, child.own);
        child.serial = m_cascade->lastStyled();
        child.facts = std::move(facts);
        return *child.style;
    }

    // Whether two elements of the same name have the same attributes that
    // styling reads: the "align" attribute here, and the classes, the
    // "style" attribute and the ids the cascade reads. An id no rule names
    // plays no part, and many books give every paragraph one; links differ
    // in their targets only.
    static bool sameStyledAttributes(
        const ElementFacts &a, const ElementFacts &b, const Css::Cascade &cascade)
    {
        if (a.css.classText != b.css.classText || a.css.style != b.css.style || a.align != b.align)
            return false;
        return a.css.id == b.css.id || (!cascade.usesId(a.css.id) && !cascade.usesId(b.css.id));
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
        m_contextStack.append(style.context);
        m_contextIds.append(style.id);
        frame.pushedContext = true;
    }

    void leave(const Frame &frame)
    {
        if (frame.pushedContext) {
            m_contextStack.removeLast();
            m_contextIds.removeLast();
        }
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

    QList<Css::Declaration> declarationsFor(const QDomElement &element) const
    {
        return declarationsFor(element, factsOf(element, localTagName(element)), nullptr);
    }

    // rules: see Css::Cascade::declarations.
    QList<Css::Declaration> declarationsFor(
        const QDomElement &element, const ElementFacts &facts, int *rules) const
    {
        if (m_cascade)
            return m_cascade->declarations(element, facts.css, rules);
        if (rules)
            *rules = Css::Cascade::kNoSheetRules;
        if (!facts.css.style.isEmpty())
            return Css::parseDeclarations(facts.css.style);
        return {};
    }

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
        for (const Css::Declaration &declaration : declarationsFor(element)) {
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
    // The sheets' cascade over this document, spending from the account.
    mutable std::optional<Css::Cascade> m_cascade;
    QString m_providerId;
    QString m_bookPath;
    QString m_baseDir;
    int m_sectionDepth;
    bool m_fictionBook;
    QDomNode m_root;
    QList<StyleContext> m_contextStack;
    // The number of each context of the stack among the walk's styles.
    QList<int> m_contextIds;
    // Nodes stay put: children point at their styles.
    mutable std::unordered_map<StyleKey, ElementStyle, StyleHash, StyleEqual> m_styles;
    mutable int m_styleCount = 0;
    // By chain: the style last taken from m_styles for an element of the
    // chain without "align" or "style" attributes, and the context it was
    // worked out in. Most elements find theirs here, without a lookup.
    struct ChainStyle
    {
        int parent = -1;
        const ElementStyle *style = nullptr;
    };
    mutable std::vector<ChainStyle> m_chainStyles;
    // By frame depth: the last children of that frame styled afresh, whose
    // styles their siblings may share.
    // A deque: growing it leaves the styles children point at in place.
    std::deque<StyledChildren> m_styledChildren;
    bool m_suppressTitleBreak = false;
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
    Builder walker(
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
