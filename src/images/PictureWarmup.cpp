#include "PictureWarmup.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>
#include <QSGTransformNode>

namespace {

// Sides of 3 and 4 pixels: a side that is a power of two is drawn by other
// code than one that is not, and a painted row may have either.
constexpr int kSides[] = {3, 4};
// Painted rows reach past the window and are clipped by the list: the
// pictures here cross the window's edges, clipped and not.
constexpr qreal kReach = 2000.0;

// Draws, in the frame it first syncs into, what KnuthPlassItem draws: a
// transform holding an image node over a texture made from a transparent
// premultiplied image, filtered to the nearest pixel as the painted text is,
// and smoothly as other pictures are; llvmpipe compiles each filtering
// apart. The pixels are transparent, so nothing shows.
class WarmupItem : public QQuickItem
{
public:
    WarmupItem(QQuickItem *parent, bool clipped) : QQuickItem(parent)
    {
        setFlag(ItemHasContents);
        setSize(QSizeF(kReach, kReach));
        setClip(clipped);
        setZ(-1.0);
    }

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override
    {
        if (oldNode)
            return oldNode;
        QQuickWindow *shownIn = window();
        if (!shownIn)
            return nullptr;
        auto *root = new QSGTransformNode;
        for (const int width : kSides) {
            for (const int height : kSides) {
                QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                for (const auto filtering : {QSGTexture::Linear, QSGTexture::Nearest}) {
                    QSGImageNode *node = shownIn->createImageNode();
                    QSGTexture *texture = shownIn->createTextureFromImage(image);
                    node->setTexture(texture);
                    node->setOwnsTexture(true);
                    node->setRect(QRectF(-kReach, -kReach, 3 * kReach, 3 * kReach));
                    node->setSourceRect(QRectF(QPointF(0.0, 0.0), texture->textureSize()));
                    node->setFiltering(filtering);
                    root->appendChildNode(node);
                }
            }
        }
        return root;
    }
};

} // namespace

namespace PictureWarmup {

bool install(QQuickWindow *window)
{
    if (!window)
        return false;
    const QSGRendererInterface *renderer = window->rendererInterface();
    if (renderer && renderer->graphicsApi() == QSGRendererInterface::Software)
        return false;
    draw(window);
    return true;
}

void draw(QQuickWindow *window)
{
    if (!window || !window->contentItem())
        return;
    for (const bool clipped : {false, true}) {
        auto *item = new WarmupItem(window->contentItem(), clipped);
        // Gone once a frame has shown it: the next sync drops its node.
        QObject::connect(window, &QQuickWindow::frameSwapped, item, &QObject::deleteLater,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
}

} // namespace PictureWarmup
