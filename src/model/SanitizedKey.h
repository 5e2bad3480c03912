#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// The file-safe form of an identifier or name, for directory, file and resource names.
// Every user-perceived character outside A-Z, a-z, 0-9, ".", "_" and "-" becomes one "_";
// "", "." and ".." become "_", "__" and "___". Whenever the key differs from the input,
// "-" and 16 hex digits of the input's SHA-256 follow, so inputs that map to the same text
// stay apart. A very long input keeps only its first 200 characters before that suffix,
// so the key always fits in a file name.
QString sanitizedKey(const QString &input);

// Label or state names in normal form: trimmed, lowercased, blanks and repeats dropped,
// first occurrences in order.
QStringList normalizedNames(const QStringList &names);

} // namespace corvane
