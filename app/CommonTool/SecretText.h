#pragma once
// Secrets (a password) held in Qt's text types are wiped where they lie before they are let go: the characters
// are zeroed in place, in every copy that shares them, so that no freed block keeps them. A literal's
// characters are read-only and never a user's secret: it is only let go.

#include <QByteArray>
#include <QString>

namespace SecretText {

// Zeroes the characters in place (every copy sharing them reads zeros from then on), then empties the text.
void wipe(QString &text);
void wipe(QByteArray &bytes);

} // namespace SecretText
