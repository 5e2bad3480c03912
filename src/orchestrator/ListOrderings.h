#pragma once

#include "model/Issue.h"
#include "workflow/VariableReferences.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace corvane {

// The values of a keyed map in ascending order of a date, stable: one value moves ahead of
// another only when its date is strictly earlier, so equal dates keep the map's order.
template<typename Map, typename DateOf>
auto sortedByDate(const Map &map, DateOf dateOf)
{
    QList<typename Map::mapped_type> values;
    values.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values.append(it.value());
    std::stable_sort(values.begin(), values.end(),
                     [&dateOf](const auto &a, const auto &b) { return dateOf(a) < dateOf(b); });
    return values;
}

// The marker words that make a variable name secret-bearing, in the order they are tried.
const QStringList &secretNameMarkers();

// True when the upper-cased name contains one of the marker words (plain substring search,
// so PATH and KEYBOARD_LAYOUT count).
bool isSecretVariableName(const QString &name);

// The secret values among a project's variables: every secret-bearing name of the global
// variables overlaid by the project's (the reserved credential names stay global there), and
// the project's own values of the reserved credential names. Empty values are left out.
QStringList secretVariableValues(const Environment &global, const Environment &project);

// The tracker's answer keyed by issue id; the first occurrence of an id wins.
QHash<QString, Issue> issuesById(const QList<Issue> &issues);

// The process environment with the layered variables laid over it (the layered value wins).
Environment overlayEnvironment(const Environment &process, const Environment &layered);

} // namespace corvane
