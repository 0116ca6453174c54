#pragma once

// Settings arrays as QSettings lays them out: items numbered from 1, each
// key of an item at "number/key", and the count at "size".
//
// IniArrayReader gathers the keys under an array into its items; IniArray::
// lines writes an array as the lines of its own section. Neither shares
// anything: each is safe on any thread for objects of its own.
// IniArray::lines writes a long array on several threads at once, each
// calling the item writer for items of its own.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The items of an array, each as the cells of its keys.
struct IniArrayItems
{
    struct Cell
    {
        qsizetype item = 0; // its place among the items, from 0
        int key = 0; // in `keys`
        QVariant value;
    };

    // Every key an item has, each once.
    QStringList keys;
    // Item after item, an item's keys as the file lists them (a later one of
    // the same key wins).
    QList<Cell> cells;
    qsizetype count = 0;
    // The size the array records, or `count` when it records none.
    int recorded = 0;
    // Whether it records one, whole: readers that go by the size (QSettings)
    // see no item without it.
    bool sized = false;

    QList<QVariantMap> maps() const;
};

class IniArrayReader
{
public:
    // A key below the array, as a path below it ("3/filePath", "size");
    // `atCut`: read from the file's last line, which may have been cut short.
    void add(QStringView path, const QVariant &value, bool atCut);
    // Every item present up to its recorded size, missing ones skipped; every
    // item present when no size is recorded (a file cut short before it, or
    // in it).
    IniArrayItems items();

private:
    // The item number of a path's first part, as QSettings numbers items: from
    // 1, in plain decimal; 0 for none.
    static int itemNumber(QStringView number);

    // The cells' places in the order of their numbers, those of one number
    // as they came; `last` is the highest number.
    QList<qsizetype> order(int last) const;

    struct Numbered
    {
        int number = 0;
        int key = 0;
        QVariant value;
    };
    QList<Numbered> m_cells;
    QStringList m_keys;
    QHash<QString, int> m_keyIndex;
    int m_size = 0;
    bool m_sized = false; // a size recorded, and whole
};

namespace IniArray {

// Writes an item's lines: `number` is the item's number and a backslash
// ("12\"), to go before each key; keys in the order QSettings sorts them.
// Called from several threads at once for a long array: it only reads what
// it was made with.
using ItemWriter = std::function<void(qsizetype item, QByteArrayView number, QByteArray &out)>;

// The lines of an array of `count` items as its own section, as QSettings
// writes them: items in the order of their numbers as text ("10\" before
// "2\"), then "size". `bytesPerItem` guesses the room to reserve.
QByteArray lines(qsizetype count, qsizetype bytesPerItem, const ItemWriter &writeItem);

// Appends "<number><key>=<value>\n", the key already escaped.
void appendLine(QByteArray &out, QByteArrayView number, QByteArrayView key, const QVariant &value);
// The same for a text value.
void appendTextLine(QByteArray &out, QByteArrayView number, QByteArrayView key, QStringView text);

} // namespace IniArray
