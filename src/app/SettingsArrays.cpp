#include "SettingsArrays.h"

#include "IniDocument.h"

SettingsMapArrays::SettingsMapArrays(
    QStringList names, SettingsArraysSource source, SettingsArraysMerge merge)
    : m_names(std::move(names)), m_source(std::move(source)), m_merge(std::move(merge))
{ }

QList<QVariantMap> SettingsMapArrays::items(const QString &name) const
{
    return m_source().value(name);
}

void SettingsMapArrays::readStored(IniDocument &document)
{
    m_stored.clear();
    if (!m_merge)
        return;
    for (const QString &name : m_names)
        m_stored.insert(name, document.array(name));
}

void SettingsMapArrays::make()
{
    m_made = m_source();
    if (m_merge)
        m_made = m_merge(m_stored, m_made);
    m_stored.clear();
}

void SettingsMapArrays::write(IniDocument &document)
{
    // Nothing of an array as written before stays: no item beyond the new
    // size, no key an item has lost.
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
        document.setArray(it.key(), it.value());
    m_made.clear();
}
