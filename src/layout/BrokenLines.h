#pragma once

// The lines of a chunk too long to keep placed: each line's break and where
// it lies, placed as PositionedLines only for the part a view shows. A
// paragraph of millions of characters would otherwise keep a word run, with
// its string, font and colours, for every word it holds. Placing a line
// again gives exactly the line the layout would have kept.
//
// Made once by layout and never changed, so copies of a ChunkLayout share
// it, on any thread.

#include "KnuthPlass.h"
#include "LayoutParams.h"
#include "PositionedItems.h"

#include <QList>

#include <algorithm>
#include <memory>
#include <vector>

class BrokenLines
{
public:
    // A paragraph's lines share what placing them needs; kept by layout.
    struct Paragraph;

    struct Line
    {
        KnuthPlass::Line brk;
        double top = 0.0;
        double height = 0.0;
        int paragraph = 0;
        bool first = false; // the paragraph's first line, which holds its marker
        bool last = false;

        bool operator==(const Line &) const = default;
    };

    explicit BrokenLines(const LayoutParams &params);
    ~BrokenLines();
    BrokenLines(const BrokenLines &) = delete;
    BrokenLines &operator=(const BrokenLines &) = delete;

    qsizetype size() const { return qsizetype(m_lines.size()); }
    const Line &at(qsizetype i) const { return m_lines[size_t(i)]; }

    // The first line whose bottom is not above y, and the first one from
    // `from` on whose top is below y: the lines that cross [top, bottom]
    // are those from the one to the other.
    qsizetype firstReaching(double y) const;
    qsizetype firstBelow(double y, qsizetype from = 0) const;

    // Lines [first, end) placed, as the layout would have kept them.
    QList<PositionedLine> place(qsizetype first, qsizetype end) const;

    // Filled by layout, in order.
    int addParagraph(std::unique_ptr<const Paragraph> paragraph);
    void addLine(const Line &line) { m_lines.push_back(line); }
    // Room for a paragraph's lines before they are added: a paragraph of
    // millions of characters would otherwise hold its lines twice over while
    // the list grows, at the layout's peak.
    void reserveFor(qsizetype lines)
    {
        const size_t needed = m_lines.size() + size_t(lines);
        if (m_lines.capacity() < needed)
            m_lines.reserve(std::max(needed, 2 * m_lines.capacity()));
    }

    // The same breaks at the same places.
    bool operator==(const BrokenLines &other) const { return m_lines == other.m_lines; }

private:
    LayoutParams m_params;
    std::vector<std::unique_ptr<const Paragraph>> m_paragraphs;
    std::vector<Line> m_lines;
};
