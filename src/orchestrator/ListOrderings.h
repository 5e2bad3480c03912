#pragma once

#include <QDateTime>
#include <QList>

#include <algorithm>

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

} // namespace corvane
