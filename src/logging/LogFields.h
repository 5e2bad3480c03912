#pragma once

#include <QList>
#include <QString>

#include <utility>

namespace corvane {

// Splits a message of key=value words into its fields, in order, for display. A word whose
// text before its first "=" is one or more letters or "_" starts a field; the words after it,
// up to the next such word, join its value with single spaces. Words before the first field
// are dropped; a key that occurs twice gives two pairs.
QList<std::pair<QString, QString>> parseLogFields(const QString &message);

} // namespace corvane
