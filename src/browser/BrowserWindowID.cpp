/*
 * Turns a window ID into JSON and back; reading accepts strings only and gives one shared error
 * message when any of the three members is missing or unusable.
 */
#include "browser/BrowserWindowID.h"

namespace corvane {

JSONValue BrowserWindowID::toJson() const
{
    return JSONValue{{QStringLiteral("projectID"), projectID.toString(QUuid::WithoutBraces).toUpper()},
                     {QStringLiteral("issueId"), issueId},
                     {QStringLiteral("identifier"), identifier}};
}

Result<BrowserWindowID, QString> BrowserWindowID::fromJson(const JSONValue &json)
{
    const auto text = [&json](const char *key) -> std::optional<QString> {
        const std::optional<JSONValue> member = json.lookup(QLatin1String(key));
        return member && member->isString() ? std::optional<QString>(member->toString()) : std::nullopt;
    };
    const std::optional<QString> project = text("projectID");
    const std::optional<QString> issue = text("issueId");
    const std::optional<QString> identifier = text("identifier");
    // Text that is no UUID parses to the null QUuid, so the isNull() test below rejects it. For
    // issueId and identifier only presence is tested, so an empty string passes.
    const QUuid uuid = project ? QUuid::fromString(*project) : QUuid();
    if (!project || uuid.isNull() || !issue || !identifier)
        return QStringLiteral("browser_window_id: needs projectID, issueId and identifier");
    return BrowserWindowID{uuid, *issue, *identifier};
}

} // namespace corvane
