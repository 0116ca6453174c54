// Compiled into the test's executable as a static plugin.
#define QT_STATICPLUGIN

#include "HeldDecoder.h"

#include <QAtomicInt>
#include <QDebug>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QSemaphore>
#include <QSize>
#include <QtPlugin>

namespace {

constexpr char kFormat[] = "held";
constexpr char kMagicStart[] = "VELORAN-HELD-";

QAtomicInt s_held;

[[noreturn]] void holdForever(const char *what)
{
    s_held.ref();
    qInfo("Holding in %s", what);
    QSemaphore never;
    for (;;)
        never.acquire();
}

bool startsWith(QIODevice *device, const char *magic)
{
    return device && device->peek(qsizetype(qstrlen(magic))) == magic;
}

class HeldHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        if (!startsWith(device(), kMagicStart))
            return false;
        setFormat(kFormat);
        return true;
    }

    bool read(QImage *) override { holdForever("a decode"); }

    bool supportsOption(ImageOption option) const override { return option == Size; }

    QVariant option(ImageOption option) const override
    {
        if (option != Size)
            return {};
        if (startsWith(device(), HeldDecoder::kHeldHeader))
            holdForever("a header read");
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
        if (!format.isEmpty() || !device || !device->isReadable())
            return {};
        return startsWith(device, kMagicStart) ? CanRead : Capabilities();
    }

    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new HeldHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray(kFormat) : format);
        return handler;
    }
};

namespace HeldDecoder {

QByteArray image(const char *magic)
{
    return QByteArray(magic) + QByteArray(256, '.');
}

int held()
{
    return s_held.loadRelaxed();
}

} // namespace HeldDecoder

#include "HeldDecoder.moc"

Q_IMPORT_PLUGIN(HeldDecoderPlugin)
