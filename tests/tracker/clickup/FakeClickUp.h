#pragma once

// A ClickUp API v2 double for the tracker tests: the scripted server on 127.0.0.1 with the
// routes under "/api/v2", a manual clock, and the fixtures kept beside this header.

#include "platform/Clock.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestSupport.h"
#include "tracker/ClickUpTracker.h"

#include <QFile>
#include <QTest>

namespace corvane::test {

inline JSONValue json(const char *text)
{
    const auto value = JSONValue::parse(QByteArrayView(text));
    if (!value)
        qFatal("bad JSON in a test: %s", text);
    return *value;
}

inline QByteArray clickUpFixture(const char *name)
{
    QFile file(QStringLiteral(PLINDOR_SOURCE_DIR "/tests/tracker/clickup/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

inline ScriptedResponse answer(const JSONValue &body, int status = 200)
{
    return ScriptedResponse::jsonText(body.jsonData(), status);
}

inline ScriptedResponse fixtureAnswer(const char *name, int status = 200)
{
    return ScriptedResponse::jsonText(clickUpFixture(name), status);
}

// A task object as the listing and task endpoints return it.
inline JSONValue task(const QString &id, const QString &status = QStringLiteral("to do"),
                      const QString &listId = QStringLiteral("L1"))
{
    return JSONValue{{"id", id},
                     {"name", QStringLiteral("Task ") + id},
                     {"status", JSONValue{{"status", status}, {"type", "open"}}},
                     {"list", JSONValue{{"id", listId}, {"name", QStringLiteral("List ") + listId}}}};
}

inline JSONValue withMember(JSONValue object, const QString &key, const JSONValue &value)
{
    JSONValue::Object members = object.toObject();
    members[key] = value;
    return JSONValue(members);
}

// A page of `count` tasks numbered from `first`.
inline JSONValue taskPage(int first, int count, std::optional<JSONValue> lastPage)
{
    JSONValue::Array tasks;
    for (int i = first; i < first + count; ++i)
        tasks.append(task(QStringLiteral("T%1").arg(i)));
    JSONValue::Object page{{"tasks", JSONValue(tasks)}};
    if (lastPage)
        page["last_page"] = *lastPage;
    return JSONValue(page);
}

// Runs a task to its end on the event loop; its result need not be default-constructible.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    runTask([](QCoro::Task<T> running, std::optional<T> &out) -> QCoro::Task<> {
        out.emplace(co_await std::move(running));
    }(std::move(task), result));
    return std::move(*result);
}

class FakeClickUp
{
public:
    static constexpr const char *kToken = "pk_test_token";

    FakeClickUp()
    {
        // An unscripted request is a test mistake; a 404 would read as "task deleted".
        server.setFallback([](const RecordedRequest &request) {
            qWarning("unscripted ClickUp request %s %s", request.method.constData(), request.target.constData());
            return ScriptedResponse::text("unscripted", 500);
        });
    }

    QString apiURL() const { return server.baseUrl().toString() + QStringLiteral("/api/v2"); }

    // A provider block pointing at this server with an inline token; `extra` adds or replaces keys.
    JSONValue::Object provider(const JSONValue &extra = json(R"({"list_id": "L1"})")) const
    {
        JSONValue::Object members{{"api_token", JSONValue(kToken)}, {"api_url", JSONValue(apiURL())}};
        for (const auto &[key, value] : extra.toObject())
            members[key] = value;
        return members;
    }

    ClickUpTracker tracker(const JSONValue &extra = json(R"({"list_id": "L1"})"))
    {
        auto built = ClickUpTracker::fromProvider(provider(extra), {}, clock);
        if (!built.ok())
            qFatal("fake tracker: %s", qPrintable(built.error().description()));
        return std::move(built).value();
    }

    void on(const QByteArray &method, const QByteArray &path, const ScriptedResponse &response)
    {
        server.on(method, "/api/v2" + path, response);
    }
    void on(const QByteArray &method, const QByteArray &path, const QList<ScriptedResponse> &responses)
    {
        server.on(method, "/api/v2" + path, responses);
    }
    void on(const QByteArray &method, const QByteArray &path, ResponseHandler handler)
    {
        server.on(method, "/api/v2" + path, std::move(handler));
    }

    // A list with the given statuses, each "name:type" (orderindex in the given order).
    void list(const QString &id, const QStringList &statuses, const QString &name = {})
    {
        JSONValue::Array elements;
        for (qsizetype i = 0; i < statuses.size(); ++i) {
            const QStringList parts = statuses.at(i).split(u':');
            elements.append(JSONValue{{"status", parts.at(0)}, {"type", parts.value(1, "custom")}, {"orderindex", i}});
        }
        JSONValue::Object body{{"id", JSONValue(id)}, {"statuses", JSONValue(elements)}};
        if (!name.isEmpty())
            body["name"] = JSONValue(name);
        on("GET", "/list/" + id.toUtf8(), answer(JSONValue(body)));
    }

    QList<RecordedRequest> requests(const QByteArray &method, const QByteArray &path) const
    {
        return server.requests(method, "/api/v2" + path);
    }
    // Method and raw target (without the "/api/v2" prefix) of every request, in order.
    QStringList requestLines() const
    {
        QStringList lines;
        for (const RecordedRequest &request : server.requests())
            lines.append(QString::fromLatin1(request.method + ' ' + request.target.mid(7)));
        return lines;
    }

    ScriptedHttpServer server;
    ManualClock clock;
};

} // namespace corvane::test
