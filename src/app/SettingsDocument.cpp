/*
 * Parses settings text and writes in the current version when the stored one differs.
 */
#include "SettingsDocument.h"

IniDocument SettingsDocument::ofVersion(QByteArrayView text)
{
    IniDocument document;
    document.parse(text);
    if (document.value(kVersionKey).toInt() != kVersion)
        document.setValue(kVersionKey, kVersion);
    return document;
}
