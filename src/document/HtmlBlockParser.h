#pragma once

// The markup walk: turns an XHTML document of an EPUB book, or an element of a
// FictionBook file, into weighted chunks of styled blocks. Built-in tag
// defaults, the "align" attribute and the element's CSS declarations shape an
// inherited style per element; block tags become containers and paragraphs,
// text nodes text runs, image tags image runs, "hr" a rule and "br" a forced
// line break. Nothing is reported: markup that does not parse becomes one
// chunk holding its raw text. Stateless; safe to call from several threads.

#include "DocumentModel.h"
#include "StopFlag.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

namespace Css {
class SheetList;
class WorkAccount;
struct StyleSheet;
} // namespace Css

namespace HtmlBlockParser {

// Walks root (an XHTML document element, or a FictionBook body, section or
// annotation) into chunks that all carry chunkId. providerId names the
// book's image provider and builds in-book image URLs from bookPath and
// baseDir; "fb2" also makes the walk read the FictionBook dialect (TagTable.h):
// nested sections are left to their own calls, and sectionDepth sizes the
// title. styleSheet may be null. A null root gives no chunks.
QList<ContentChunk> parseChunks(const QDomElement &root, const QString &chunkId,
    int weightThreshold, const ParseParams &parseParams, const Css::StyleSheet *styleSheet,
    const QString &providerId, const QString &bookPath, const QString &baseDir, int sectionDepth);

// The same walk for a reader's open: the document's sheets, shared with the
// book's other documents, and the account its cascade spends from, whose
// stop flag ends the walk at the next node (the chunks made so far are
// returned, and the caller drops them).
QList<ContentChunk> parseChunks(const QDomElement &root, const QString &chunkId,
    int weightThreshold, const ParseParams &parseParams, const Css::SheetList &sheets,
    const QString &providerId, const QString &bookPath, const QString &baseDir, int sectionDepth,
    Css::WorkAccount &account);

// Markup text, repaired (MarkupRepair::parse) and walked without a style sheet;
// when it still does not parse, one chunk holding html verbatim (none when
// stop asked to give up).
QList<ContentChunk> parseChunks(const QString &html, const QString &chunkId, int weightThreshold,
    const ParseParams &parseParams, const StopFlag &stop = {});

} // namespace HtmlBlockParser
