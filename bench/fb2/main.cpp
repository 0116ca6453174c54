// Times the open of a large FictionBook book made by repeating the body of a
// real one as numbered sections, keeping its description and images.
// Usage: bench_fb2 [source.fb2] [megabytes, default 4.6]

#include "BenchStats.h"
#include "Fb2ByteSource.h"
#include "Fb2Reader.h"
#include "FileFixture.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The source's description and binaries around the body repeated as
// sections until the document reaches the size.
QByteArray enlarge(const QByteArray &source, qint64 bytes)
{
    // Both searches find the first occurrence, so only the text between the first opening tag and
    // the first closing tag is repeated; a missing or misordered body gives an empty result, which
    // main reports.
    const qsizetype bodyStart = source.indexOf("<body>");
    const qsizetype bodyEnd = source.indexOf("</body>");
    if (bodyStart < 0 || bodyEnd < bodyStart)
        return {};
    // Offsets 6 and 7 are the lengths of "<body>" and "</body>", so inner is the body's content
    // without its tags and tail starts right after the closing tag.
    const QByteArray head = source.left(bodyStart);
    const QByteArray inner = source.mid(bodyStart + 6, bodyEnd - bodyStart - 6);
    const QByteArray tail = source.mid(bodyEnd + 7);
    QByteArray out = head + "<body>";
    // A section is added only while the document plus one more copy of the body plus the tail
    // stays below the target, so the result ends less than one body's length short of it, or a few
    // tag bytes over; a target at or below the source's size adds no section at all.
    for (int i = 0; out.size() + inner.size() + tail.size() < bytes; ++i)
        out += "<section id=\"s" + QByteArray::number(i) + "\">" + inner + "</section>\n";
    return out + "</body>" + tail;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString sourcePath = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                        : QStringLiteral(VELORAN_CORPUS_DIR "/fb2/MiniHelp.en.fb2");
    // The size is in decimal megabytes, so 4.6 gives 4 600 000 bytes; an argument that does not
    // parse as a number gives 0.0 and therefore a book with an empty body.
    const double megabytes = argc > 2 ? QByteArray(argv[2]).toDouble() : 4.6;

    QFile sourceFile(sourcePath);
    if (!sourceFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(sourcePath));
        return 1;
    }
    const QByteArray book = enlarge(sourceFile.readAll(), qint64(megabytes * 1000 * 1000));
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("big.fb2"));
    const QString zipped = dir.filePath(QStringLiteral("big.fbz"));
    // Both files hold the same bytes, the fbz as its single deflated entry book.fb2, so the two
    // result lines differ only by the container.
    if (book.isEmpty() || !FileFixture::write(plain, book)
        || !ZipFixture::write(
            zipped, {{QStringLiteral("book.fb2"), book}}, ZipFixture::Method::Deflated)) {
        std::fprintf(stderr, "cannot make the test book\n");
        return 1;
    }
    std::printf("book: %.2f MB from %s\n", book.size() / 1e6, qPrintable(sourcePath));

    const SourceFactory sources = [] { return std::make_unique<Fb2ByteSource>(); };
    for (const QString &path : {plain, zipped}) {
        const char *label = path == plain ? "fb2" : "fbz";
        qsizetype chunks = 0;
        bool ok = true;
        // The ok flag is combined with &= over every run of every step, so a single failed open
        // anywhere marks that format's line FAILED.
        const double sourceMs = BenchStats::bestMs(5, [&] {
            auto source = std::make_unique<Fb2ByteSource>();
            ok &= source->open(path);
            return source;
        });
        const double fullMs = BenchStats::bestMs(5, [&] {
            auto reader = std::make_unique<Fb2Reader>(sources, QStringLiteral("fb2"));
            ok &= reader->open(path);
            // The chunk count printed comes from the last of the five full opens.
            chunks = reader->chunks().size();
            return reader;
        });
        const double metadataMs = BenchStats::bestMs(5, [&] {
            auto reader = std::make_unique<Fb2Reader>(sources, QStringLiteral("fb2"));
            ok &= reader->loadMetadata(path);
            return reader;
        });
        std::printf(
            "%s: source open %.1f ms, full open %.1f ms (%lld chunks), metadata %.1f ms%s\n", label,
            sourceMs, fullMs, static_cast<long long>(chunks), metadataMs, ok ? "" : "  FAILED");
    }
    return 0;
}
