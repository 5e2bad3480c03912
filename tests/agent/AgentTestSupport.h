#pragma once

#include "agent/AgentEvent.h"
#include "agent/AgentLaunchContext.h"
#include "agent/AgentSessionFactory.h"
#include "support/FakeExecutables.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <mutex>

namespace corvane::test {

// Collects a session's events from whichever thread reports them.
class EventRecorder
{
public:
    AgentEventHandler handler()
    {
        return [this](const AgentEvent &event) {
            std::lock_guard guard(m_lock);
            m_events.append(event);
        };
    }

    QList<AgentEvent> events() const
    {
        std::lock_guard guard(m_lock);
        return m_events;
    }

    QList<AgentEventKind> kinds() const
    {
        QList<AgentEventKind> kinds;
        for (const AgentEvent &event : events())
            kinds.append(event.kind);
        return kinds;
    }

    void clear()
    {
        std::lock_guard guard(m_lock);
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    QList<AgentEvent> m_events;
};

// The launch context of issue ABC-1 "Fix it" of project "Demo": its workspace made below `dir`,
// HOME at `home`, the fakes first on PATH, agent log number `logNumber` below `dir`.
inline AgentLaunchContext issueContext(const QString &dir, const QString &home, const QString &fakesDirectory,
                                       int logNumber)
{
    AgentLaunchContext ctx;
    ctx.config.workspaceRoot = dir + QStringLiteral("/root");
    ctx.workspace = {dir + QStringLiteral("/root/ABC-1"), QStringLiteral("ABC-1"), true};
    QDir().mkpath(ctx.workspace.path);
    ctx.issue.identifier = QStringLiteral("ABC-1");
    ctx.issue.title = QStringLiteral("Fix it");
    ctx.projectName = QStringLiteral("Demo");
    ctx.environment = {{QStringLiteral("HOME"), home},
                       {QStringLiteral("PATH"), fakesDirectory + QStringLiteral(":/usr/bin:/bin")}};
    ctx.sessionLog = dir + QStringLiteral("/logs/%1/latest.log").arg(logNumber);
    return ctx;
}

// A whole file as text; empty when it cannot be read.
inline QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The error text of a failed result, for test messages; empty on success.
template<typename R>
QByteArray failureText(const R &result)
{
    if (result.ok())
        return {};
    if constexpr (requires { result.error().text(); })
        return result.error().text().toUtf8();
    else
        return result.error().description().toUtf8();
}

// Runs a task to completion and gives its value, for values that have no default.
template<typename T>
T finish(QCoro::Task<T> &&task)
{
    std::optional<T> value;
    auto capture = [](QCoro::Task<T> inner, std::optional<T> &out) -> QCoro::Task<> { out.emplace(co_await std::move(inner)); };
    runTask(capture(std::move(task), value));
    return std::move(*value);
}

// A session made for the context and started; null (with the reason logged) when it would not start.
inline std::shared_ptr<AgentSession> startedSession(const AgentLaunchContext &ctx, EventRecorder &events,
                                                    Clock *clock = nullptr)
{
    auto session = makeAgentSession(ctx, events.handler(), {clock, nullptr});
    const auto result = runTask(session->start());
    if (!result.ok())
        qWarning() << result.error().text();
    return result.ok() ? session : nullptr;
}

// Stops the session and waits until the exit of its program has been reported: the reader
// reports it with the session's clock, so a clock the test lent must outlive that.
inline bool stopAndAwaitExit(AgentSession &session, const EventRecorder &events)
{
    session.stop();
    return waitUntil([&] {
        const QList<AgentEvent> recorded = events.events();
        return std::any_of(recorded.cbegin(), recorded.cend(), [](const AgentEvent &event) {
            return event.message && event.message->contains(QStringLiteral("exited ("));
        });
    });
}

// Every line the last run of a fake program has read on its standard input.
inline QStringList stdinLinesOf(const FakeExecutables &fakes, const QString &program)
{
    const auto runs = fakes.invocations(program);
    return runs.isEmpty() ? QStringList() : QString::fromUtf8(runs.last().stdinData).split('\n', Qt::SkipEmptyParts);
}

} // namespace corvane::test
