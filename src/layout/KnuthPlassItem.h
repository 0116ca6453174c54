#pragma once

#include "ChunkLayout.h"
#include "FrameBudget.h"

#include <QColor>
#include <QGlyphRun>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

class GlyphGatherer;
class IBookImageResolver;
class WordShapes;
class QPainter;
class QThreadPool;

// Paints one ChunkLayout: word runs, images, rules and container decorations,
// in the reader's colours or, when asked, in the book's own colours kept
// readable against their background. Creatable in QML as KnuthPlassItem.
//
// Memory follows the window, not the item: a row of a long paragraph can be
// millions of pixels tall, so the scene graph gets an image of the part of the
// item around what the window shows (at most the window's size on each side
// of it), painted again when the view scrolls past it. Words are shaped on the
// item's thread for the lines of that part only, just before the frame that
// paints them; a layout that keeps its lines as breaks has those lines placed
// there and then too. That shaping draws on the GUI thread's FrameBudget: a
// part whose words do not fit what is left of it (thousands of words never
// shaped, glyphs of fonts never loaded) is painted on the pool instead, and
// shown when it is ready. A part that replaces one shown (the width or the
// colours changed) is painted on framePool() while the frame waits for it,
// a frame at most: the rows in view paint side by side.
//
// paint() may run on the scene graph's render thread while the GUI thread is
// blocked; there it reads only the converted layout, the glyphs shaped for it,
// the item's properties and the shared image cache, and never waits on the
// image resolver. The resolver is held by the paint cache, under its lock.
class KnuthPlassItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QVariant layout READ layout WRITE setLayout NOTIFY layoutChanged FINAL)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor dimColor READ dimColor WRITE setDimColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(
        QColor surfaceColor READ surfaceColor WRITE setSurfaceColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(bool useBookColours READ useBookColours WRITE setUseBookColours NOTIFY
            useBookColoursChanged FINAL)
    Q_PROPERTY(double horizontalMargin READ horizontalMargin WRITE setHorizontalMargin NOTIFY
            horizontalMarginChanged FINAL)

public:
    explicit KnuthPlassItem(QQuickItem *parent = nullptr);
    ~KnuthPlassItem() override;

    // Shared by all items, present and future; not owned. Images fetched
    // through a previous resolver are dropped. Returns at once, without
    // waiting for a fetch inside the previous one: it may be destroyed once
    // PaintImageCache::waitForFetches() has returned.
    static void setImageResolver(IBookImageResolver *resolver);
    static IBookImageResolver *imageResolver();

    // Frames drawn while an item in view held no layout (its row was not
    // laid out yet), in all windows since start: what a reader saw empty.
    // An item hidden (a list's pooled one, say) is not in view, wherever it
    // stands.
    static int framesWithoutText();
    // Images painted for the scene graph by all items since start.
    static int imagesPainted();
    // Where the parts of rows no frame waits for are painted (the margins
    // around what the window shows, rows ahead of it): a pool of its own,
    // whose threads yield their cores to the GUI thread's frames.
    static QThreadPool *aheadPool();
    // Where the parts in view are painted for the frame that shows them,
    // while that frame waits: the rows a window shows paint side by side
    // instead of one after another on the GUI thread. Its threads stay, and
    // so do the words each has shaped.
    static QThreadPool *framePool();
    // Row parts whose fonts the frame pool's threads have been set to paint
    // with once, ahead of any frame that waits for them, since start.
    static int partsWarmed();

    QVariant layout() const { return m_layoutVariant; }
    // Stores and signals on every call, equal value or not; converts and
    // shapes only when the variant holds another layout than the one shown.
    void setLayout(const QVariant &layout);
    // The layout converted from the variant; empty when it holds none.
    const ChunkLayout &chunkLayout() const { return m_layout; }

    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);
    QColor linkColor() const { return m_linkColor; }
    void setLinkColor(const QColor &color);
    QColor dimColor() const { return m_dimColor; }
    void setDimColor(const QColor &color);
    QColor surfaceColor() const { return m_surfaceColor; }
    void setSurfaceColor(const QColor &color);

    bool useBookColours() const { return m_useBookColours; }
    void setUseBookColours(bool use);

    double horizontalMargin() const { return m_horizontalMargin; }
    void setHorizontalMargin(double margin);

    // WCAG 2.0 relative luminance, 0 (black) to 1 (white).
    static double relativeLuminance(const QColor &color);
    // WCAG 2.0 contrast ratio, 1 to 21.
    static double contrastRatio(const QColor &a, const QColor &b);

    // Draws the part of the item inside the painter's clip (the whole item
    // without a clip), in item coordinates.
    void paint(QPainter *painter);

    // The part of the item the scene graph last got an image of, in item
    // coordinates; empty while none is shown.
    QRectF paintedArea() const { return m_paintedArea; }
    // The lines whose words are shaped now, first and one past the last.
    std::pair<qsizetype, qsizetype> shapedLines() const
    {
        return {m_shapedFirst, m_shapedFirst + m_shapedLines.size()};
    }

