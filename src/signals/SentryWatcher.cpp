/*
 * Turns new issues of a Sentry project into signal events. The first poll just collects the ids of
 * the issues already there. Later polls skip seen issues and those with too few events, then fetch
 * the latest event of each remaining issue for its stack, up to a fixed number per poll. The seen
 * ids come from the caller and go back through the events, so the watcher itself keeps no state
 * between polls.
 */
#include "signals/SentryWatcher.h"

#include "signals/OutsideText.h"
#include "signals/SignalAPIBases.h"
#include "signals/SignalHttp.h"

#include <QUrlQuery>

namespace corvane {

namespace {

// Keeps "no text" apart from an empty text, so each caller can choose its own fallback.
std::optional<QString> sentryText(const std::optional<JSONValue> &value)
{
    return value ? value->stringValue() : std::nullopt;
}

qint64 eventCount(const JSONValue &issue)
{
    const auto count = issue.lookup(QStringLiteral("count"));
    if (!count)
        return 0;
    // The count may arrive as text or as a number: "12" and 12 both give 12. Text that does not
    // parse falls through to intValue, and a count that cannot be read ends as 0.
    if (const auto text = count->stringValue()) {
        bool ok = false;
        const qint64 parsed = text->toLongLong(&ok, 10);
        if (ok)
            return parsed;
    }
    return count->intValue().value_or(0);
}

} // namespace

QUrl SentryWatcher::base() const
{
    // A watch with its own address overrides the shared one, and the project listing and the event
    // requests both go through here.
    return watch.apiURL ? QUrl(*watch.apiURL) : SignalAPIBases::shared().sentry;
}

QMap<QString, QString> SentryWatcher::headers() const
{
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QUrl SentryWatcher::endpoint(const QString &path) const
{
    // The path is appended as text, so a path in the base address is kept. Here the argument has
    // no leading slash, as the slash is added to the base when it lacks one.
    QString text = base().toString();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text + path);
}

QString SentryWatcher::frameLine(const JSONValue &frame)
{
    // Falls back from the file name to the module and then to "?", so a frame with gaps still
    // gives a full line, such as "  app/main.py:42 in run" or "  ?:? in ?".
    const QString file = sentryText(frame.lookup(QStringLiteral("filename")))
                             .value_or(sentryText(frame.lookup(QStringLiteral("module"))).value_or(QStringLiteral("?")));
    const auto lineValue = frame.lookup(QStringLiteral("lineNo"));
    const auto line = lineValue && (lineValue->isInt() || lineValue->isDouble()) ? lineValue->intValue() : std::nullopt;
    return QStringLiteral("  ") + file + QLatin1Char(':') + (line ? QString::number(*line) : QStringLiteral("?"))
           + QStringLiteral(" in ") + sentryText(frame.lookup(QStringLiteral("function"))).value_or(QStringLiteral("?"));
}

QString SentryWatcher::eventText(const JSONValue &event)
{
    const auto entries = event.lookup(QStringLiteral("entries"));
    if (!entries || !entries->isArray())
        return {};
    for (const JSONValue &entry : entries->toArray()) {
        // An entry without a type compares unequal here and is skipped like one of another type.
        if (!entry.isObject() || sentryText(entry.lookup(QStringLiteral("type"))) != QStringLiteral("exception"))
            continue;
        const auto values = entry.lookupPath(u"data.values");
        if (!values || !values->isArray() || values->toArray().isEmpty())
            continue;
        // Of several chained exceptions just the last in the list is described, with its own
        // frames.
        const JSONValue exception = values->toArray().last();
        QStringList lines{sentryText(exception.lookup(QStringLiteral("type"))).value_or(QStringLiteral("Error"))
                          + QStringLiteral(": ") + sentryText(exception.lookup(QStringLiteral("value"))).value_or(QString())};
        const auto frames = exception.lookupPath(u"stacktrace.frames");
        if (frames && frames->isArray()) {
            const JSONValue::Array &all = frames->toArray();
            // Keeps the last 12 frames: of 30 frames it starts at index 18. With 5 frames the
            // difference is -7, and the max turns it into 0, so all are shown.
            for (const JSONValue &frame : all.mid(std::max<qsizetype>(0, all.size() - 12)))
                lines.append(frameLine(frame));
        }
        return lines.join(QLatin1Char('\n'));
    }
    // Without a usable exception entry the text is empty, and poll then leaves out the stack
    // section.
    return {};
}

QCoro::Task<Result<QString, TrackerError>> SentryWatcher::latestEventText(QString issueId) const
{
    auto fetching = fetchSignalJSON(endpoint(QStringLiteral("api/0/issues/") + issueId + QStringLiteral("/events/latest/")), headers());
    const auto answer = co_await fetching;
    if (!answer.ok())
        co_return answer.error();
    co_return eventText(answer.value());
}

QCoro::Task<Result<QList<SignalEvent>, TrackerError>> SentryWatcher::poll(bool firstPoll, QSet<QString> seen,
                                                                         QStringList secrets) const
{
    const QString org = watch.org.value_or(QString());
    const QString project = watch.project.value_or(QString());
    QUrl url = endpoint(QStringLiteral("api/0/projects/") + org + QLatin1Char('/') + project + QStringLiteral("/issues/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("query"), watch.query);
    // The order of the answer is kept below, so this sort decides which issues fill the limited
    // places of one poll.
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("new"));
    query.addQueryItem(QStringLiteral("statsPeriod"), QStringLiteral("14d"));
    query.addQueryItem(QStringLiteral("limit"), QString::number(issuesPerPage));
    url.setQuery(query);
    auto fetching = fetchSignalJSON(url, headers());
    const auto answer = co_await fetching;
    if (!answer.ok())
        co_return answer.error();
    // The page asked for 25 issues; a longer answer is not read further.
    const JSONValue::Array issues = answer.value().isArray() ? answer.value().toArray().mid(0, issuesPerPage) : JSONValue::Array();

    // An issue without a text id gives nothing here, and both loops below pass over it, since it
    // could not be marked as seen.
    const auto idOf = [](const JSONValue &issue) -> std::optional<QString> {
        return issue.isObject() ? sentryText(issue.lookup(QStringLiteral("id"))) : std::nullopt;
    };
    QList<SignalEvent> events;
    // Issues that exist when the watch starts become no tasks. One event carries all their ids,
    // without regard to minEvents, and it is returned even when the list is empty.
    if (firstPoll) {
        SignalEvent event;
        event.signal = watch.name;
        for (const JSONValue &issue : issues) {
            if (const auto id = idOf(issue))
                event.seenIds.append(*id);
        }
        events.append(event);
        co_return events;
    }
    for (const JSONValue &issue : issues) {
        const auto id = idOf(issue);
        if (!id || seen.contains(*id))
            continue;
        const qint64 count = eventCount(issue);
        // The issue is skipped without being marked as seen, so a later poll can still report it
        // once its count reaches minEvents.
        if (count < watch.minEvents)
            continue;
        // The limit is tested after the filters, so skipped issues take no place. Issues past it
        // are not marked as seen and stay open for a later poll.
        if (events.size() >= maxEventsPerPoll)
            break;
        const QString shortId = sentryText(issue.lookup(QStringLiteral("shortId"))).value_or(*id);
        const QString title = sentryText(issue.lookup(QStringLiteral("title"))).value_or(QStringLiteral("Sentry issue ") + shortId);
        const QString permalink = sentryText(issue.lookup(QStringLiteral("permalink"))).value_or(QString());
        const QString culprit = sentryText(issue.lookup(QStringLiteral("culprit"))).value_or(QString());
        const auto users = issue.lookup(QStringLiteral("userCount"));
        const qint64 userCount = users ? users->intValue().value_or(0) : 0;
        const QString level = sentryText(issue.lookup(QStringLiteral("level"))).value_or(QStringLiteral("error"));

        // The fetch waits until an issue has passed every test, so one poll makes at most
        // maxEventsPerPoll of these requests, one after another.
        auto stackFetch = latestEventText(*id);
        const auto stackResult = co_await stackFetch;
        // A failed fetch costs just the stack; the event is still made from the listing.
        const QString stack = stackResult.ok() ? stackResult.value() : QString();
        QString outside = QStringLiteral("Title: ") + title + QStringLiteral("\nWhere: ") + culprit;
        if (!stack.isEmpty())
            outside += QStringLiteral("\n\nStack (innermost last):\n") + stack;

        SignalEvent event;
        event.signal = watch.name;
        // Built from the issue's id, so each issue has a fingerprint of its own: watch "errors"
        // and id 123 give "errors:123".
        event.fingerprint = watch.name + QLatin1Char(':') + *id;
        event.title = OutsideText::title(QStringLiteral("Error: ") + title, secrets);
        event.description = QStringLiteral("Sentry reported a new error in ") + org + QLatin1Char('/') + project
                            + QStringLiteral(". Find the cause, fix it with a test that reproduces it, and hand off.\n\nIssue: ")
                            + shortId + QStringLiteral(" · ") + permalink + QStringLiteral("\nEvents: ") + QString::number(count)
                            + QStringLiteral(" · users affected: ") + QString::number(userCount) + QStringLiteral(" · level: ")
                            + level + QStringLiteral("\n\n")
                            + OutsideText::fenced(QStringLiteral("Sentry (error messages can contain user input)"), outside, secrets);
        event.labels = watch.labels;
        // Passed on as the watch has it; no default is filled in here, unlike for failed CI runs.
        event.priority = watch.priority;
        event.state = watch.state;
        event.seenIds = {*id};
        events.append(event);
    }
    co_return events;
}

} // namespace corvane
