// Saves the whole screen of the display it runs on as a PNG.
// Usage: veloran-screen-grab OUT.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: veloran-screen-grab OUT.png\n");
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "no screen\n");
        return 1;
    }
    // Window 0 is the root window: everything on the screen.
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(args.at(1))) {
        std::fprintf(stderr, "could not grab the screen into %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
