#pragma once

// Turns a stream of block events into the weighted chunks of one document:
// folds white space, trims and drops empty paragraphs, and cuts a chunk at the
// next block boundary once its weight reaches the threshold, closing and
// re-opening the containers open at the cut. A paragraph is never split.

#include "DocumentModel.h"

class DocumentChunkBuilder
{
public:
    DocumentChunkBuilder(const QString &chunkId, int weightThreshold);

    void startContainer(const BoxStyle &box);
    void endContainer(const BoxStyle &box);
    void startParagraph(TextAlign align, double indent, double lineHeight, double fontSize,
        bool preformatted, const QString &prefix, const TextStyle &prefixStyle);
    void finishParagraph();
    void appendText(const QString &text, const TextStyle &style, bool preformatted);
    void appendImage(const QString &source, double width, double height, double maxWidth,
        const TextStyle &style);
    void appendLineBreak();
    void appendRule(const QColor &color);
    void appendBlock(const BlockItem &block);

    // Ends the open paragraph and hands out every chunk; containers still
    // open are not closed.
    QList<ContentChunk> build();

    // What a paragraph costs to keep and lay out: its weight and one per run.
    static qint64 paragraphCost(const BlockItem &paragraph);
    // The chunk with every paragraph that costs more than maxCost cut into
    // consecutive paragraphs within it, at spaces where there are any, each
    // in a chunk of its own (the containers around it closed and re-opened),
    // so that no row costs much more than maxCost to lay out. A paragraph's
    // continuations have no indent and no marker. A chunk without such a
    // paragraph comes back as it is.
    static QList<ContentChunk> boundParagraphs(const ContentChunk &chunk, qint64 maxCost);

private:
    void checkPendingFlush();
    void flushCurrentChunk();

    QString m_chunkId;
    int m_weightThreshold;
    QList<ContentChunk> m_finishedChunks;
    ContentChunk m_current;
    QList<BoxStyle> m_containerStack;
    bool m_paragraphOpen = false;
    BlockItem m_paragraph;
    bool m_pendingFlush = false;
};
