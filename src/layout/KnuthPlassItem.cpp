#include "KnuthPlassItem.h"

#include "IBookImageResolver.h"
#include "PaintImageCache.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>

IBookImageResolver *KnuthPlassItem::s_imageResolver = nullptr;

namespace {

constexpr double kMinContrast = 3.0;
constexpr double kUnderlineOffset = 2.0;
constexpr double kStrikeOutRise = 0.35;
constexpr double kOverlineRise = 0.85;
const QColor kDefaultSurface(0x19, 0x1d, 0x35);

bool isVisibleColour(const QColor &color)
{
    return color.isValid() && color.alpha() > 0;
}

double linearised(double v)
{
    return v <= 0.03928 ? v / 12.92 : qPow((v + 0.055) / 1.055, 2.4);
}

// The text colour, or black or white when it is too faint against background.
QColor readableColour(const QColor &text, const QColor &background)
{
    if (KnuthPlassItem::contrastRatio(text, background) >= kMinContrast)
        return text;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return KnuthPlassItem::contrastRatio(black, background)
            >= KnuthPlassItem::contrastRatio(white, background)
        ? black
        : white;
}

double pixelSizeOf(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontInfo(font).pixelSize();
}

} // namespace

KnuthPlassItem::KnuthPlassItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setRenderTarget(QQuickPaintedItem::Image);
    // Queued from the fetching thread: repaint once a missing image has arrived.
    connect(&PaintImageCache::instance(), &PaintImageCache::imageReady, this,
            &KnuthPlassItem::onImageReady);
}

KnuthPlassItem::~KnuthPlassItem() = default;

void KnuthPlassItem::setImageResolver(IBookImageResolver *resolver)
{
    s_imageResolver = resolver;
    PaintImageCache::instance().clear();
}

void KnuthPlassItem::setLayout(const QVariant &layout)
{
    m_layoutVariant = layout;
    m_layout = QMetaType::canConvert(layout.metaType(), QMetaType::fromType<ChunkLayout>())
        ? qvariant_cast<ChunkLayout>(layout)
        : ChunkLayout();
    setImplicitHeight(m_layout.height);
    emit layoutChanged();
    update();
}

void KnuthPlassItem::setColor(QColor &member, const QColor &color)
{
    if (member == color)
        return;
    member = color;
    emit colorsChanged();
    update();
}

void KnuthPlassItem::setTextColor(const QColor &color)
{
    setColor(m_textColor, color);
}

void KnuthPlassItem::setLinkColor(const QColor &color)
{
    setColor(m_linkColor, color);
}

void KnuthPlassItem::setDimColor(const QColor &color)
{
    setColor(m_dimColor, color);
}

void KnuthPlassItem::setSurfaceColor(const QColor &color)
{
    setColor(m_surfaceColor, color);
}

void KnuthPlassItem::setUseBookColours(bool use)
{
    if (m_useBookColours == use)
        return;
    m_useBookColours = use;
    emit useBookColoursChanged();
    update();
}

void KnuthPlassItem::setHorizontalMargin(double margin)
{
    if (qFuzzyCompare(m_horizontalMargin, margin))
        return;
    m_horizontalMargin = margin;
    emit horizontalMarginChanged();
    update();
}

double KnuthPlassItem::relativeLuminance(const QColor &color)
{
    return 0.2126 * linearised(color.redF()) + 0.7152 * linearised(color.greenF())
        + 0.0722 * linearised(color.blueF());
}

double KnuthPlassItem::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void KnuthPlassItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void KnuthPlassItem::onImageReady(const QString &url)
{
    const bool shown = std::any_of(m_layout.images.cbegin(), m_layout.images.cend(),
                                   [&url](const PositionedImage &image) { return image.src == url; });
    if (shown)
        update();
}

