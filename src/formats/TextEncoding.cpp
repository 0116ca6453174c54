#include "TextEncoding.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <cerrno>

#include <iconv.h>
#include <uchardet.h>

namespace TextEncoding {

namespace {

constexpr qsizetype kDeclarationWindow = 1024;
constexpr qsizetype kScoringWindow = 32768;
constexpr int kMinCyrillicScore = 6;
// uchardet runs at a few MB/s on single-byte text; its verdict is settled
// long before this much, and a whole book would cost a second.
constexpr qsizetype kDetectorWindow = 128 * 1024;
// Whole books are decoded a slice at a time, asking the stop flag between
// slices; a slice takes a few milliseconds. Even, so UTF-16 units stay whole.
constexpr qsizetype kSliceBytes = 1024 * 1024;

bool startsWith(const QByteArray &data, std::initializer_list<unsigned char> mark)
{
    if (data.size() < qsizetype(mark.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : mark) {
        if (static_cast<unsigned char>(data[i++]) != byte)
            return false;
    }
    return true;
}

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

bool hasUtf8Bom(const QByteArray &data)
{
    return data.startsWith(kUtf8Bom);
}
bool hasUtf16LeBom(const QByteArray &data)
{
    return startsWith(data, {0xFF, 0xFE});
}
bool hasUtf16BeBom(const QByteArray &data)
{
    return startsWith(data, {0xFE, 0xFF});
}

QString utf16LeUnits(const char *bytes, qsizetype size, const StopFlag &stop)
{
    const qsizetype units = size / 2;
    QString text(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    StopPoll poll(stop, kSliceBytes / 2, 0);
    for (qsizetype i = 0; i < units; ++i) {
        if (poll.step())
            return {};
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = char16_t(lo | (hi << 8));
    }
    return text;
}

// QString::fromUtf8 a slice at a time, with the same text. No sequence,
// well-formed or not, runs across a byte that is no continuation byte, nor
// past three continuation bytes: a slice ends before the last such byte
// among the four at its nominal end.
QString utf8InSlices(QByteArrayView data, const StopFlag &stop)
{
    const auto continuation
        = [&data](qsizetype at) { return (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80; };
    QString text;
    text.reserve(data.size());
    for (qsizetype at = 0; at < data.size();) {
        if (stop.isSet())
            return {};
        qsizetype end = qMin(data.size(), at + kSliceBytes);
        if (end < data.size()) {
            for (qsizetype k = end; k > end - 4; --k) {
                if (!continuation(k)) {
                    end = k;
                    break;
                }
            }
        }
        QByteArrayView slice = data.sliced(at, end - at);
        // fromUtf8 drops a byte-order mark that starts its input: only the
        // text's own start may lose one.
        while (at > 0 && slice.startsWith(kUtf8Bom)) {
            text += QChar(0xFEFF);
            slice = slice.sliced(kUtf8Bom.size());
        }
        text += QString::fromUtf8(slice);
        at = end;
    }
    // Room was kept for a character a byte; a book of Cyrillic or CJK text
    // takes half or a third of it, and the book holds its text while open.
    text.squeeze();
    return text;
}

// A Qt decoder over data a slice at a time; its state carries what a slice
// end cuts, as one call over the whole would.
QString decodeInSlices(QStringDecoder &decoder, QByteArrayView data, const StopFlag &stop)
{
    QString text;
    text.reserve(decoder.requiredSpace(data.size()));
    for (qsizetype at = 0; at < data.size(); at += kSliceBytes) {
        if (stop.isSet())
            return {};
        text += decoder.decode(data.sliced(at, qMin(kSliceBytes, data.size() - at)));
    }
    text.squeeze(); // as above: a multi-byte encoding leaves room unused
    return text;
}

bool validUtf8(const QByteArray &data, const StopFlag &stop)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 0;
    auto inRange = [&](qsizetype at, unsigned char lo, unsigned char hi) {
        return at < size && p[at] >= lo && p[at] <= hi;
    };
    while (i < size) {
        if (stop.isSet())
            return false;
        // A sequence may run past the slice end: the tests look at `size`.
        const qsizetype sliceEnd = qMin(size, i + kSliceBytes);
        while (i < sliceEnd) {
            const unsigned char lead = p[i];
            if (lead < 0x80) {
                ++i;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                if (!inRange(i + 1, 0x80, 0xBF))
                    return false;
                i += 2;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
                const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
                if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF))
                    return false;
                i += 3;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
                const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
                if (!inRange(i + 1, lo, hi) || !inRange(i + 2, 0x80, 0xBF)
                    || !inRange(i + 3, 0x80, 0xBF))
                    return false;
                i += 4;
            } else {
                return false;
            }
        }
    }
    return true;
}

// The charset declared in the first kilobyte; found is false when there is none.
QString declaredCharset(const QByteArray &data, bool *found)
{
    static const std::array<QRegularExpression, 3> kDeclarations = {
        QRegularExpression(QStringLiteral(R"(encoding\s*=\s*["']([^"']+)["'])"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(R"(<meta\s+[^>]*charset\s*=\s*["']?([^"'>/\s]+))"),
            QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral(R"(content\s*=\s*["'][^"']*charset=([^"';\s]+))"),
            QRegularExpression::CaseInsensitiveOption),
    };
    const QString head = QString::fromLatin1(data.left(kDeclarationWindow));
    for (const QRegularExpression &re : kDeclarations) {
        const QRegularExpressionMatch match = re.match(head);
        if (match.hasMatch()) {
            *found = true;
            return match.captured(1).trimmed();
        }
    }
    *found = false;
    return {};
}

QString detectorCharset(const QByteArray &data)
{
    uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    QString name;
    const size_t size = size_t(qMin(data.size(), kDetectorWindow));
    if (uchardet_handle_data(detector, data.constData(), size) == 0) {
        uchardet_data_end(detector);
        name = QString::fromLatin1(uchardet_get_charset(detector)).trimmed();
    }
    uchardet_delete(detector);
    if (name.compare(QLatin1String("ASCII"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0)
        return {};
    return name;
}

// What one byte adds to the score of each of the
// three common Cyrillic single-byte code pages.
struct CyrillicScore
{
    int windows1251;
    int koi8r;
    int cp866;
};

CyrillicScore scoreOf(unsigned char byte)
{
    if (byte < 0x80)
        return {0, 0, 0};
    if (byte < 0xA0)
        return {0, 0, 1};
    if (byte < 0xB0)
        return {0, 0, 2};
    if (byte < 0xC0)
        return {0, 0, -5};
    if (byte < 0xE0)
        return {1, 2, -5};
    if (byte < 0xF0)
        return {2, 1, 2};
    return {2, 1, 0};
}

QString cyrillicGuess(const QByteArray &data)
{
    CyrillicScore total {0, 0, 0};
    const qsizetype end = qMin(data.size(), kScoringWindow);
    for (qsizetype i = 0; i < end; ++i) {
        const CyrillicScore s = scoreOf(static_cast<unsigned char>(data[i]));
        total.windows1251 += s.windows1251;
        total.koi8r += s.koi8r;
        total.cp866 += s.cp866;
    }
    const int best = qMax(total.windows1251, qMax(total.koi8r, total.cp866));
    if (best < kMinCyrillicScore)
        return QStringLiteral("windows-1252");
    if (total.windows1251 == best)
        return QStringLiteral("windows-1251");
    if (total.cp866 == best)
        return QStringLiteral("cp866");
    return QStringLiteral("koi8-r");
}

bool isOneOf(const QString &name, const char *a, const char *b)
{
    return name.compare(QLatin1String(a), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Through iconv a slice at a time; an invalid or unmapped byte becomes U+FFFD
// and the conversion goes on after it, so one odd byte cannot lose a whole
// book.
QString decodeWithIconv(const QByteArray &data, const QString &encoding, const StopFlag &stop)
{
    iconv_t converter = iconv_open("UTF-8", encoding.toUtf8().constData());
    if (converter == iconv_t(-1))
        return {};

    static const QByteArray kReplacement("\xEF\xBF\xBD", 3);
    QByteArray out(4 * data.size() + 4, Qt::Uninitialized);
    char *in = const_cast<char *>(data.constData());
    const char *end = data.constData() + data.size();
    qsizetype written = 0;
    bool failed = false;
    while (in < end) {
        if (stop.isSet()) {
            failed = true;
            break;
        }
        size_t inLeft = size_t(qMin<qsizetype>(end - in, kSliceBytes));
        const bool lastSlice = in + inLeft == end;
        char *outPtr = out.data() + written;
        size_t outLeft = size_t(out.size() - written);
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        written = outPtr - out.data();
        if (result != size_t(-1))
            continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // A sequence cut by the slice end: the next slice starts with it.
        if (errno == EINVAL && !lastSlice)
            continue;
        if (errno != EILSEQ && errno != EINVAL) {
            failed = true;
            break;
        }
        // EINVAL: cut off at the end; EILSEQ: no mapping. Skip one byte.
        if (out.size() - written < kReplacement.size())
            out.resize(out.size() + 4 * qsizetype(end - in) + 4);
        memcpy(out.data() + written, kReplacement.constData(), kReplacement.size());
        written += kReplacement.size();
        ++in;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    if (failed)
        return {};
    return utf8InSlices(QByteArrayView(out.constData(), written), stop);
}

} // namespace

bool isValidUtf8(const QByteArray &data)
{
    return validUtf8(data, {});
}

QString bomlessUtf16(const QByteArray &data)
{
    constexpr qsizetype kSample = 64 * 1024;
    if (data.size() % 2 != 0) // not whole units
        return {};
    const qsizetype sample = qMin(data.size(), kSample);
    qsizetype zeros[2] = {0, 0};
    for (qsizetype i = 0; i < sample; ++i)
        zeros[i & 1] += data[i] == '\0';
    // Spaces and line ends alone make more than this share of any text's units.
    const qsizetype fewest = qMax(qsizetype(1), sample / 2 / 32);
    if ((zeros[0] == 0) == (zeros[1] == 0) || zeros[0] + zeros[1] < fewest)
        return {}; // none, on both sides, or too few for text
    const bool little = zeros[1] > 0;
    bool highSurrogateOpen = false;
    for (qsizetype i = 0; i < sample; i += 2) {
        const auto low = static_cast<unsigned char>(data[i + (little ? 0 : 1)]);
        const auto high = static_cast<unsigned char>(data[i + (little ? 1 : 0)]);
        const char16_t unit = char16_t(high << 8 | low);
        if (QChar::isLowSurrogate(unit) != highSurrogateOpen)
            return {};
        highSurrogateOpen = QChar::isHighSurrogate(unit);
        if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r' && unit != u'\f')
            return {};
    }
    return little ? QStringLiteral("UTF-16LE") : QStringLiteral("UTF-16BE");
}

QString detectEncoding(const QByteArray &data, const StopFlag &stop)
{
    if (data.isEmpty())
        return {};
    if (hasUtf8Bom(data))
        return QStringLiteral("UTF-8");
    if (hasUtf16LeBom(data))
        return QStringLiteral("UTF-16LE");
    if (hasUtf16BeBom(data))
        return QStringLiteral("UTF-16BE");
    if (const QString utf16 = bomlessUtf16(data); !utf16.isEmpty())
        return utf16;

    bool declaredFound = false;
    const QString declared = declaredCharset(data, &declaredFound);
    if (declaredFound)
        return declared;

    if (validUtf8(data, stop))
        return QStringLiteral("UTF-8");
    if (stop.isSet())
        return {};

    const QString detected = detectorCharset(data);
    if (!detected.isEmpty())
        return detected;

    return cyrillicGuess(data);
}

QString decodeWithEncoding(const QByteArray &data, const QString &encoding, const StopFlag &stop)
{
    if (data.isEmpty())
        return {};
    const QString name = encoding.trimmed();
    if (name.isEmpty())
        return {};

    if (isOneOf(name, "utf-8", "utf8"))
        return utf8InSlices(data, stop);
    if (isOneOf(name, "utf-16le", "utf16le"))
        return utf16LeUnits(data.constData(), data.size(), stop);
    if (isOneOf(name, "utf-16be", "utf16be")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        const QString text = decodeInSlices(decoder, data, stop);
        if (!decoder.hasError())
            return text;
    }

    QStringDecoder decoder(name.toUtf8().constData());
    if (decoder.isValid()) {
        const QString text = decodeInSlices(decoder, data, stop);
        if (!decoder.hasError())
            return text;
    }
    if (stop.isSet())
        return {};
    return decodeWithIconv(data, name, stop);
}

QString decode(const QByteArray &data, const QString &declaredEncoding, const StopFlag &stop)
{
    if (data.isEmpty())
        return {};
    if (hasUtf8Bom(data))
        return utf8InSlices(QByteArrayView(data).sliced(3), stop);
    if (hasUtf16LeBom(data))
        return utf16LeUnits(data.constData() + 2, data.size() - 2, stop);
    if (hasUtf16BeBom(data)) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decodeInSlices(decoder, QByteArrayView(data).sliced(2), stop);
    }

    const QString encoding
        = declaredEncoding.isEmpty() ? detectEncoding(data, stop) : declaredEncoding;
    if (stop.isSet())
        return {};
    const QString text = encoding.isEmpty() ? QString() : decodeWithEncoding(data, encoding, stop);
    if (stop.isSet())
        return {};
    return text.isEmpty() ? utf8InSlices(data, stop) : text;
}

} // namespace TextEncoding
