#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

// The text form of an enumeration that is stored and parsed by exact raw value: one table of
// (case, text) pairs in the enumeration's order serves both directions.
template<typename E>
struct RawValue
{
    E value;
    const char16_t *text;
};

template<typename E, std::size_t N>
QString rawValueText(const RawValue<E> (&table)[N], E value)
{
    for (const RawValue<E> &entry : table) {
        if (entry.value == value)
            return QString::fromUtf16(entry.text);
    }
    return {};
}

// Exact, case-sensitive match of one raw value.
template<typename E, std::size_t N>
std::optional<E> rawValueCase(const RawValue<E> (&table)[N], QStringView text)
{
    for (const RawValue<E> &entry : table) {
        if (text == QStringView(entry.text))
            return entry.value;
    }
    return std::nullopt;
}

} // namespace corvane
