/*
 * Converts a status row to JSON and back; signalStatuses reads a remote project's rows through
 * fromJson. Both directions must use the same DateCoding, or the dates may not decode.
 */
#include "signals/SignalStatus.h"

namespace corvane {

JSONValue SignalStatus::toJson(DateCoding dates) const
{
    JSONValue::Object object{{QStringLiteral("name"), JSONValue(name)},
                             {QStringLiteral("kind"), JSONValue(kind)},
                             {QStringLiteral("detail"), JSONValue(detail)}};
    if (last)
        object.emplace(QStringLiteral("last"), encodeDate(*last, dates));
    if (next)
        object.emplace(QStringLiteral("next"), encodeDate(*next, dates));
    if (openTask)
        object.emplace(QStringLiteral("openTask"), JSONValue(*openTask));
    if (error)
        object.emplace(QStringLiteral("error"), JSONValue(*error));
    return JSONValue(std::move(object));
}

Result<SignalStatus, QString> SignalStatus::fromJson(const JSONValue &json, DateCoding dates)
{
    SignalStatus status;
    // A value of the wrong type counts as absent: that fails the row for name, kind or detail, but
    // only leaves openTask or error empty.
    const auto text = [&json](const char *key) -> std::optional<QString> {
        const auto value = json.lookup(QLatin1String(key));
        return value && value->isString() ? std::optional<QString>(value->toString()) : std::nullopt;
    };
    const auto date = [&json, dates](const char *key) -> std::optional<QDateTime> {
        const auto value = json.lookup(QLatin1String(key));
        // A missing, null or undecodable date leaves its field empty and does not fail the row.
        return value && !value->isNull() ? decodeDate(*value, dates) : std::nullopt;
    };
    const auto name = text("name");
    const auto kind = text("kind");
    const auto detail = text("detail");
    // Only presence and type are tested, so an empty text passes.
    if (!name || !kind || !detail)
        return QStringLiteral("a signal status needs name, kind and detail");
    status.name = *name;
    status.kind = *kind;
    status.detail = *detail;
    status.last = date("last");
    status.next = date("next");
    status.openTask = text("openTask");
    status.error = text("error");
    return status;
}

} // namespace corvane
