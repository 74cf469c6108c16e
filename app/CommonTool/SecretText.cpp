/*
 * Overwrites the buffer of a Qt text or byte array with zeros, then lets go of it.
 */
#include "CommonTool/SecretText.h"

#include <cstring>

namespace SecretText {

void wipe(QString &text)
{
    // constData() does not detach, so the shared block itself is zeroed, not a fresh copy.
    if (!text.isEmpty() && text.data_ptr().isMutable())
        ::explicit_bzero(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar));
    text = QString();
}

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable())
        ::explicit_bzero(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
    bytes = QByteArray();
}

} // namespace SecretText
