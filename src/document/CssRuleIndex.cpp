#include "CssRuleIndex.h"

namespace Css {

quint32 filterKey(QChar kind, QStringView text)
{
    return quint32(qHash(text, size_t(kind.unicode()) * 0x9e3779b9u));
}

qint64 hitCost(const Rule &rule)
{
    // Applying a value reads its characters (trimmed, lower-cased, scanned)
    // and makes an item of each part between separators: a list of a
    // million lengths or colour arguments costs for each.
    // A colour named by a word is looked up among Qt's names, which costs
    // twice what applying a declaration does otherwise.
    constexpr qint64 kHitCost = 16;
    constexpr qint64 kDeclarationCost = 128;
    constexpr qint64 kItemCost = 96;
    constexpr qint64 kColourNameCost = 256;
    qint64 cost = kHitCost;
    for (const Declaration &d : rule.declarations) {
        qint64 separators = 0;
        for (const QChar c : d.value)
            separators += c == u',' || c == u'/' || c.isSpace();
        const bool colour = d.property.contains(u"color") || d.property.startsWith(u"background")
            || d.property.startsWith(u"border");
        const bool named = !d.value.isEmpty() && d.value.front().isLetter();
        cost += kDeclarationCost + d.value.size() + kItemCost * separators
            + (colour && named ? kColourNameCost : 0);
    }
    return cost;
}

namespace {

// What the compounds left of the last need on the ancestors, the rarest
// kinds first, a few at most: enough to rule out nearly every rule that
// cannot match, at a few lookups each.
QList<quint32> ancestorKeys(const QList<Compound> &compounds)
{
    constexpr qsizetype kMaxKeys = 4;
    QList<quint32> keys;
    auto add = [&keys](QChar kind, const QString &text) {
        const quint32 key = filterKey(kind, text);
        if (keys.size() < kMaxKeys && !keys.contains(key))
            keys.append(key);
    };
    const qsizetype left = compounds.size() - 1;
    for (qsizetype i = 0; i < left; ++i) {
        if (!compounds.at(i).id.isEmpty())
            add(u'#', compounds.at(i).id);
    }
    for (qsizetype i = 0; i < left; ++i) {
        for (const QString &cls : compounds.at(i).classes)
            add(u'.', cls);
    }
    for (qsizetype i = 0; i < left; ++i) {
        if (!compounds.at(i).element.isEmpty())
            add(u'<', compounds.at(i).element);
    }
    return keys;
}

} // namespace

std::shared_ptr<const RuleIndex> buildRuleIndex(const QList<Rule> &rules)
{
    auto index = std::make_shared<RuleIndex>();
    index->rules = rules;
    index->entries.reserve(size_t(rules.size()));
    for (int i = 0; i < int(rules.size()); ++i) {
        const Rule &rule = rules.at(i);
        const QList<Compound> &compounds = rule.selector.compounds;
        index->entries.push_back({hitCost(rule), ancestorKeys(compounds)});
        // A rule without compounds matches nothing: it is in no bucket.
        if (compounds.isEmpty())
            continue;
        for (const Compound &compound : compounds) {
            if (!compound.id.isEmpty())
                index->ids.insert(compound.id);
        }
        const Compound &last = compounds.back();
        if (!last.id.isEmpty())
            index->byId[last.id].append(i);
        else if (!last.classes.isEmpty())
            index->byClass[last.classes.front()].append(i);
        else if (!last.element.isEmpty())
            index->byElement[last.element].append(i);
        else
            index->anyElement.append(i);
    }
    return index;
}

} // namespace Css
