#pragma once

// The reflowable document model: a book is a list of ContentChunk rows, each
// a flat list of blocks (container marks, paragraphs, rules); paragraphs hold
// inline runs. Plain values only, copied freely. Lengths are device-independent
// pixels parsed at a base font size of 16; an invalid QColor means "not set".

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <memory>

// Markup and CSS are parsed at this base font size; layout scales what was
// parsed by the reader's font size over it, so a size change needs no parse.
constexpr double kParseBaseFontSize = 16.0;

// Alignment of a paragraph's lines, stored as an int.
enum class TextAlign : int {
    Justify = 0,
    Left = 1,
    Center = 2,
    Right = 3,
};

struct TextStyle
{
    enum Transform { NoTransform = 0, Uppercase = 1, Lowercase = 2, Capitalize = 3 };

    // Members ordered by size, so that no padding sits between them: a book
    // holds one style a run and several a block while it is open.

    // Preferred families in order; "serif", "sans-serif" and "monospace" may
    // appear. Empty means the reader's font.
    QStringList fontFamilies;
    double fontSize = kParseBaseFontSize;
    double letterSpacing = 0.0;
    double verticalOffset = 0.0; // positive raises (superscript)
    int weight = 400; // 100..900, bold is 700
    int textTransform = NoTransform;
    QColor color; // invalid: the reader's text colour
    QColor background; // behind the run's glyphs
    bool italic = false;
    bool smallCaps = false;
    bool underline = false;
    bool strikeOut = false;
    bool overline = false;
    bool link = false;

    bool operator==(const TextStyle &) const = default;
};

// The box of a container; each group is held top, bottom, left, right.
struct BoxStyle
{
    double marginTop = 0.0;
    double marginBottom = 0.0;
    double marginLeft = 0.0;
    double marginRight = 0.0;
    double paddingTop = 0.0;
    double paddingBottom = 0.0;
    double paddingLeft = 0.0;
    double paddingRight = 0.0;
    double borderTop = 0.0;
    double borderBottom = 0.0;
    double borderLeft = 0.0;
    double borderRight = 0.0;
    QColor borderColor; // one colour for all four borders
    QColor background;

    bool operator==(const BoxStyle &) const = default;
};

struct InlineItem
{
    enum Kind { Text = 0, Image = 1, LineBreak = 2 };

    QString text;
    TextStyle style;
    QString imageSource; // an image URL
    double imageWidth = -1.0; // -1: unset
    double imageHeight = -1.0;
    double imageMaxWidth = -1.0;
    int kind = Text; // last, in the padding a style leaves

    bool operator==(const InlineItem &) const = default;
};
// Its members are all relocatable: a growing run list is moved by realloc,
// without holding the old and the new copy at once.
Q_DECLARE_TYPEINFO(InlineItem, Q_RELOCATABLE_TYPE);

// A list marker set before a paragraph's first line, in its own style.
struct ListMarker
{
    QString text;
    TextStyle style;

    bool operator==(const ListMarker &) const = default;
};

// A block's marker, held apart and shared by the block's copies: most blocks
// have none, and a book holds a block for every paragraph and container mark
// while it is open. Compares by value; no marker equals an empty one.
class SharedListMarker
{
public:
    const ListMarker &get() const
    {
        static const ListMarker none;
        return m_marker ? *m_marker : none;
    }
    void set(ListMarker marker)
    {
        m_marker = marker == ListMarker() ? nullptr
                                          : std::make_shared<const ListMarker>(std::move(marker));
    }
    bool operator==(const SharedListMarker &other) const
    {
        return m_marker == other.m_marker || get() == other.get();
    }

private:
    std::shared_ptr<const ListMarker> m_marker;
};

struct BlockItem
{
    enum Type { ContainerStart = 0, ContainerEnd = 1, Paragraph = 2, Rule = 3 };

    // Ordered as TextStyle's members are, without padding between them.
    BoxStyle box; // container start and end
    double indent = 0.0; // first-line indent, may be negative
    double lineHeight = 0.0; // factor of the font size; 0: the reader's line spacing
    double fontSize = kParseBaseFontSize;
    SharedListMarker marker; // set before the first line
    QList<InlineItem> inlines;
    QColor ruleColor; // invalid: the reader's default
    int type = Paragraph;
    TextAlign align = TextAlign::Justify;
    bool preformatted = false;

    const QString &prefix() const { return marker.get().text; }
    const TextStyle &prefixStyle() const { return marker.get().style; }

    bool operator==(const BlockItem &) const = default;
};

struct ContentChunk
{
    QString id;
    QList<BlockItem> blocks;
    int weight = 0; // sum of the block weights
    int reopenedContainers = 0; // container starts placed at the front after a cut

    bool operator==(const ContentChunk &) const = default;
};

// The two bases markup and CSS values resolve against.
struct ParseParams
{
    double baseFontSize = kParseBaseFontSize; // element defaults, keywords, rem, absolute units
    double percentBase = 600.0; // width that percentages refer to

    bool operator==(const ParseParams &) const = default;
};

namespace ChunkWeights {

// Small images (both sides in (0, 48]) count like a character; anything else,
// an unset size included, like a full page of text.
constexpr double kSmallImageMax = 48.0;
constexpr int kSmallImageWeight = 1;
constexpr int kLargeImageWeight = 1800;
constexpr int kRuleWeight = 1;

// Weights saturate at INT_MAX: a hostile paragraph of millions of images
// must not wrap a chunk's weight negative.
inline int addWeights(int a, int b)
{
    const qint64 sum = qint64(a) + qint64(b);
    return sum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(sum);
}

inline int inlineWeight(const InlineItem &item)
{
    switch (item.kind) {
    case InlineItem::Text:
        return int(qMin<qsizetype>(item.text.size(), std::numeric_limits<int>::max()));
    case InlineItem::Image: {
        const bool small = item.imageWidth > 0.0 && item.imageWidth <= kSmallImageMax
            && item.imageHeight > 0.0 && item.imageHeight <= kSmallImageMax;
        return small ? kSmallImageWeight : kLargeImageWeight;
    }
    default:
        return 0;
    }
}

inline int blockWeight(const BlockItem &block)
{
    switch (block.type) {
    case BlockItem::Paragraph: {
        int sum = 0;
        for (const InlineItem &item : block.inlines)
            sum = addWeights(sum, inlineWeight(item));
        return sum;
    }
    case BlockItem::Rule:
        return kRuleWeight;
    default:
        return 0;
    }
}

} // namespace ChunkWeights
