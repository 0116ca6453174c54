#pragma once

// The reflowable document model: a book is a list of ContentChunk rows, each
// a flat list of blocks (container marks, paragraphs, rules); paragraphs hold
// inline runs. Plain values only, copied freely. Lengths are device-independent
// pixels parsed at a base font size of 16; an invalid QColor means "not set".

#include <QColor>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <limits>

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

// A part most values of a kind leave at its default, held apart and shared
// by copies: a book holds a block for every paragraph and container mark and
// a run for every stretch of styled text while it is open, and one pointer
// costs far less than the part. Compares by value; none equals a default one.
template <typename T> class SharedPart
{
public:
    const T &get() const
    {
        static const T none;
        return m_node ? m_node->value : none;
    }
    void set(T value) { m_node = value == T() ? nullptr : new const Node(std::move(value)); }
    bool operator==(const SharedPart &other) const
    {
        return m_node == other.m_node || get() == other.get();
    }
    // The record held, null for none: what keeps it counts it once.
    const void *record() const { return m_node.data(); }

private:
    struct Node : QSharedData
    {
        explicit Node(T v) : value(std::move(v)) { }
        T value;
    };
    QExplicitlySharedDataPointer<const Node> m_node;

public:
    static constexpr qsizetype kRecordBytes = qsizetype(sizeof(Node));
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

// What an image run shows, in parse units.
struct InlineImage
{
    QString source; // an image URL
    double width = -1.0; // -1: unset
    double height = -1.0;
    double maxWidth = -1.0;

    bool operator==(const InlineImage &) const = default;
};

struct InlineItem
{
    enum Kind { Text = 0, Image = 1, LineBreak = 2 };

    QString text;
    TextStyle style;
    SharedPart<InlineImage> image; // set on image runs only
    int kind = Text;

    const QString &imageSource() const { return image.get().source; }
    double imageWidth() const { return image.get().width; }
    double imageHeight() const { return image.get().height; }
    double imageMaxWidth() const { return image.get().maxWidth; }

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

struct BlockItem
{
    enum Type { ContainerStart = 0, ContainerEnd = 1, Paragraph = 2, Rule = 3 };

    // Ordered as TextStyle's members are, without padding between them.
    SharedPart<BoxStyle> boxPart; // container start and end; see box()
    double indent = 0.0; // first-line indent, may be negative
    double lineHeight = 0.0; // factor of the font size; 0: the reader's line spacing
    double fontSize = kParseBaseFontSize;
    SharedPart<ListMarker> marker; // set before the first line
    QList<InlineItem> inlines;
    QColor ruleColor; // invalid: the reader's default
    int type = Paragraph;
    TextAlign align = TextAlign::Justify;
    bool preformatted = false;

    const BoxStyle &box() const { return boxPart.get(); }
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
        const InlineImage &image = item.image.get();
        const bool small = image.width > 0.0 && image.width <= kSmallImageMax && image.height > 0.0
            && image.height <= kSmallImageMax;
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
