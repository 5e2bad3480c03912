#pragma once

// A busy main window's data, shared by the screenshot program and the tests that lay out every
// page: three projects (idle, running three agents, failing), a signed-in server that mirrors two
// projects, a signed-out one, two of the app's containers, and a live session and past runs with
// every part a page can show.
#include "FixtureRemote.h"
#include "ShellModelFixture.h"

#include "orchestrator/RetryEntry.h"
#include "remote/RemoteStore.h"
#include "remote/RemoteTestSupport.h"
#include "support/FakeServerDaemon.h"
#include "ui/shell/RemoteSource.h"

#include <QImage>

using corvane::FixtureRemote;

// A run's transcript with every look, as a busy session shows it.
inline QList<corvane::TranscriptItem> busyTranscript(const QDateTime &start)
{
    using K = corvane::TranscriptItem::Kind;
    const std::tuple<K, const char *, const char *> rows[] = {
        {K::user, "Task", "Fix the login form: the **Submit** button stays disabled after a failed attempt.\nSee the board."},
        {K::thinking, "", "The form keeps its error state; the button reads it."},
        {K::assistant, "Claude", "I'll look at `LoginForm.tsx` first, then run the **unit tests**.\n# not a heading\n- not a list"},
        {K::toolCall, "Read", "src/components/LoginForm.tsx\n(whole file)"},
        {K::toolResult, "Read", "import React from 'react';\n"},
        {K::hostTool, "mcp__roduvize__browser_sign_in", "https://127.0.0.1:5173/login"},
        {K::toolError, "Bash", "npm test exited with 1: 2 failing"},
        {K::system, "Turn 2 finished", "3 files changed\n2 tests fixed"},
        {K::error, "Rate limited", "retrying in 20s"},
        {K::assistant, "Claude", "Fixed: the error now clears on input. See [the diff](https://example.test/pr/7)."},
    };
    QList<corvane::TranscriptItem> items;
    int second = 0;
    for (const auto &[kind, title, body] : rows) {
        QString text = QString::fromUtf8(body);
        if (kind == K::toolResult)
            text = text.repeated(30);
        items.append({QUuid::createUuid(), start.addSecs(second += 17), kind, QString::fromUtf8(title), text});
    }
    return items;
}

// The running project's WORKFLOW.md: a board, a container sandbox passing a variable no layer
// sets, checks and signals.
inline const QByteArray busyWorkflow = "---\ntracker:\n  kind: local\n  active_states: [Todo, In Progress]\n"
                                       "  terminal_states: [Done, Canceled]\npolling:\n  interval_ms: 30000\n"
                                       "agent:\n  max_concurrent_agents: 4\n  max_turns: 30\ndocker:\n  enabled: true\n"
                                       "  env: [PLINDOR_FIXTURE_SENTRY_DSN]\n"
                                       "verify:\n  fix_turns: 3\n  checks:\n    - name: Tests\n      run: npm test\n"
                                       "    - name: Lint\n      run: npm run lint\n"
                                       "signals:\n  state: Todo\n  schedules:\n    - name: dependency-updates\n"
                                       "      cron: 0 9 * * MON\n      title: Update dependencies\n"
                                       "  watch:\n    - name: ci\n      kind: github_actions\n      repo: acme/api\n"
                                       "---\nWork on {{ issue.identifier }}: {{ issue.title }}.\n";

struct BusyShellFixture : ShellModelFixture
{
    FixtureRemote remote{*model, clock};
    corvane::test::FakeServerDaemon daemon;
    corvane::Project web;
    corvane::Project api;
    corvane::Project mobile;
    corvane::Orchestrator *running = nullptr;
    bool signedIn = false;

