#pragma once

#include <QString>
#include <QStringList>

namespace corvane::OutsideText {

constexpr int maxCharacters = 4000;
constexpr int maxTitleCharacters = 120;

// Outside text as a task carries it: masked, cut to 4000 characters, introduced as data from
// `source`, and fenced so that nothing in it can close the fence.
QString fenced(const QString &source, const QString &text, const QStringList &secrets);
// A task title built from outside words: masked like the description (a title can land on a
// public tracker), on one line, trimmed, and cut to 119 characters and "…" above 120.
QString title(const QString &text, const QStringList &secrets);

} // namespace corvane::OutsideText
