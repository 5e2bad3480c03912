/*
 * Builds a ClickUp tracker from a project's provider settings and sends its API calls. All the
 * factories end in fromProvider, which settles token, scope, options and base URL in that order
 * and returns the first error, so a tracker is handed out only when fully configured. The request
 * method then joins the base URL, path and encoded query, adds the token header and sorts the
 * failures. Copies of a tracker share one cache, which also supplies the scope label once a sprint
 * has been stored.
 */
#include "tracker/ClickUpTracker.h"

#include "model/LoopbackHost.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "tracker/ClickUpPayload.h"
#include "tracker/TrackerHttp.h"
#include "workflow/ServiceConfig.h"

#include <QUrl>

namespace corvane {

namespace {

using Category = TrackerError::Category;
using clickup::textOf;

const QString kTokenMissing = QStringLiteral(
    "ClickUp API token missing (tracker.provider.api_token / CLICKUP_API_TOKEN in Settings \u2192 Environment)");
// Serves both as the reference used when the provider names no token and as a name
// secretVariableNames lists in any case.
const QString kTokenVariable = QStringLiteral("CLICKUP_API_TOKEN");
const QString kLabelPrefix = QStringLiteral("ClickUp \u00b7 ");

std::optional<JSONValue> member(const JSONValue::Object &object, const char *key)
{
    return JSONValue::lookup(object, QString::fromLatin1(key));
}

// The text trimmed; absent when that leaves nothing.
std::optional<QString> trimmedText(const std::optional<JSONValue> &value)
{
    const auto text = textOf(value);
    if (!text)
        return std::nullopt;
    QString trimmed = text::trimmed(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The token goes in a header of every request, so it only travels encrypted; plain http is
// left for loopback servers (local proxies, test doubles).
bool carriesTokenSafely(const QString &apiURL)
{
    const QUrl url(apiURL, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

// Leaves out & = and +, which the path version keeps: inside a query they would split a pair or be
// read as a space.
bool keepsInQuery(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!$'()*,-.:;@_~").contains(c);
}

bool keepsInPathSegment(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!$&'()*+,-.:=@_~").contains(c);
}

// Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é" is C3 A9 and
// gives "%C3%A9". The result is pure ASCII, which lets callers convert it with fromLatin1 without
// loss.
template<typename Keep>
QByteArray percentEncoded(const QString &text, Keep keep)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (keep(c)) {
            out.append(c);
        } else {
            // char may be signed; without the cast, bytes from 0x80 up would shift to a negative
            // index into hex.
            const auto byte = static_cast<unsigned char>(c);
            out.append('%').append(hex[byte >> 4]).append(hex[byte & 0xF]);
        }
    }
    return out;
}

} // namespace

bool ClickUpTracker::AssigneeFilter::admits(const QStringList &assigneeIds) const
{
    if (!active)
        return true;
    // An unassigned task fails an active filter too, since an empty list contains no id.
    return userId && assigneeIds.contains(*userId);
}

QString ClickUpTracker::defaultApiURL()
{
    return QStringLiteral("https://api.clickup.com/api/v2");
}

// Leaves token, URL and scope unset for fromProvider to fill in. The clock is kept by address here
// and by reference in the cache, so it must outlive the tracker and its copies.
ClickUpTracker::ClickUpTracker(const Clock &clock)
    : m_clock(&clock), m_cache(std::make_shared<ClickUpCache>(clock))
{}

Result<ClickUpTracker, TrackerError> ClickUpTracker::fromConfig(const ServiceConfig &config,
                                                                const TrackerEnvironment &environment, const Clock &clock)
{
    return fromProvider(config.tracker.provider, environment, clock);
}

Result<ClickUpTracker, TrackerError> ClickUpTracker::fromConfig(const ServiceConfig &config,
                                                                const TrackerEnvironment &environment)
{
    return fromConfig(config, environment, Clock::system());
}

Result<std::shared_ptr<TrackerAdapter>, TrackerError> ClickUpTracker::make(const ServiceConfig &config,
                                                                           const TrackerEnvironment &environment)
{
    auto tracker = fromConfig(config, environment);
    if (!tracker.ok())
        return tracker.error();
    return std::shared_ptr<TrackerAdapter>(std::make_shared<ClickUpTracker>(std::move(tracker).value()));
}

Result<ClickUpTracker, TrackerError> ClickUpTracker::fromProvider(const JSONValue::Object &provider,
                                                                  const TrackerEnvironment &environment, const Clock &clock)
{
    ClickUpTracker tracker(clock);

    // The key that is present decides, whatever its value: a null api_token does not fall
    // back to token.
    JSONValue tokenValue = JSONValue(QStringLiteral("$") + kTokenVariable);
    if (const auto apiToken = member(provider, "api_token"))
        tokenValue = *apiToken;
    else if (const auto token = member(provider, "token"))
        tokenValue = *token;
    const auto token = resolveSecretReference(&tokenValue, environment.variables);
    if (!token)
        return TrackerError{Category::missingTrackerSecret, kTokenMissing};
    tracker.m_token = *token;
    // Kept so that secretVariableNames can report a variable the project chose itself.
    tracker.m_tokenEnvName = secretReferenceName(&tokenValue);

    // A sprint folder wins: list_id and list_ids are not even read when it is set.
    if (const auto folderId = trimmedText(member(provider, "sprint_folder_id"))) {
        tracker.m_scope = Scope::currentSprint(*folderId);
    } else {
        QStringList ids;
        // Anything but an array is ignored, and blank elements are dropped.
        if (const auto listIds = member(provider, "list_ids"); listIds && listIds->isArray()) {
            for (const JSONValue &element : listIds->toArray()) {
                if (auto id = trimmedText(element))
                    ids.append(*id);
            }
        }
        // The single id goes first in polling order: list_id 7 with list_ids [8, 9] gives 7, 8, 9.
        if (const auto listId = trimmedText(member(provider, "list_id")))
            ids.prepend(*listId);
        if (ids.isEmpty())
            return TrackerError{Category::invalidTrackerConfig,
                                QStringLiteral("tracker.provider needs sprint_folder_id, list_id or list_ids")};
        tracker.m_scope = Scope::lists(ids);
    }

    tracker.m_assignee = trimmedText(member(provider, "assignee"));
    const auto includeSubtasks = member(provider, "include_subtasks");
    // Missing or unreadable as a Boolean counts as true; only a readable false turns subtasks off.
    tracker.m_includeSubtasks = includeSubtasks ? includeSubtasks->boolValue().value_or(true) : true;

    QString apiURL = defaultApiURL();
    if (const auto configured = textOf(member(provider, "api_url")); configured && !text::isBlank(*configured))
        apiURL = *configured;
    qsizetype start = 0;
    qsizetype end = apiURL.size();
    while (start < end && apiURL.at(start) == u'/')
        ++start;
    while (end > start && apiURL.at(end - 1) == u'/')
        --end;
    tracker.m_apiURL = apiURL.mid(start, end - start);
    if (!carriesTokenSafely(tracker.m_apiURL))
        return TrackerError{Category::invalidTrackerConfig,
                            QStringLiteral("tracker.provider.api_url must be an https URL "
                                           "(plain http only for a loopback host): ")
                                + tracker.m_apiURL};
    // Comes last because it needs the resolved token and the final URL. The unresolved tokenValue
    // goes along as well, since the resolved text no longer shows whether it came from a
    // reference.
    if (auto refused = environment.tokenDestinationError(tokenValue, tracker.m_token, QUrl(tracker.m_apiURL),
                                                         QUrl(defaultApiURL())))
        return *refused;
    return tracker;
}

QByteArray ClickUpTracker::encodeQuery(const Query &query)
{
    QByteArray out;
    for (const auto &[name, value] : query) {
        // Testing out is enough to place the separator, because each pair adds at least "=", even
        // with an empty name and value. The pairs ("a b", "c&d") and ("e", "") give
        // "a%20b=c%26d&e=".
        if (!out.isEmpty())
            out.append('&');
        out.append(percentEncoded(name, keepsInQuery)).append('=').append(percentEncoded(value, keepsInQuery));
    }
    return out;
}

std::optional<QString> ClickUpTracker::encodePathSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return std::nullopt;
    // An id such as "a/b" becomes "a%2Fb" and stays one segment.
    return QString::fromLatin1(percentEncoded(text, keepsInPathSegment));
}

// Arguments are taken by value because the coroutine may be suspended after the caller's
// temporaries are gone. The tracker itself must stay alive until the task ends.
QCoro::Task<Result<JSONValue, TrackerError>> ClickUpTracker::request(QByteArray method, QString path, Query query,
                                                                    std::optional<JSONValue> body) const
{
    const TrackerError badURL{Category::invalidTrackerConfig, QStringLiteral("bad URL ") + path};
    // Strict parsing rejects malformed text instead of repairing it, so callers must encode the
    // variable parts of path beforehand.
    QUrl url(m_apiURL + path, QUrl::StrictMode);
    if (!url.isValid())
        co_return badURL;
    // Without pairs, setQuery is not called, so the URL gains no bare "?".
    if (!query.isEmpty()) {
        url.setQuery(QString::fromLatin1(encodeQuery(query)), QUrl::StrictMode);
        if (!url.isValid())
            co_return badURL;
    }

    HttpRequest request;
    request.url = url;
    request.method = method;
    request.setHeader("Authorization", m_token.toUtf8());
    request.setHeader("Accept", "application/json");
    if (body) {
        request.setHeader("Content-Type", "application/json");
        request.body = body->jsonData();
    }

    auto reply = co_await sendTrackerRequest(std::move(request));
    if (reply.ok())
        co_return std::move(reply).value().body;
    TrackerError error = reply.error();
    // Recognised by the error text, so it depends on sendTrackerRequest putting the response's
    // error code in the message. The new category also means isNotFound is false for such an
    // error.
    if (error.category == Category::trackerStatus && error.message.contains(QLatin1String("OAUTH_")))
        co_return TrackerError{Category::missingTrackerSecret,
                               QStringLiteral("ClickUp rejected the API token: ") + error.message};
    co_return error;
}

bool ClickUpTracker::isNotFound(const TrackerError &error)
{
    // The status must open the message, while the codes may stand anywhere in it and count
    // whatever the HTTP status was.
    return error.category == Category::trackerStatus
        && (error.message.startsWith(QLatin1String("HTTP 404")) || error.message.contains(QLatin1String("ITEM_013"))
            || error.message.contains(QLatin1String("ITEM_015")));
}

QString ClickUpTracker::kind() const
{
    return QStringLiteral("clickup");
}

// Makes no request. Until a sprint has been stored, a sprint scope shows the general wording;
// fixed lists give "ClickUp · list 123" for one id and "ClickUp · 3 lists" for three.
QString ClickUpTracker::scopeLabel() const
{
    if (auto label = m_cache->label())
        return *label;
    if (m_scope.kind == Scope::Kind::currentSprint)
        return kLabelPrefix + QStringLiteral("current sprint");
    if (m_scope.listIds.size() == 1)
        return kLabelPrefix + QStringLiteral("list ") + m_scope.listIds.first();
    return kLabelPrefix + QString::number(m_scope.listIds.size()) + QStringLiteral(" lists");
}

QStringList ClickUpTracker::secretVariableNames() const
{
    QStringList names{kTokenVariable};
    // A project that refers to the default variable by name would otherwise list it twice.
    if (m_tokenEnvName && !names.contains(*m_tokenEnvName))
        names.append(*m_tokenEnvName);
    return names;
}

bool ClickUpTracker::canEdit() const
{
    return true;
}

} // namespace corvane
