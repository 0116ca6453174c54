// veloran-render-icon: the application icon's PNG sizes from its SVG.
//
//   veloran-render-icon SVG FOLDER
//
// Writes FOLDER/<n>x<n>/veloran-qt.png for n = 16, 32, 48, 64, 128, 256 and
// 512, drawn by Qt's SVG renderer with antialiasing on a transparent ground
// and saved at the strongest PNG compression.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: veloran-render-icon SVG FOLDER\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "veloran-render-icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();

        const QString folder = QStringLiteral("%1/%2x%2").arg(arguments.at(2)).arg(size);
        QDir().mkpath(folder);
        QImageWriter writer(folder + QStringLiteral("/veloran-qt.png"), "png");
        writer.setQuality(0); // for PNG the lowest quality is the strongest compression
        if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
            std::fprintf(stderr, "veloran-render-icon: %s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
