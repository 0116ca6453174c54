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

QString utf16LeUnits(const char *bytes, qsizetype size)
{
    const qsizetype units = size / 2;
    QString text(units, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < units; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = char16_t(lo | (hi << 8));
    }
    return text;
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

// One pass through iconv; an invalid or unmapped byte becomes U+FFFD and the
// conversion goes on after it, so one odd byte cannot lose a whole book.
QString decodeWithIconv(const QByteArray &data, const QString &encoding)
{
    iconv_t converter = iconv_open("UTF-8", encoding.toUtf8().constData());
    if (converter == iconv_t(-1))
        return {};

    static const QByteArray kReplacement("\xEF\xBF\xBD", 3);
    QByteArray out(4 * data.size() + 4, Qt::Uninitialized);
    char *in = const_cast<char *>(data.constData());
    size_t inLeft = size_t(data.size());
    qsizetype written = 0;
    bool failed = false;
    while (inLeft > 0) {
        char *outPtr = out.data() + written;
        size_t outLeft = size_t(out.size() - written);
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        written = outPtr - out.data();
        if (result != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (errno != EILSEQ && errno != EINVAL) {
            failed = true;
            break;
        }
        // EINVAL: cut off at the end; EILSEQ: no mapping. Skip one byte.
        if (out.size() - written < kReplacement.size())
            out.resize(out.size() + 4 * qsizetype(inLeft) + 4);
        memcpy(out.data() + written, kReplacement.constData(), kReplacement.size());
        written += kReplacement.size();
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    if (failed)
        return {};
    return QString::fromUtf8(out.constData(), written);
}

} // namespace

bool isValidUtf8(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype size = data.size();
    qsizetype i = 0;
    auto inRange = [&](qsizetype at, unsigned char lo, unsigned char hi) {
        return at < size && p[at] >= lo && p[at] <= hi;
    };
    while (i < size) {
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
    return true;
}

QString detectEncoding(const QByteArray &data)
{
    if (data.isEmpty())
        return {};
    if (hasUtf8Bom(data))
        return QStringLiteral("UTF-8");
    if (hasUtf16LeBom(data))
        return QStringLiteral("UTF-16LE");
    if (hasUtf16BeBom(data))
        return QStringLiteral("UTF-16BE");

    bool declaredFound = false;
    const QString declared = declaredCharset(data, &declaredFound);
    if (declaredFound)
        return declared;

    if (isValidUtf8(data))
        return QStringLiteral("UTF-8");

    const QString detected = detectorCharset(data);
    if (!detected.isEmpty())
        return detected;

    return cyrillicGuess(data);
}

QString decodeWithEncoding(const QByteArray &data, const QString &encoding)
{
    if (data.isEmpty())
        return {};
    const QString name = encoding.trimmed();
    if (name.isEmpty())
        return {};

    if (isOneOf(name, "utf-8", "utf8"))
        return QString::fromUtf8(data);
    if (isOneOf(name, "utf-16le", "utf16le"))
        return utf16LeUnits(data.constData(), data.size());
    if (isOneOf(name, "utf-16be", "utf16be")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        const QString text = decoder.decode(data);
        if (!decoder.hasError())
            return text;
    }

    QStringDecoder decoder(name.toUtf8().constData());
    if (decoder.isValid()) {
        const QString text = decoder.decode(data);
        if (!decoder.hasError())
            return text;
    }
    return decodeWithIconv(data, name);
}

QString decode(const QByteArray &data, const QString &declaredEncoding)
{
    if (data.isEmpty())
        return {};
    if (hasUtf8Bom(data))
        return QString::fromUtf8(data.constData() + 3, data.size() - 3);
    if (hasUtf16LeBom(data))
        return utf16LeUnits(data.constData() + 2, data.size() - 2);
    if (hasUtf16BeBom(data)) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder.decode(QByteArrayView(data).sliced(2));
    }

    const QString encoding = declaredEncoding.isEmpty() ? detectEncoding(data) : declaredEncoding;
    if (encoding.isEmpty())
        return QString::fromUtf8(data);
    const QString text = decodeWithEncoding(data, encoding);
    return text.isEmpty() ? QString::fromUtf8(data) : text;
}

} // namespace TextEncoding
