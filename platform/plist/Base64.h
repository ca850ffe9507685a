#pragma once

#include <QByteArray>
#include <QString>

// Standard Base64 (RFC 4648 alphabet, "=" padding) as the stored text forms use it.
namespace Base64 {

// One line, no line breaks, however long the data.
QString encode(const QByteArray& data);

// Skips white space (line breaks, blanks, tabs); any other character outside the alphabet, misplaced
// padding or a length that no encoding gives makes *ok false and answers empty data.
QByteArray decode(const QString& text, bool* ok = nullptr);

// Skips every character outside the alphabet, as readers of scanned or pasted text must; *ok is false
// only when what is left cannot be Base64 (bad length or padding).
QByteArray decodeIgnoringUnknownCharacters(const QString& text, bool* ok = nullptr);

} // namespace Base64
