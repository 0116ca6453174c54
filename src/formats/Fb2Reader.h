#pragma once

// FictionBook 2 books, plain or zipped. The description gives title, authors
// and cover; the annotation, the bodies and their sections are walked into
// chunks with the book's own style sheets, each section starting chunks of
// its own. A metadata-only open reads the description with a streaming pass
// that stops there, so the bodies are never parsed. Failures return false and
// keep lastError(); nothing is written.

#include "Fb2ByteSource.h"
#include "ReaderBase.h"

#include <optional>

class QDomDocument;
class QDomElement;

namespace Css {
struct StyleSheet;
}

// One author element's names; a part is present when its element is, even
// when empty.
struct AuthorName
{
    std::optional<QString> firstName;
    std::optional<QString> middleName;
    std::optional<QString> lastName;
    std::optional<QString> nickname;

    // "First Middle Last" from the non-blank parts, else the nickname.
    QString format() const;
};

class Fb2Reader : public ReaderBase
{
public:
    // What the title-info of the description tells.
    struct Description
    {
        QString title;
        QStringList authors; // display names, blank ones left out
        QString coverId;
    };

    Fb2Reader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 1; }

    bool parseOpen(const QString &path, bool metadataOnly) override;

private:
    void clear() override;
    // The metadata open of a FictionBook source, from the bytes up to the
    // end of the description alone; false when they do not tell.
    bool readDescriptionOnly(const Fb2ByteSource &source);
    // Decodes and parses the whole document; false with lastError() set.
    bool parseDocument(const QByteArray &bytes, QDomDocument *document, Description *description);
    // Title (else the file name), authors and cover (else a cover among the
    // binaries, which must be taken first).
    void takeDescription(const Description &description);
    // The annotation, then each body with its sections, in document order,
    // while the open's budget holds.
    void appendText(const QDomElement &root, const Css::StyleSheet &styleSheet);
    // One element walked into chunks; false once the budget is spent.
    bool walk(const QDomElement &element, const QString &chunkId, int depth,
        const Css::StyleSheet &styleSheet);
    // The element, then its sections depth first.
    bool appendSection(const QDomElement &element, const QString &chunkId, int depth,
        const Css::StyleSheet &styleSheet);
    // The section children of parent, ids made from prefix where they have none.
    bool appendSections(const QDomElement &parent, const QString &prefix, int depth,
        const Css::StyleSheet &styleSheet);

    QList<BinaryResource> m_binaries;
};
