// Built as a plugin of its own (see HeldDecoder.h).

#include "HeldDecoder.h"

#include <QDebug>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSemaphore>
#include <QSize>

namespace {

constexpr char kFormat[] = "gif";
// HeldDecoder::image() writes 13 bytes before the marker: six of signature, four of screen size,
// three zeros.
constexpr qsizetype kMarkerAt = 13; // past the GIF header

// Sets kHeldVariable first so the program can tell a read is holding, then waits on a semaphore
// nothing releases; the loop keeps it waiting should acquire() ever return.
[[noreturn]] void holdForever(const char *what)
{
    qInfo("Holding in %s", what);
    qputenv(HeldDecoder::kHeldVariable, what);
    QSemaphore never;
    for (;;)
        never.acquire();
}

bool holds(QIODevice *device, const char *marker)
{
    const QByteArray wanted(marker);
    // peek() leaves the device position where it was, so the check does not disturb a later read;
    // a device too short to hold the marker yields fewer bytes and no match.
    return device && device->peek(kMarkerAt + wanted.size()).mid(kMarkerAt) == wanted;
}

bool isHeld(QIODevice *device)
{
    return holds(device, HeldDecoder::kHeldHeader) || holds(device, HeldDecoder::kHeldPixels);
}

class HeldHandler : public QImageIOHandler
{
public:
    bool canRead() const override { return isHeld(device()); }

    bool read(QImage *) override { holdForever("a decode"); }

    bool supportsOption(ImageOption option) const override { return option == Size; }

    QVariant option(ImageOption option) const override
    {
        if (option != Size)
            return {};
        if (holds(device(), HeldDecoder::kHeldHeader))
            holdForever("a header read");
        // The size written into image()'s header.
        return QSize(40, 30);
    }
};

} // namespace

class HeldDecoderPlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "HeldDecoder.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == kFormat)
            return CanRead;
        // An empty format means the caller is sniffing content: only the test's pictures are
        // claimed then.
        return format.isEmpty() && isHeld(device) ? CanRead : Capabilities();
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        // Only the test's pictures; no other GIF is read in its runs.
        if (!isHeld(device))
            return nullptr;
        auto *handler = new HeldHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray(kFormat) : format);
        return handler;
    }
};

#include "HeldDecoder.moc"