signals:
    void layoutChanged();
    void colorsChanged();
    void useBookColoursChanged();
    void horizontalMarginChanged();
    // Before a frame that shows the item while it holds no layout: a handler
    // that sets one now has it drawn in that frame.
    void layoutMissing();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    // Word runs drawn together: consecutive runs of one line that get one
    // colour, shaped once when the layout is set.
    struct ShapedSegment
    {
        qsizetype firstRun = 0;
        qsizetype runCount = 0;
        QList<QGlyphRun> glyphs; // in item coordinates
    };
    // What the scene graph's image was painted with, besides the layout and
    // the part of the item: an image painted with other values is painted
    // again.
    struct PaintStyle
    {
        QColor text;
        QColor link;
        QColor dim;
        QColor surface;
        bool bookColours = false;
        double margin = 0.0;
        QSizeF size;
        qreal ratio = 1.0;
        bool operator==(const PaintStyle &) const = default;
    };
    // What an item built for a layout it showed: the words shaped for its
    // lines and the image painted of it. Kept a while when the item shows
    // another row (the list reuses its items), so that the row shown again
    // is neither shaped nor painted again.
    struct Built
    {
        ChunkLayout layout; // keeps alive the lists that identify it
        QList<QList<ShapedSegment>> shapedLines;
        qsizetype shapedFirst = 0;
        double shapedMargin = 0.0;
        QList<PositionedLine> placedLines;
        qsizetype placedFirst = 0;
        QImage image;
        QRectF imageArea;
        PaintStyle imageStyle;
    };
    // The part of the item a paint draws, and the shift of every rectangle.
    // top and bottom in item coordinates; dx and dy move what is drawn
    // there to the painter's (dy keeps the painter's numbers small in a tall
    // item: text drawing rounds far-off coordinates).
    struct Band
    {
        double top = 0.0;
        double bottom = 0.0;
        double dx = 0.0;
        double dy = 0.0;
        QRectF shifted(const QRectF &r) const { return r.translated(dx, dy); }
        bool shows(const QRectF &r) const { return !(top > r.y() + r.height() || r.y() > bottom); }
    };

    void setColor(QColor &member, const QColor &color);
    void onImageReady(const QString &url);
    // Everything shown must be painted again.
    void repaint();
    void followWindow(QQuickWindow *shownIn);
    // Before each frame: follows the window over the item.
    void beforeFrame();
    QRectF visibleArea() const;
    // Shapes the lines that cross `area`, dropping the glyphs of the others;
    // a layout that keeps its lines as breaks has them placed first. With a
    // `share`, only when the shaping fits that share of the turn's
    // FrameBudget and does not overrun: false when it did not (the lines
    // crossing the area are not all shaped then).
    bool shapeLines(const QRectF &area, std::optional<FrameBudget::Share> share = std::nullopt);
    // The lines paint can draw: all of an ordinary layout's; of one that
    // keeps its lines as breaks, those placed for the part shown, the first
    // of them being line linesFirst().
    const QList<PositionedLine> &paintableLines() const
    {
        return m_layout.broken ? m_placedLines : m_layout.lines;
    }
    qsizetype linesFirst() const { return m_layout.broken ? m_placedFirst : 0; }
    bool holdsSameLayout(const QVariant &layout) const;
    static bool sameLayout(const ChunkLayout &a, const ChunkLayout &b);
    // Keeps what was built for the layout shown, and takes what was built
    // for `next` when some item kept it.
    void keepBuilt();
    void takeBuilt(const ChunkLayout &next);
    PaintStyle paintStyle(qreal ratio) const;

    // What painting reads: the item's, or a copy of it on a pool thread.
    struct PaintSource
    {
        const ChunkLayout &layout;
        const QList<PositionedLine> &lines; // the paintable lines
        qsizetype linesFirst = 0;
        const QList<QList<ShapedSegment>> &shaped;
        qsizetype shapedFirst = 0;
        PaintStyle style;
        int dpiX = 0;
        int dpiY = 0;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    };
    PaintSource paintSource() const;
    static QList<ShapedSegment> shapeLine(WordShapes &shapes, const PositionedLine &line,
        double margin, Qt::LayoutDirection direction, GlyphGatherer &gatherer);
    // Whether the image at hand shows `area` as the item would paint it now.
    bool holdsImageFor(const QRectF &area, qreal ratio) const;
    // An item the list made beyond the window gets its image painted on the
    // pool, so that it comes into view painted.
    void paintAhead();
    // While in view: the part of a tall row the view moves into.
    void paintNextAhead(const QRectF &visible);
    // The image of `area` painted on the pool, shown once it is ready: what
    // the GUI thread's budget has no room for this turn. `needed` when the
    // view shows nothing of it otherwise.
    void paintOnPool(const QRectF &area, bool needed = false);
    bool paintingOnPool(const QRectF &area, qreal ratio) const;
    // Counted in imagesPainted() when painted; the uncounted one paints what
    // no frame shows.
    static QImage paintedOnThisThread(const ChunkLayout &layout, const PaintStyle &style,
        Qt::LayoutDirection direction, QRectF area);
    static QImage paintedUncounted(const ChunkLayout &layout, const PaintStyle &style,
        Qt::LayoutDirection direction, QRectF area);
    // The lines that cross `area` as paint reads them: placed first when the
    // layout keeps its lines as breaks. Their indices, from first to end.
    std::pair<qsizetype, qsizetype> placeLines(const QRectF &area);
    // What shaping lines first to end would cost this thread now, in
    // estimated microseconds; lines shaped already count for nothing.
    qint64 shapingCostUs(qsizetype first, qsizetype end) const;

    // The part in view painted on the frame pool for the next frame.
    struct InViewPaint;
    enum class InViewImage { None, Taken, Late };
    // Starts painting `area` on the frame pool; false where it cannot (no
    // window, or not on the item's thread).
    bool paintInViewOnPool(const QRectF &area);
    // In the frame: waits for the part in view painted on the pool, until a
    // frame after its start at most, or paints it here when no pool thread
    // has taken it and the turn's budget has room for its words; Taken once
    // m_image holds it, Late when it shows at a frame to come.
    InViewImage takeInViewPaint(const QRectF &area, qreal ratio);
    void onInViewPainted(const std::shared_ptr<InViewPaint> &paint);
    // After a row's first part is shaped here: once the frame is out, each
    // frame-pool thread paints it too, the image dropped, when it shows fonts
    // those threads have not painted with. The first width change then finds
    // their fonts loaded and words shaped, as every later one does.
    void warmFramePool(const QRectF &part);
    // Before a frame: readies `part` of the item in view to be shown, shaped
    // here within the turn's `share` or painted on the frame pool; false when
    // it is not.
    bool showNext(const QRectF &part, FrameBudget::Share share);
    // In the frame: whether the image shown stays, as the part in view comes
    // from a pool later.
    bool waitsForPool(const QRectF &area, qreal ratio);

    static void paintBand(QPainter *painter, const PaintSource &src, const Band &band);
    static void paintDecorations(QPainter *painter, const PaintSource &src, const Band &band);
    static void paintRules(QPainter *painter, const PaintSource &src, const Band &band);
    static void paintText(QPainter *painter, const PaintSource &src, const Band &band);
    static void paintImages(QPainter *painter, const PaintSource &src, const Band &band);

    QVariant m_layoutVariant;
    ChunkLayout m_layout;
    // Of a layout that keeps its lines as breaks: those placed for the
    // part shown, from line m_placedFirst on. Made and read as the glyphs.
    QList<PositionedLine> m_placedLines;
    qsizetype m_placedFirst = 0;
    // Made on the item's thread; paint only reads them, on the render thread
    // only while the item's thread is blocked, as it reads m_layout. The
    // glyphs keep that thread's fonts alive. Lines m_shapedFirst onwards.
    QList<QList<ShapedSegment>> m_shapedLines;
    qsizetype m_shapedFirst = 0;
    int m_shapedDpiX = 0;
    int m_shapedDpiY = 0;
    Qt::LayoutDirection m_shapedDirection = Qt::LayoutDirectionAuto;
    std::shared_ptr<WordShapes> m_wordShapes;
    QColor m_textColor {0xc4, 0xc8, 0xd8};
    QColor m_linkColor {0x57, 0x85, 0xc1};
    QColor m_dimColor {0x71, 0x73, 0x8c};
    QColor m_surfaceColor {0x19, 0x1d, 0x35};
    bool m_useBookColours = false;
    double m_horizontalMargin = 0.0;

    // The part of the item to show, chosen on the item's thread before a
    // frame; empty when none of the item is in the window.
    QRectF m_area;
    bool m_contentDirty = true;
    // Written while the scene graph syncs, the item's thread blocked.
    QRectF m_paintedArea;
    // The image the scene graph shows, the part of the item it holds and what
    // it was painted with.
    QImage m_image;
    QRectF m_imageArea;
    PaintStyle m_imageStyle;
    // The image being painted on the pool, for which layout, look and part.
    bool m_paintingAhead = false;
    bool m_paintAheadNeeded = false; // on the shared pool
    int m_paintAheadSerial = 0;
    ChunkLayout m_paintAheadLayout;
    PaintStyle m_paintAheadStyle;
    QRectF m_paintAheadArea;
    std::shared_ptr<InViewPaint> m_inView;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_syncConnection;
};
