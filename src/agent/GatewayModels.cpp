/*
 * Asks a gateway for its model list over HTTP and returns the sorted ids with the time taken. The
 * address and the rule for sending the key are checked first, so a bad configuration fails before
 * a request is built. The request and a timer then run side by side and report into one shared
 * Race, whose first result lets the waiting coroutine go on to pass back an error or read the ids.
 */
#include "agent/GatewayModels.h"

#include "agent/ResolvedGateway.h"
#include "model/JSONValue.h"
#include "platform/Clock.h"
#include "tracker/TrackerHttp.h"

#include <QElapsedTimer>
#include <QUrl>

#include <coroutine>

namespace corvane {

namespace {

// The first of the answer and the deadline; the later one is dropped. Main thread only.
struct Race
{
    std::optional<Result<TrackerReply, TrackerError>> outcome;
    std::coroutine_handle<> waiter;

    void settle(Result<TrackerReply, TrackerError> value)
    {
        // The outcome is stored before the waiter resumes, because the resumed coroutine reads it
        // at once.
        if (outcome)
            return;
        outcome = std::move(value);
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    struct Awaiter
    {
        Race &race;
        // True when the send settled before the co_await; suspending then would hang, as later
        // settle calls return early.
        bool await_ready() const { return race.outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { race.waiter = handle; }
        void await_resume() const {}
    };
};

// Holds its own reference to the race, so a reply arriving after the deadline still finds it alive
// once the fetch has returned.
QCoro::Task<> sendInto(std::shared_ptr<Race> race, HttpRequest request)
{
    auto reply = co_await sendTrackerRequest(std::move(request));
    race->settle(std::move(reply));
}

} // namespace

QCoro::Task<Result<GatewayModels, TrackerError>> fetchGatewayModels(QString baseURL, std::optional<QString> key,
                                                                    QString authHeader, Clock *clock, qint64 timeoutMs)
{
    const QString base = trimGatewayAddress(baseURL);
    const QUrl url(base + QStringLiteral("/v1/models"), QUrl::StrictMode);
    // Scheme and host need their own tests: "localhost:8080/v1/models" parses with "localhost" as
    // the scheme and no host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return TrackerError{TrackerError::Category::invalidTrackerConfig, QStringLiteral("invalid URL")};
    const bool sendsKey = key && !key->isEmpty();
    if (sendsKey && !isAcceptableGatewayAddress(base)) {
        co_return TrackerError{TrackerError::Category::invalidTrackerConfig,
                               QStringLiteral("the gateway key is only sent over https (plain http only to localhost)")};
    }

    HttpRequest request;
    request.url = url;
    if (sendsKey) {
        if (authHeader == u"x-api-key")
            request.setHeader("x-api-key", key->toUtf8());
        else
            request.setHeader("Authorization", "Bearer " + key->toUtf8());
    }

    QElapsedTimer elapsed;
    elapsed.start();
    auto race = std::make_shared<Race>();
    Clock &time = clock ? *clock : Clock::system();
    const Clock::TimerId deadline = time.schedule(timeoutMs, nullptr, [race] {
        race->settle(TrackerError{TrackerError::Category::trackerRequest, QStringLiteral("The request timed out.")});
    });
    // The task is not awaited here; QCoro starts it at once and lets it run on detached.
    sendInto(race, std::move(request));
    co_await Race::Awaiter{*race};
    time.cancel(deadline);

    if (!race->outcome->ok())
        co_return race->outcome->error();
    GatewayModels models;
    const std::optional<JSONValue> data = race->outcome->value().body.lookup(QStringLiteral("data"));
    // A reply without a "data" array gives an empty list, not an error.
    if (data && data->isArray()) {
        for (const JSONValue &model : data->toArray()) {
            if (!model.isObject())
                continue;
            const std::optional<JSONValue> id = model.lookup(QStringLiteral("id"));
            if (const std::optional<QString> text = id ? id->stringValue() : std::nullopt)
                models.ids.append(*text);
        }
    }
    models.ids.sort();
    models.elapsedMs = elapsed.elapsed();
    co_return models;
}

} // namespace corvane
