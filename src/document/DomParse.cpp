#include "DomParse.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QXmlStreamReader>

namespace DomParse {
namespace {

// The text goes to the reader as UTF-8, so an XML declaration must name
// UTF-8: the reader would switch to the encoding it names, while the text is
// decoded already. The declaration is kept otherwise (the DOM holds it).
struct Start
{
    qsizetype textFrom = 0;
    QByteArray declaration;
};

Start startOf(QStringView text)
{
    Start start;
    start.textFrom = text.startsWith(QChar(0xFEFF)) ? 1 : 0;
    const QStringView rest = text.mid(start.textFrom);
    if (!rest.startsWith(u"<?xml") || rest.size() < 6 || !rest.at(5).isSpace())
        return start;
    const qsizetype end = rest.indexOf(u"?>");
    if (end < 0)
        return start;
    static const QRegularExpression encoding(
        QStringLiteral("encoding\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
    QString declaration = rest.first(end + 2).toString();
    declaration.replace(encoding, QStringLiteral("encoding=\"UTF-8\""));
    start.declaration = declaration.toUtf8();
    start.textFrom += end + 2;
    return start;
}

// The text as UTF-8, a few kilobytes for each read, failing the read once the
// stop is asked for.
class StoppableSource : public QIODevice
{
public:
    StoppableSource(QStringView text, const StopFlag &stop) : m_text(text), m_stop(stop)
    {
        const Start start = startOf(text);
        m_position = start.textFrom;
        m_declaration = start.declaration;
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_stop.isSet()) {
            setErrorString(QStringLiteral("stopped"));
            return -1;
        }
        if (!m_declaration.isEmpty()) {
            const qint64 n = qMin<qint64>(maxSize, m_declaration.size());
            std::copy_n(m_declaration.constData(), n, data);
            m_declaration.remove(0, n);
            return n;
        }
        // Three bytes at most for each UTF-16 unit; a surrogate pair cut at
        // the end of a read is finished by the encoder's state.
        const qsizetype units = qMin<qsizetype>(maxSize / 3, m_text.size() - m_position);
        if (units <= 0)
            return 0;
        const char *end = m_encoder.appendToBuffer(data, m_text.mid(m_position, units));
        m_position += units;
        return end - data;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QStringView m_text;
    const StopFlag &m_stop;
    qsizetype m_position = 0;
    QByteArray m_declaration;
    QStringEncoder m_encoder {QStringEncoder::Utf8};
};

} // namespace

bool setContent(QDomDocument &document, const QString &text, const StopFlag &stop)
{
    if (stop.isEmpty())
        return document.setContent(text);
    StoppableSource source(text, stop);
    source.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&source);
    reader.setNamespaceProcessing(false);
    if (document.setContent(&reader, false))
        return true;
    document.clear();
    return false;
}

} // namespace DomParse
