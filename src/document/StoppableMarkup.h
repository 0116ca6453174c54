#pragma once

// Markup handed to a stream parser a block at a time, so that a stop ends
// the parse within a block, even inside one huge attribute or comment: once
// the stop is asked for, every read fails. The parser takes the failure for
// markup cut short and ends with an error.

#include "StopFlag.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringEncoder>
#include <QStringView>

class StoppableMarkup : public QIODevice
{
public:
    // Gives head's bytes as they are, then text as UTF-8 (the parser then
    // decodes the bytes by their mark or declaration). text is not copied: it
    // must outlive the device. Opened for reading.
    StoppableMarkup(QByteArray head, QStringView text, StopFlag stop);

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head;
    qsizetype m_headRead = 0;
    QStringView m_text;
    qsizetype m_textRead = 0;
    StopFlag m_stop;
    QStringEncoder m_encoder {QStringEncoder::Utf8};
};
