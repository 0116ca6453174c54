#pragma once

// Turns a stream of block events into the weighted chunks of one document:
// folds white space, trims and drops empty paragraphs, and cuts a chunk at the
// next block boundary once its weight reaches the threshold, closing and
// re-opening the containers open at the cut. A paragraph is never split.

#include "DocumentModel.h"

#include <vector>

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

private:
    void checkPendingFlush();
    void flushCurrentChunk();
    // The current chunk's blocks, in a list of their number.
    QList<BlockItem> takeBlocks();
    // The box held for a container mark, shared with the marks of equal boxes.
    SharedPart<BoxStyle> sharedBox(const BoxStyle &box);

    static constexpr size_t kKeptBlocks = 4096;

    QString m_chunkId;
    int m_weightThreshold;
    QList<ContentChunk> m_finishedChunks;
    ContentChunk m_current; // without its blocks, gathered in m_blocks
    // Gathered here rather than in the chunk's list, which would move them
    // each time it grew and once more to give back the room it grew into.
    std::vector<BlockItem> m_blocks;
    QList<SharedPart<BoxStyle>> m_containerStack;
    static constexpr qsizetype kRecentBoxes = 16;
    QList<SharedPart<BoxStyle>> m_recentBoxes;
    qsizetype m_nextRecentBox = 0;
    bool m_paragraphOpen = false;
    BlockItem m_paragraph;
    bool m_pendingFlush = false;
};
