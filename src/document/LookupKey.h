#pragma once

// The key of a hash map of what was worked out for elements: a few numbers
// and strings, and the same key made of views, so that an element's strings
// are looked up without a copy and copied only when the key is kept.

#include <QHash>
#include <QString>
#include <QStringView>

#include <array>
#include <unordered_map>

template <size_t Numbers, size_t Texts> struct LookupKey
{
    std::array<int, Numbers> numbers;
    std::array<QString, Texts> texts;
};

template <size_t Numbers, size_t Texts> struct LookupView
{
    std::array<int, Numbers> numbers;
    std::array<QStringView, Texts> texts;
};

// Seeded like QHash: a book cannot pick names that all land in one bucket.
// A key and its view hash alike.
struct LookupHash
{
    using is_transparent = void;
    LookupHash() : seed(QHashSeed::globalSeed()) { }
    size_t seed;
    template <typename Key> size_t operator()(const Key &key) const
    {
        size_t hash = seed;
        for (const int number : key.numbers)
            hash = qHashMulti(hash, number);
        for (const auto &text : key.texts)
            hash = qHashMulti(hash, QStringView(text));
        return hash;
    }
};

struct LookupEqual
{
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A &a, const B &b) const
    {
        if (a.numbers != b.numbers)
            return false;
        for (size_t i = 0; i < a.texts.size(); ++i) {
            if (QStringView(a.texts[i]) != QStringView(b.texts[i]))
                return false;
        }
        return true;
    }
};

template <size_t Numbers, size_t Texts, typename Value>
using LookupMap = std::unordered_map<LookupKey<Numbers, Texts>, Value, LookupHash, LookupEqual>;
