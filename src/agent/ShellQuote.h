#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// A word as a POSIX shell reads it back unchanged: bare when it is non-empty and every code
// point of it is a Unicode letter or digit or one of - _ . / : = @ % + , ; otherwise in single
// quotes, with each inner quote written as '\''. The empty word becomes ''.
QString shellQuote(const QString &word);

// Every word quoted with shellQuote, joined by single spaces.
QString shellJoin(const QStringList &words);

} // namespace corvane