void KnuthPlassItem::paint(QPainter *painter)
{
    if (!painter)
        return;

    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                            | QPainter::SmoothPixmapTransform);

    const double dx = m_horizontalMargin;
    const QRectF itemRect(0.0, 0.0, width(), height());
    QRectF clip = painter->clipBoundingRect();
    if (clip.width() <= 0.0 || clip.height() <= 0.0) {
        clip = itemRect;
        painter->setClipRect(itemRect, Qt::ReplaceClip);
    } else {
        painter->setClipRect(itemRect, Qt::IntersectClip);
    }
    const double clipTop = clip.y();
    const double clipBottom = clip.y() + clip.height();
    const auto visible = [clipTop, clipBottom](const QRectF &r) {
        return !(clipTop > r.y() + r.height() || r.y() > clipBottom);
    };
    const auto shifted = [dx](const QRectF &r) { return r.translated(dx, 0.0); };

    for (const PositionedDecoration &decoration : m_layout.decorations) {
        const QRectF r = shifted(decoration.rect);
        if (!visible(r))
            continue;
        if (m_useBookColours) {
            if (isVisibleColour(decoration.background))
                painter->fillRect(r, decoration.background);
            const QColor border = decoration.borderColor.isValid() ? decoration.borderColor
                                                                   : m_dimColor;
            if (decoration.borderLeft > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), decoration.borderLeft, r.height()), border);
            if (decoration.borderTop > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), r.width(), decoration.borderTop), border);
            if (decoration.borderBottom > 0.0)
                painter->fillRect(QRectF(r.x(), r.y() + r.height() - decoration.borderBottom,
                                         r.width(), decoration.borderBottom),
                                  border);
            if (decoration.borderRight > 0.0)
                painter->fillRect(QRectF(r.x() + r.width() - decoration.borderRight, r.y(),
                                         decoration.borderRight, r.height()),
                                  border);
        } else if (decoration.borderLeft > 0.0 && decoration.borderTop == 0.0
                   && decoration.borderBottom == 0.0 && decoration.borderRight == 0.0
                   && !decoration.borderColor.isValid()) {
            // The one box drawn in reader colours: a quote's plain left bar.
            painter->fillRect(QRectF(r.x(), r.y(), decoration.borderLeft, r.height()),
                              m_dimColor);
        }
    }

    for (const PositionedRule &rule : m_layout.rules) {
        const QRectF r = shifted(rule.rect);
        if (visible(r))
            painter->fillRect(r, m_useBookColours && rule.color.isValid() ? rule.color
                                                                         : m_dimColor);
    }

    const QColor surface = m_surfaceColor.isValid() ? m_surfaceColor : kDefaultSurface;
    const auto firstLine = std::partition_point(
        m_layout.lines.cbegin(), m_layout.lines.cend(), [clipTop](const PositionedLine &line) {
            return line.rect.y() + line.rect.height() < clipTop;
        });
    QColor penColour;
    const QFont *penFont = nullptr;
    // The contrast test repeats for runs of one colour on one background.
    QColor lastAsked;
    QColor lastBackground;
    QColor lastAnswer;
    for (auto line = firstLine; line != m_layout.lines.cend(); ++line) {
        if (line->rect.y() > clipBottom)
            break;
        for (const PositionedWordRun &run : line->runs) {
            const QRectF r = shifted(run.rect);
            QColor colour = run.link ? m_linkColor : m_textColor;
            if (m_useBookColours) {
                if (isVisibleColour(run.background))
                    painter->fillRect(r, run.background);
                if (run.color.isValid())
                    colour = run.color;
                const QColor &background = isVisibleColour(run.background) ? run.background
                    : isVisibleColour(run.blockBackground)                  ? run.blockBackground
                                                                            : surface;
                if (colour != lastAsked || background != lastBackground || !lastAnswer.isValid()) {
                    lastAsked = colour;
                    lastBackground = background;
                    lastAnswer = readableColour(colour, background);
                }
                colour = lastAnswer;
            }
            if (!penColour.isValid() || colour != penColour) {
                painter->setPen(colour);
                penColour = colour;
            }
            if (!penFont || run.font != *penFont) {
                painter->setFont(run.font);
                penFont = &run.font;
            }
            painter->drawText(QPointF(r.x(), run.baseline), run.text);

            if (run.underline || run.strikeOut || run.overline) {
                const double left = r.x();
                const double right = r.x() + r.width();
                const double size = (run.strikeOut || run.overline) ? pixelSizeOf(run.font) : 0.0;
                const auto rule = [painter, left, right](double y) {
                    painter->drawLine(QPointF(left, y), QPointF(right, y));
                };
                if (run.underline)
                    rule(run.baseline + kUnderlineOffset);
                if (run.strikeOut)
                    rule(run.baseline - kStrikeOutRise * size);
                if (run.overline)
                    rule(run.baseline - kOverlineRise * size);
            }
        }
    }

    IBookImageResolver *const resolver = s_imageResolver;
    for (const PositionedImage &positioned : m_layout.images) {
        const QRectF r = shifted(positioned.rect);
        if (!visible(r))
            continue;
        // What is there now: a slow decode or download never holds up a frame.
        const QImage image = PaintImageCache::instance().image(resolver, positioned.src);
        if (image.isNull()) {
            painter->setPen(m_dimColor);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r);
        } else {
            painter->drawImage(r, image, QRectF(0.0, 0.0, image.width(), image.height()));
        }
    }

    painter->restore();
}