    BusyShellFixture()
    {
        using namespace corvane;
        web = addProject("web");
        api = addProject("api");
        api.symbol = QStringLiteral("curlybraces");
        if (const std::optional<QString> unsaved = model->updateProject(api))
            qFatal("projects.json not written: %s", qPrintable(*unsaved));
        mobile = addProject("mobile");
        mobile.symbol = QStringLiteral("sparkle");
        if (const std::optional<QString> unsaved = model->updateProject(mobile))
            qFatal("projects.json not written: %s", qPrintable(*unsaved));

        running = model->orchestratorFor(api.id);
        {
            // The running project's settings as a busy one has them: checks, signals, a sandbox.
            QFile workflow(api.workflowPath);
            if (workflow.open(QIODevice::WriteOnly))
                workflow.write(busyWorkflow);
        }
        running->reloadWorkflow(true, true);
        running->setStatus(ServiceStatus::running());
        setRunning(running, {"API-12", "API-15", "API-17"}, 4);
        running->running().first()->setLastMessage(QStringLiteral("Running the test suite"));
        running->setTotals({812000, 190000, 1002000});
        running->setTotalCostUSD(3.42);
        // Polling, with its next poll due, a retry waiting and a board with work in each column.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        running->setLastTickAt(now.addSecs(-6));
        running->setNextTickAt(now.addSecs(24));
        RetryEntry retry;
        retry.issueId = QStringLiteral("id-API-21");
        retry.identifier = QStringLiteral("API-21");
        retry.attempt = 2;
        retry.dueAt = now.addSecs(95);
        retry.error = QStringLiteral("turn_failed: the agent stopped with an error");
        running->setRetryAttempts({{retry.issueId, retry}});
        QList<Issue> board;
        const std::tuple<const char *, const char *, const char *> issues[] = {
            {"API-12", "Make the login form recover from failed attempts", "In Progress"},
            {"API-15", "Paginate the orders endpoint", "In Progress"},
            {"API-17", "Cache the catalogue's price lookups", "In Progress"},
            {"API-21", "Retry webhook deliveries with a back-off", "Todo"},
            {"API-24", "Document the rate limits of the public API", "Todo"},
            {"API-8", "Move sessions to the new store", "Done"},
        };
        for (const auto &[identifier, title, state] : issues) {
            Issue issue;
            issue.id = QStringLiteral("id-") + QString::fromUtf8(identifier);
            issue.identifier = QString::fromUtf8(identifier);
            issue.title = QString::fromUtf8(title);
            issue.state = QString::fromUtf8(state);
            issue.description = QStringLiteral("Seen in production: see the **logs** of last week.");
            issue.labels = {QStringLiteral("agent")};
            issue.priority = 2;
            issue.createdAt = now.addDays(-3);
            board.append(issue);
        }
        running->setBoardIssues(board);
        // The failing project: its tracker unreachable, and a task that stopped retrying.
        Orchestrator *failing = model->orchestratorFor(mobile.id);
        failing->setStatus(ServiceStatus::failed("tracker_error: board file unreadable"));
        // Its board file still reads for the pages: the error is kept as a refused change's, which
        // the board's own reloads leave in place.
        failing->setTrackerError(QStringLiteral("tracker_request: the board file could not be read"), true);
        GuardrailLedger ledger;
        ledger.parked.insert(QStringLiteral("id-MOB-4"),
                             ParkedIssue{QStringLiteral("id-MOB-4"), QStringLiteral("MOB-4"),
                                         QStringLiteral("failed 3 times in a row: turn_failed: the agent stopped with an error"),
                                         now.addSecs(-1800), 3, 1.37});
        failing->setLedger(ledger);
        setRunning(remote.mirror(0), {"INF-3"}, 12);
        remote.mirror(0)->setRetryAttempts({{"id-INF-9", RetryEntry{}}});
        services->setContainers(2);

        // The signed-in server's page talks to a fake daemon under the sidebar's build-box.
        signedIn = signInToBuildBox(*model, remote, daemon);
    }

    // The running project's first session as a busy run shows it: model, thread, turns, tokens,
    // cost, workspace, preview and transcript; and five past runs with every outcome, the first
    // one failed with checks, pictures, blocked hosts and a pull request.
    std::shared_ptr<corvane::RunningEntry> fillSessionAndHistory()
    {
        using namespace corvane;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto entry = running->running().first();
        entry->setModel(QStringLiteral("claude-sonnet-4"));
        entry->setThreadId(QStringLiteral("7f3a91c2"));
        entry->setTurnCount(3);
        entry->setTokens({812000, 41000, 853000});
        entry->setCostUSD(1.27);
        entry->setPhase(RunPhase::streamingTurn);
        entry->setWorkspacePath(env.root());
        entry->setPreviewURL(QUrl(QStringLiteral("http://127.0.0.1:5173/")));
        entry->setTranscript(busyTranscript(now.addSecs(-240)));

        QImage shot(640, 400, QImage::Format_RGB32);
        shot.fill(QColor(40, 60, 120));
        const QString shotPath = env.root() + "/login.png";
        shot.save(shotPath);
        QList<RunRecord> history;
        const RunRecord::Outcome outcomes[] = {RunRecord::Outcome::failed, RunRecord::Outcome::succeeded,
                                               RunRecord::Outcome::timedOut, RunRecord::Outcome::canceled,
                                               RunRecord::Outcome::stalled};
        for (int i = 0; i < 5; ++i) {
            RunRecord run;
            run.identifier = QStringLiteral("API-%1").arg(9 - i);
            run.title = QStringLiteral("Make the login form recover from failed attempts (%1)").arg(i);
            run.endedAt = now.addSecs(-600 * (i + 1));
            run.startedAt = run.endedAt.addSecs(-75 - 400 * i);
            run.outcome = outcomes[i];
            run.turns = 3 + i;
            run.tokens.total = 250000 * (i + 1);
            run.costUSD = 0.4 * i;
            run.transcript = busyTranscript(run.startedAt);
            run.sandbox = QStringLiteral("docker");
            if (i == 0) {
                run.error = QStringLiteral("verification failed: 1 of 2 checks failed");
                run.artifacts = QStringList{shotPath, shotPath + ".missing"};
                run.blockedHosts = QStringList{"fonts.googleapis.com", "API.segment.io", "169.254.169.254"};
                run.delivery = QStringLiteral("pushed branch plindor/api-9, draft pull request #42");
                run.pullRequestURL = QStringLiteral("https://example.test/pr/42");
            }
            VerificationRound round;
            round.results = {{"lint", true, 0, false, 1, {}}, {"test", i != 0, i != 0 ? 0 : 1, false, 3, {}}};
            if (i < 3)
                run.checks = QList<VerificationRound>{round, round};
            history.append(run);
        }
        running->setHistory(history);
        return entry;
    }
};
