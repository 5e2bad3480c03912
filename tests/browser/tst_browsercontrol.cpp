/*
 * Checks how a run's shared sandbox browser is found, started, watched and signed in to with saved
 * logins. For Cloudflare runs the tests replace the process-wide exec paths: a fake bridge answers
 * the DevTools requests, and canned outputs answer the script that makes sure the browser runs.
 * Two Docker tests use a real Chromium and node behind a fake docker program, and skip where these
 * aren't installed. HOME has to be set before the tool folders are first asked for, and cleanup()
 * clears the shared hooks after each test.
 */
#include "FakeBridgeProcess.h"
#include "ServerFixtures.h"
#include "agent/SandboxServices.h"
#include "browser/BrowserControl.h"
#include "browser/BrowserLaunch.h"
#include "browser/LiveBrowserSession.h"
#include "links/AgentToolTracker.h"
#include "links/LinkedRunPreparation.h"
#include "orchestrator/Worker.h"
#include "orchestrator/WorkerSnapshot.h"
#include "server/CorvaneServer.h"
#include "orchestrator/OrchestratorFixture.h"
#include "process/ChildEnvironment.h"
#include "sandbox/docker/AgentContainer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace corvane;
using namespace corvane::test;

namespace {

std::shared_ptr<ServiceConfig> browserConfig(std::optional<SandboxProvider> provider)
{
    auto config = std::make_shared<ServiceConfig>();
    config->browser.enabled = true;
    config->sandbox.provider = provider;
    return config;
}

// The run's provider is separate from the project's, so a test can pair a Docker run with a
// project set to the host. The new entry has neither a workspace path nor a Cloudflare run yet,
// and that is the state reported as "still starting".
std::shared_ptr<RunningEntry> runEntry(Orchestrator &orchestrator, SandboxProvider provider, const QString &number = QStringLiteral("7"))
{
    auto entry = std::make_shared<RunningEntry>(makeIssue(number), std::nullopt, RunnerKind{}, provider, QDateTime::currentDateTimeUtc());
    orchestrator.insertRunning(entry);
    return entry;
}

// No page in these tests is on this origin, so a sign-in that reaches a browser ends with the "No
// page in the browser" error. The name and username may be shown to the agent; the password must
// not appear in any answer.
TestLogin savedLogin()
{
    TestLogin login;
    login.name = QStringLiteral("staging");
    login.origins = {QStringLiteral("http://127.0.0.1:3000")};
    login.username = QStringLiteral("qa@example.test");
    login.password = QStringLiteral("hunter2-very-secret");
    return login;
}

// Declared ahead of its definition because bridgeOnAnotherSite() calls it.
std::shared_ptr<QList<QStringList>> answerEnsureWith(std::optional<QByteArray> output);

// A project whose run 7 is live in a Cloudflare sandbox and may sign in with a saved login.
auto cloudflareRunWithLogin(ProjectFixture &fixture)
{
    fixture.host.logins = {savedLogin()};
    auto orchestrator = fixture.make();
    orchestrator->setConfig(browserConfig(SandboxProvider::cloudflare));
    // A present CloudflareRun is what marks the sandbox as up. An empty one is enough, since the
    // replaced exec paths ignore it.
    runEntry(*orchestrator, SandboxProvider::cloudflare)->cloudflare = std::make_shared<CloudflareRun>();
    return orchestrator;
}

// A bridge whose browser shows one page, elsewhere, whose address happens to hold the password
// (as `path`, the way the address writes it).
std::shared_ptr<FakeBridgeProcess> bridgeOnAnotherSite(const QString &path = savedLogin().password)
{
    auto bridge = std::make_shared<FakeBridgeProcess>();
    // The callback is stored in the bridge itself, so a strong pointer here would make the bridge
    // own itself and never be freed.
    bridge->onWrite = [weak = std::weak_ptr<FakeBridgeProcess>(bridge), path](const QString &line) {
        const auto bridge = weak.lock();
        const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
        if (!bridge || request.lookup(QStringLiteral("method"))->toString() != u"Target.getTargets")
            return;
        const JSONValue page{{QStringLiteral("type"), JSONValue("page")},
                             {QStringLiteral("targetId"), JSONValue("T")},
                             {QStringLiteral("url"), JSONValue(QStringLiteral("http://other.test/") + path)}};
        // The request's id is sent back so that the caller can match the reply to its request.
        // Other methods get no answer at all.
        bridge->out(JSONValue{{QStringLiteral("id"), *request.lookup(QStringLiteral("id"))},
                              {QStringLiteral("result"), JSONValue{{QStringLiteral("targetInfos"), JSONValue::array({page})}}}}
                        .jsonText());
    };
    // Every opening returns this same bridge, whichever run asks. Once a sign-in has terminated
    // it, its stream is finished and it drops further writes, so a second sign-in needs a new
    // bridge. The stored lambda keeps the bridge alive until cleanup().
    BrowserExecPaths::shared().cloudflare = [bridge](std::shared_ptr<const CloudflareRun>) {
        return LiveBrowserTarget::Opener([bridge]() -> Result<std::shared_ptr<AgentProcess>, QString> { return std::shared_ptr<AgentProcess>(bridge); });
    };
    // The browser has to count as running before a bridge is opened. A test that wants another
    // outcome must set it after calling this function, because the later answer replaces this one.
    answerEnsureWith(QByteArray("running\n"));
    return bridge;
}

// The sandbox answers the browser's ensure scripts with `outputs` in turn, the last one from then
// on (none: the command failed), and keeps the scripts it was given.
std::shared_ptr<QList<QStringList>> answerEnsureInTurn(QList<std::optional<QByteArray>> outputs)
{
    // Shared between the runner and the caller, so a test can count the scripts and read them
    // while calls are still coming in.
    auto given = std::make_shared<QList<QStringList>>();
    BrowserExecPaths::shared().cloudflareScript = [given, outputs](std::shared_ptr<const CloudflareRun>) {
        return SandboxScriptRunner([given, outputs](QStringList argv) -> QCoro::Task<std::optional<QByteArray>> {
            given->append(argv);
            // The script was appended first, so the size already counts this call. With two
            // outputs, calls 1, 2 and 3 read indexes 0, 1 and 1. An empty list gives index -1, for
            // which QList::value() returns nullopt, the failed command.
            co_return outputs.value(std::min(given->size(), outputs.size()) - 1);
        });
    };
    return given;
}

std::shared_ptr<QList<QStringList>> answerEnsureWith(std::optional<QByteArray> output)
{
    return answerEnsureInTurn({output});
}

// The tool folders that lead every child's PATH are fixed by the first home the process sees;
// this one lasts the whole test, and its ~/.local/bin is where the fake docker goes, ahead of
// any docker the machine has (which must never be asked anything).
QTemporaryDir &processHome()
{
    static QTemporaryDir home;
    return home;
}

// QVERIFY leaves only this helper when the file can't be opened: the caller goes on, with the test
// already marked as failed. Parent folders are made first, since QFile doesn't create them.
void writeProgram(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();
    file.setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
}

// A docker whose "container" is this machine: the sandbox's browser folder and Playwright
// browsers are private ones, Chromium (`chromium` behind a wrapper that notes each one's process
// id) takes its DevTools port itself as in a sandbox, and every call is recorded. Its end stops
// every Chromium it started.
struct LocalSandbox
{
    explicit LocalSandbox(const QString &chromium)
    {
        // exec keeps the process id, so the number noted by the shell becomes that of the program
        // it turns into, and the test can signal that one. The folder names follow the layout of a
        // Playwright browsers folder, which PLAYWRIGHT_BROWSERS_PATH points to.
        writeProgram(dir.filePath(QStringLiteral("pw/chromium-1/chrome-linux/chrome")),
                     QStringLiteral("#!/bin/sh\necho $$ >> %1\nexec %2 \"$@\"\n").arg(pids, chromium));
        // For "exec -i NAME sh -c SCRIPT" it drops "exec" and "-i", records "NAME sh -c", drops
        // the name and runs the rest here. A call for node is redirected to the private folder's
        // bridge.js, because the path asked for is the one inside a container. The port variable
        // is unset so that a value from the test's environment can't stand in for the port
        // Chromium took. Anything but exec ends with status 125.
        writeProgram(docker, QStringLiteral("#!/bin/sh\n"
                                            "[ \"$1\" = exec ] || exit 125\n"
                                            "shift; [ \"$1\" = -i ] && shift\n"
                                            "echo \"$1 $2 $3\" >> %1\n"
                                            "shift\n"
                                            "unset CORVANE_BROWSER_PORT\n"
                                            "export CORVANE_BROWSER_DIR=%2 PLAYWRIGHT_BROWSERS_PATH=%3\n"
                                            "[ \"$1\" = node ] && exec node \"$CORVANE_BROWSER_DIR/bridge.js\"\n"
                                            "exec \"$@\"\n")
                                 .arg(calls, folder, playwrightBrowsers));
    }

    ~LocalSandbox()
    {
        // The program lies in the process-wide home, not in `dir`, so it would otherwise stay on
        // the PATH for the tests that follow.
        QFile::remove(docker);
        for (const qint64 pid : chromiums())
            ::kill(pid_t(pid), SIGTERM);
        // Chromium's helpers may write into the profile for a moment after it ended.
        QDir profile(folder + QStringLiteral("/profile"));
        waitUntil([&profile] { return profile.removeRecursively() && !profile.exists(); }, 5000);
    }

    // The process ids of the Chromiums started, in order.
    QList<qint64> chromiums() const
    {
        // Without the file no Chromium was started and the list is empty. The text after the last
        // newline converts to 0 and is left out, which matters because kill() with process id 0
        // would signal the test's own process group.
        QList<qint64> started;
        QFile list(pids);
        if (list.open(QIODevice::ReadOnly))
            for (const QByteArray &pid : list.readAll().split('\n'))
                if (pid.toInt() > 0)
                    started << pid.toInt();
        return started;
    }

    // Has to stay the first member: the paths below are initialised from it in the order of
    // declaration.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("corvane-browser"));
    const QString calls = dir.filePath(QStringLiteral("calls"));
    const QString pids = dir.filePath(QStringLiteral("chrome-pids"));
    const QString playwrightBrowsers = dir.filePath(QStringLiteral("pw"));
    // The first extra folder leads the PATH of child processes, so this docker is found before an
    // installed one. initTestCase() has checked that it lies in the temporary home.
    const QString docker = extraPathDirectories().first() + QStringLiteral("/docker");
};

// The session's token is the last part of the path. A reply without "result", such as a JSON-RPC
// error, comes back as an empty value, in which the callers' lookups find nothing.
JSONValue mcpResult(quint16 port, const QString &token, const QByteArray &body)
{
    const RawReply reply = rawExchange(port, {rawRequest("POST", "/mcp/" + token.toUtf8(), {"Content-Type: application/json"}, body)});
    return reply.json().lookup(QStringLiteral("result")).value_or(JSONValue());
}

} // namespace

class BrowserControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The check below proves that nothing asked for the folders earlier. If something had,
        // LocalSandbox would put its docker into the real home of whoever runs the tests, and
        // delete it there afterwards.
        qputenv("HOME", processHome().path().toUtf8());
        QCOMPARE(extraPathDirectories().first(), processHome().path() + QStringLiteral("/.local/bin"));
    }

    void cleanup()
    {
        // The lambdas stored here own the previous test's bridge and outputs; left in place, they
        // would answer the next test's calls.
        BrowserExecPaths::shared() = {};
        testLoginNoteForRuns() = {};
    }

    // Goes through the refusals by changing one condition at a time: no run, a project on the
    // host, a Docker run without a workspace, a Cloudflare run without its sandbox, and a run on
    // the host. Each has a reason of its own, compared word for word.
    void refusesWhatHasNoSharedBrowser()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        QCOMPARE(liveBrowserTarget(*orchestrator, QStringLiteral("id-7")).error(), QStringLiteral("the task isn't running"));

        auto docker = runEntry(*orchestrator, SandboxProvider::docker);
        orchestrator->setConfig(browserConfig(SandboxProvider::host));
        QCOMPARE(liveBrowserTarget(*orchestrator, QStringLiteral("id-7")).error(),
                 QStringLiteral("the project doesn't give agents a browser in a sandbox (browser.enabled with Docker or Cloudflare)"));
        QVERIFY(browserTestLogins(*orchestrator, *orchestrator->config()).isEmpty());

        orchestrator->setConfig(browserConfig(SandboxProvider::docker));
        QCOMPARE(liveBrowserTarget(*orchestrator, QStringLiteral("id-7")).error(), QStringLiteral("the task's sandbox is still starting"));
        // Availability and target differ on purpose here: a Docker run counts as available while
        // its sandbox is still starting, but the Cloudflare run below doesn't.
        QVERIFY(liveBrowserAvailable(*orchestrator, QStringLiteral("id-7")));

        // The project stays on Docker for runs 8 and 9, so the reasons they get follow from each
        // run's own provider.
        runEntry(*orchestrator, SandboxProvider::cloudflare, QStringLiteral("8"));
        QCOMPARE(liveBrowserTarget(*orchestrator, QStringLiteral("id-8")).error(),
                 QStringLiteral("the task's Cloudflare sandbox is still starting"));
        QVERIFY(!liveBrowserAvailable(*orchestrator, QStringLiteral("id-8")));

        runEntry(*orchestrator, SandboxProvider::host, QStringLiteral("9"));
        QCOMPARE(liveBrowserTarget(*orchestrator, QStringLiteral("id-9")).error(),
                 QStringLiteral("the project runs agents on this machine, without a shared browser"));
    }

    void watchingLogsAndRecordsControlChanges()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::docker));
        auto entry = runEntry(*orchestrator, SandboxProvider::docker);
        // With a workspace path the Docker run no longer counts as starting, so openLiveBrowser()
        // can give a session.
        entry->setWorkspacePath(fixture.dir.filePath(QStringLiteral("CRV-7")));
        auto opened = openLiveBrowser(*orchestrator, QStringLiteral("id-7"));
        QVERIFY(opened.ok());
        std::unique_ptr<LiveBrowserSession> session = std::move(opened).value();
        QCOMPARE(fixture.host.messages(QStringLiteral("browser_watch")),
                 QStringList{QStringLiteral("action=browser_watch issue_identifier=CRV-7 where=docker")});

        // The callback is called directly and the session is never started, so this test needs
        // neither a bridge nor a browser.
        session->onControlChange(true, std::nullopt);
        // Durations run from the moment control was taken and lose their fraction: 90,700 ms gives
        // 90. The second hand-back comes 10,000 ms later without a new take, so it still counts
        // from the first one, and 100,700 ms gives 100.
        fixture.clock.advance(90700);
        session->onControlChange(false, std::nullopt);
        fixture.clock.advance(10000);
        session->onControlChange(false, QStringLiteral("all yours"));
        QCOMPARE(fixture.host.messages(QStringLiteral("browser_control")),
                 (QStringList{QStringLiteral("action=browser_control outcome=taken issue_identifier=CRV-7"),
                              QStringLiteral("action=browser_control outcome=handed_back issue_identifier=CRV-7 duration_s=90"),
                              QStringLiteral("action=browser_control outcome=handed_back issue_identifier=CRV-7 duration_s=100")}));
        const QList<TranscriptItem> rows = entry->transcript();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].title, QStringLiteral("Operator took control of the browser"));
        QCOMPARE(rows[1].body, QStringLiteral("No note."));
        QCOMPARE(rows[2].body, QStringLiteral("Note to the agent: all yours"));
        QCOMPARE(rows[2].kind, TranscriptItem::Kind::user);
    }

    void signInToolAnswersWithoutThePassword()
    {
        ProjectFixture fixture;
        fixture.host.logins = {savedLogin()};
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::cloudflare));
        auto entry = runEntry(*orchestrator, SandboxProvider::cloudflare);
        entry->cloudflare = std::make_shared<CloudflareRun>();

        // An unknown name lists the offered ones, with the asked text as sent.
        const ToolResult unknown = awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue(" prod ")}}, makeIssue("7")));
        QCOMPARE(unknown, ToolResult::failure(QStringLiteral("there's no saved login named  prod . Saved logins: staging")));
        const ToolResult missing = awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue::Object{}, makeIssue("7")));
        QCOMPARE(missing, ToolResult::failure(QStringLiteral("there's no saved login named ?. Saved logins: staging")));

        // Set up only now, because the two refusals above have to be answered from the list of
        // logins alone, without an exec path into the sandbox.
        auto bridge = bridgeOnAnotherSite();
        // The space after the name is ignored when the login is looked up, and the log line below
        // carries the saved name without it.
        const ToolResult failed = awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging ")}}, makeIssue("7")));
        QVERIFY(!failed.success);
        const QString text = failed.output.lookup(QStringLiteral("error"))->toString();
        QVERIFY(text.startsWith(QStringLiteral("No page in the browser is on http://127.0.0.1:3000")));
        QVERIFY(!text.contains(QStringLiteral("hunter2-very-secret")));
        // A failed sign-in has to release its bridge as well, or each attempt would leave a
        // process in the sandbox.
        QVERIFY(bridge->inputClosed);
        QVERIFY(bridge->terminated);
        // One line in all: the refused names before it left none.
        QCOMPARE(fixture.host.messages(QStringLiteral("browser_sign_in")),
                 QStringList{QStringLiteral("action=browser_sign_in outcome=failed issue_identifier=CRV-7 login=staging")});
        QCOMPARE(entry->transcript().last().title, QStringLiteral("Plindor signed in with the saved login staging"));
        QCOMPARE(entry->transcript().last().body, text);
    }

    // The log redactor skips values under 8 characters, and page addresses come percent-encoded;
    // a login's password is masked anyway, in the answer and in the transcript.
    void passwordIsMaskedInEveryForm_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("path"); // how the page's address writes it
        QTest::newRow("short") << QStringLiteral("hunt3r7") << QStringLiteral("hunt3r7");
        QTest::newRow("space encoded") << QStringLiteral("hu nt7") << QStringLiteral("hu%20nt7");
        QTest::newRow("UTF-8 encoded") << QStringLiteral("p\u00e4sswort9") << QStringLiteral("p%C3%A4sswort9");
        QTest::newRow("lower-case hex") << QStringLiteral("p\u00e4sswort9") << QStringLiteral("p%c3%a4sswort9");
        // Letters that need no encoding may be encoded all the same: %68 is h, %74 is t and %37 is
        // 7, so this too reads "hu nt7". Encoding the password once and searching for the result
        // would miss it.
        QTest::newRow("partly encoded") << QStringLiteral("hu nt7") << QStringLiteral("%68u%20n%74%37");
    }

    void passwordIsMaskedInEveryForm()
    {
        QFETCH(QString, password);
        QFETCH(QString, path);
        ProjectFixture fixture;
        TestLogin login = savedLogin();
        login.password = password;
        fixture.host.logins = {login};
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::cloudflare));
        auto entry = runEntry(*orchestrator, SandboxProvider::cloudflare);
        entry->cloudflare = std::make_shared<CloudflareRun>();
        auto bridge = bridgeOnAnotherSite(path);
        const ToolResult failed =
            awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging")}}, makeIssue("7")));
        QVERIFY(!failed.success);
        const QString text = failed.output.lookup(QStringLiteral("error"))->toString();
        // The whole written form has to give way to a single mark, with the rest of the address
        // left readable, so a partly masked password fails too.
        QVERIFY2(text.contains(QStringLiteral("(open pages: http://other.test/[redacted])")), qPrintable(text));
        QCOMPARE(entry->transcript().last().body, text);
    }

    // The tool holds the project weakly; one removed while its browser is driven still answers
    // the call, masked, and leaves its line in the run's transcript.
    void signInFinishesWhenTheProjectIsRemovedMeanwhile()
    {
        ProjectFixture fixture;
        auto orchestrator = cloudflareRunWithLogin(fixture);
        const std::shared_ptr<RunningEntry> entry = orchestrator->runningEntry(QStringLiteral("id-7"));
        auto bridge = bridgeOnAnotherSite();
        // The answering callback is put aside and replaced by one that only collects lines, which
        // keeps the sign-in waiting for its reply while the project is removed.
        const auto answer = bridge->onWrite;
        QStringList held;
        bridge->onWrite = [&held](const QString &line) { held << line; };
        std::optional<ToolResult> result;
        // Everything comes in as a parameter, since parameters are copied into the coroutine's
        // frame, whereas captures would stay in the lambda object. The result is written through a
        // pointer because nobody awaits this task: it starts at once and finishes on its own.
        auto calling = [](Orchestrator *orchestrator, JSONValue arguments, Issue issue, std::optional<ToolResult> *result) -> QCoro::Task<> {
            *result = co_await handleBrowserSignIn(orchestrator, std::move(arguments), std::move(issue));
        };
        calling(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging")}}, makeIssue("7"), &result);
        QVERIFY(waitUntil([&] { return !held.isEmpty(); }));

        // The host's list goes first, so that it never holds a pointer to a destroyed project. The
        // test's own pointer to the entry keeps the transcript readable after the reset.
        fixture.host.all.removeAll(orchestrator.get());
        orchestrator.reset();
        // Restored before the held lines are replayed, so that requests sent in response to them
        // are answered as well.
        bridge->onWrite = answer;
        for (const QString &line : std::as_const(held))
            answer(line);
        QVERIFY(waitUntil([&] { return result.has_value(); }));
        const QString text = result->output.lookup(QStringLiteral("error")).value_or(JSONValue()).toString();
        QVERIFY(text.startsWith(QStringLiteral("No page in the browser is on http://127.0.0.1:3000")));
        QVERIFY(!text.contains(QStringLiteral("hunter2-very-secret")));
        QVERIFY(bridge->terminated);
        QCOMPARE(entry->transcript().last().body, text);
    }

    void signInToolIsServedAtTheRunsToolEndpoint()
    {
        ProjectFixture fixture;
        auto orchestrator = cloudflareRunWithLogin(fixture);
        auto bridge = bridgeOnAnotherSite();

        // Tools installed before (the linked-task ones) stay offered and answered by their own handler.
        OrchestratorSubsystems &subsystems = orchestrator->subsystems();
        // This factory has to be set before installBrowserSignInTool(), which adds its tool to
        // what is already installed; set afterwards, it would replace the sign-in tool.
        subsystems.agentToolTracker = [](Orchestrator &, std::shared_ptr<TrackerAdapter> tracker, const ServiceConfig &) {
            AgentToolSpec linked{QStringLiteral("linked_tasks"), QStringLiteral("Lists linked tasks."), JSONValue(JSONValue::Object{}), false};
            return std::make_shared<AgentToolTracker>(std::move(tracker), QList<AgentToolSpec>{linked},
                                                      [](QString, JSONValue, Issue) -> QCoro::Task<ToolResult> {
                                                          co_return ToolResult{true, JSONValue{{QStringLiteral("tasks"), JSONValue::array({})}}};
                                                      });
        };
        installBrowserSignInTool(subsystems);
        const auto runTracker = makeAgentToolTracker(*orchestrator, fixture.tracker, *orchestrator->config());

        FakeAPIHost api;
        CorvaneServer server;
        server.setApp(&api);
        server.start(0);
        QVERIFY(server.port());
        const auto registration = server.registerSession(runTracker, makeIssue("7"));
        QVERIFY(registration);

        QStringList offered;
        const JSONValue listed = mcpResult(*server.port(), registration->token, "{\"id\": 1, \"method\": \"tools/list\"}");
        for (const JSONValue &tool : listed.lookup(QStringLiteral("tools")).value_or(JSONValue()).toArray())
            offered << tool.lookup(QStringLiteral("name"))->toString();
        // The order counts: tools that were there before come first and the sign-in tool is added
        // behind them.
        QCOMPARE(offered, (QStringList{QStringLiteral("linked_tasks"), QStringLiteral("browser_sign_in")}));
        // Looks for the beginning of the password only, so a shortened copy would be caught too.
        QVERIFY(!listed.jsonText().contains(QStringLiteral("hunter2")));

        const JSONValue linked = mcpResult(*server.port(), registration->token,
                                           "{\"id\": 2, \"method\": \"tools/call\", \"params\": {\"name\": \"linked_tasks\"}}");
        QVERIFY(linked.jsonText().contains(QStringLiteral("tasks")));

        const JSONValue called = mcpResult(*server.port(), registration->token,
                                           "{\"id\": 3, \"method\": \"tools/call\", \"params\": {\"name\": \"browser_sign_in\","
                                           " \"arguments\": {\"login\": \"staging\"}}}");
        // A failed tool call is still a JSON-RPC result, marked with isError, so the agent gets to
        // read the reason. A protocol error would have left `called` empty.
        QCOMPARE(called.lookup(QStringLiteral("isError"))->boolValue(), std::optional<bool>(true));
        QVERIFY(called.jsonText().contains(QStringLiteral("No page in the browser is on http://127.0.0.1:3000")));
        QVERIFY(!called.jsonText().contains(QStringLiteral("hunter2")));
        QVERIFY(bridge->terminated);
        QCOMPARE(fixture.host.messages(QStringLiteral("browser_sign_in")),
                 QStringList{QStringLiteral("action=browser_sign_in outcome=failed issue_identifier=CRV-7 login=staging")});
    }

    void signInStartsTheDockerBrowserWhenItIsNotRunning()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("needs chromium, node and curl (scripts/install-deps.sh installs them)");

        // Declared before the fixture and so destroyed after it: the project is gone by the time
        // the docker program is removed and Chromium is stopped.
        LocalSandbox sandbox(chromium);
        const QString folder = sandbox.folder;

        ProjectFixture fixture;
        fixture.host.logins = {savedLogin()};
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::docker));
        runEntry(*orchestrator, SandboxProvider::docker)->setWorkspacePath(fixture.dir.filePath(QStringLiteral("CRV-7")));
        const QString container = containerName(orchestrator->project().name, QStringLiteral("CRV-7"));
        const auto signIn = [&] {
            return awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging")}}, makeIssue("7")));
        };

        // The browser answers once started; its blank page is not the login's site.
        const ToolResult first = signIn();
        QVERIFY(!first.success);
        QVERIFY2(first.output.lookup(QStringLiteral("error"))->toString().startsWith(QStringLiteral("No page in the browser is on http://127.0.0.1:3000")),
                 qPrintable(first.output.jsonText()));
        // The test writes neither file itself. They show that the ensure script really ran in the
        // sandbox and left both the ready mark and the bridge program.
        QVERIFY(QFile::exists(folder + QStringLiteral("/cdp-ready")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/bridge.js")));

        // A browser that runs is used as it is.
        QVERIFY(!signIn().success);
        QFile recorded(sandbox.calls);
        QVERIFY(recorded.open(QIODevice::ReadOnly));
        // Each sign-in makes two calls, first the ensure script and then the bridge. Only the
        // container and the next two words are recorded, so the script's text is missing here, and
        // the bridge's path is the one inside a container, although the fake ran its private copy.
        QCOMPARE(QString::fromUtf8(recorded.readAll()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{container + QStringLiteral(" sh -c"), container + QStringLiteral(" node /tmp/corvane-browser/bridge.js"),
                              container + QStringLiteral(" sh -c"), container + QStringLiteral(" node /tmp/corvane-browser/bridge.js")}));
        // Two sign-ins and one process: the second ensure script found the first Chromium and
        // started none.
        QCOMPARE(sandbox.chromiums().size(), 1);
    }

    // The agent's browser server keeps the endpoint the gate gave it for the whole run, while the
    // shared Chromium, started again by the live view after it died, takes a new port; the port it
    // left may be another program's DevTools by then.
    void agentsBrowserEndpointReachesTheBrowserStartedAgain()
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            QSKIP("needs chromium, node and curl (scripts/install-deps.sh installs them)");
        LocalSandbox sandbox(chromium);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With the variable inherited from the test's environment, the scripts could use that port
        // instead of the one Chromium took.
        environment.remove(QStringLiteral("CORVANE_BROWSER_PORT"));
        environment.insert(QStringLiteral("CORVANE_BROWSER_DIR"), sandbox.folder);
        environment.insert(QStringLiteral("PLAYWRIGHT_BROWSERS_PATH"), sandbox.playwrightBrowsers);
        // Chromium writes two lines here, the port and the path of the browser's websocket. The
        // path differs for each browser process, which tells one start from another. A missing
        // file gives an empty list, which the size checks catch.
        const auto activePort = [&] {
            QFile file(sandbox.folder + QStringLiteral("/profile/DevToolsActivePort"));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n') : QStringList();
        };

        // The agent's start script sets the browser up and writes the gate, which starts the
        // agent's browser server.
        QProcess setup;
        setup.setProcessEnvironment(environment);
        // The script names a fixed folder, which is exchanged for the private one so that a
        // browser folder already on this machine stays untouched.
        setup.start(QStringLiteral("sh"), {QStringLiteral("-c"), browserStartScript(1280, 800, std::nullopt)
                                                                       .replace(QStringLiteral("/tmp/corvane-browser"), sandbox.folder)});
        QVERIFY(setup.waitForFinished(60000));
        QVERIFY(QFile::exists(sandbox.folder + QStringLiteral("/cdp-ready")));
        const QStringList first = activePort();
        QCOMPARE(first.size(), 2);
        QProcess gate;
        gate.setProcessEnvironment(environment);
        // What follows gate.js is the command line of the agent's browser server, which the gate
        // runs; the test talks to that server through the gate's own input and output.
        gate.start(QStringLiteral("node"), {sandbox.folder + QStringLiteral("/gate.js"), QStringLiteral("node"),
                                            QStringLiteral(PLINDOR_TEST_DATA_DIR "/programs/cdp-mcp-server.js"),
                                            QStringLiteral("--headless"), QStringLiteral("--isolated")});
        // A failed check returns from the test at once, so the gate is stopped by a guard instead
        // of by a last statement.
        const auto stopGate = qScopeGuard([&] {
            gate.kill();
            gate.waitForFinished(5000);
        });
        int calls = 0;
        // What the server reached at a browser call: the websocket and the browser's product, or
        // why not ("error").
        const auto reach = [&] {
            gate.write(QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":%1,\"method\":\"tools/call\",\"params\":{\"name\":\"browser_snapshot\"}}\n")
                           .arg(++calls)
                           .toUtf8());
            if (!waitUntil([&] { return gate.canReadLine(); }))
                return JSONValue();
            const JSONValue answer = JSONValue::parse(QString::fromUtf8(gate.readLine())).value_or(JSONValue());
            const JSONValue item = answer.lookupPath(u"result.content").value_or(JSONValue()).toArray().value(0);
            const QString text = item.lookup(QStringLiteral("text")).value_or(JSONValue()).toString();
            // The mere presence of isError counts as failure, and the text is then a plain
            // message. Otherwise the text is itself JSON and is parsed once more. If no line
            // arrives in time, an empty value is returned, which has neither "error" nor a
            // websocket.
            if (answer.lookupPath(u"result.isError"))
                return JSONValue{{QStringLiteral("error"), text}};
            return JSONValue::parse(text).value_or(JSONValue());
        };
        const auto textOf = [](const JSONValue &reached, const QString &key) { return reached.lookup(key).value_or(JSONValue()).toString(); };
        const auto socketOf = [&](const JSONValue &reached) { return QUrl(textOf(reached, QStringLiteral("webSocketDebuggerUrl"))); };

        const JSONValue before = reach();
        QVERIFY2(textOf(before, QStringLiteral("product")).contains(QStringLiteral("Chrome/")), qPrintable(before.jsonText()));
        // The same path as in Chromium's own file shows that the server reached this very browser.
        // The port differs, as checked below, because the server was given an endpoint in between,
        // and that endpoint is what has to stay the same later.
        QCOMPARE(socketOf(before).path(), first.value(1));
        const int endpoint = socketOf(before).port();
        QVERIFY(endpoint != first.value(0).toInt());

        // Chromium dies; a DevTools endpoint of another program's takes the port it held.
        const qint64 browser = sandbox.chromiums().value(0);
        // An empty list gives 0, and kill() with 0 would hit the test's own process group.
        QVERIFY(browser > 0);
        ::kill(pid_t(browser), SIGKILL);
        // Its sockets are closed once it is gone or a zombie.
        QVERIFY(waitUntil([&] {
            // In this file the state letter follows the command name in parentheses, so ") Z "
            // means a zombie. A file that can't be opened means the process is gone altogether.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(browser));
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        }));
        QVERIFY(reach().lookup(QStringLiteral("error")).has_value());
        // Answers as a DevTools endpoint would, but with a websocket of its own, to see that a
        // reply on the old port isn't by itself taken for the shared browser.
        ScriptedHttpServer other(ScriptedHttpServer::ThreadMode::OwnThread, quint16(first.value(0).toInt()));
        other.setFallback([&](const RecordedRequest &) {
            return ScriptedResponse::jsonText(QStringLiteral("{\"webSocketDebuggerUrl\": \"ws://127.0.0.1:%1/devtools/browser/another\"}")
                                                  .arg(other.port())
                                                  .toUtf8());
        });
        // When something else took the port first, what answers there is not the browser either.
        const JSONValue taken = reach();
        QVERIFY2(textOf(taken, QStringLiteral("error")).contains(QStringLiteral("browser not available")), qPrintable(taken.jsonText()));

        // The live view starts the browser again, on a port of its own.
        ProjectFixture fixture;
        fixture.host.logins = {savedLogin()};
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::docker));
        runEntry(*orchestrator, SandboxProvider::docker)->setWorkspacePath(fixture.dir.filePath(QStringLiteral("CRV-7")));
        QVERIFY(awaitResult(startLiveBrowser(orchestrator.get(), QStringLiteral("id-7"))).ok());
        // The second process id shows that a new Chromium was started, so what follows can't be
        // the old one answering.
        QCOMPARE(sandbox.chromiums().size(), 2);
        const QStringList second = activePort();
        QCOMPARE(second.size(), 2);
        QVERIFY(second != first);

        // The endpoint the server holds reaches the new browser; the sign-in's bridge does too.
        const JSONValue after = reach();
        // The new browser's path at the old endpoint's port: the server was told nothing, yet its
        // next call arrives at the browser started again.
        QCOMPARE(socketOf(after).path(), second.value(1));
        QCOMPARE(socketOf(after).port(), endpoint);
        QVERIFY2(textOf(after, QStringLiteral("product")).contains(QStringLiteral("Chrome/")), qPrintable(after.jsonText()));
        // Only a bridge that reached the browser and listed its pages can give this error, so it
        // stands for a working connection.
        const ToolResult signedIn =
            awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging")}}, makeIssue("7")));
        QVERIFY2(textOf(signedIn.output, QStringLiteral("error")).startsWith(QStringLiteral("No page in the browser is on")),
                 qPrintable(signedIn.output.jsonText()));

        // Another program on the old port is asked only who it is.
        if (other.isListening()) {
            for (const RecordedRequest &request : other.requests())
                QCOMPARE(request.method + ' ' + request.path, QByteArray("GET /json/version"));
        }
    }

    void startFailuresSayWhy_data()
    {
        QTest::addColumn<QByteArray>("output"); // null: the command failed
        QTest::addColumn<QString>("error");
        // A null QByteArray stands for nullopt, because an empty but present output would be a
        // different case: a command that ran and said nothing.
        QTest::newRow("command failed") << QByteArray()
                                        << QStringLiteral("browser_unavailable: the browser's start command failed in the task's sandbox");
        QTest::newRow("no chromium") << QByteArray("no-chromium\n")
                                     << QStringLiteral("browser_unavailable: the task's sandbox has no Chromium (the browser agent image brings one)");
        QTest::newRow("exited") << QByteArray("stopped\n")
                                << QStringLiteral("browser_unavailable: Chromium exited in the task's sandbox before it answered "
                                                  "(its output is in /tmp/corvane-browser/chrome.log)");
        QTest::newRow("slow") << QByteArray("no-answer\n")
                              << QStringLiteral("browser_unavailable: Chromium in the task's sandbox didn't answer in time");
        QTest::newRow("unwritable") << QByteArray("unwritable\n")
                                    << QStringLiteral("browser_unavailable: the browser's folder in the task's sandbox can't be written");
        QTest::newRow("agent still setting up") << QByteArray("busy\n")
                                                << QStringLiteral("browser_unavailable: the agent's browser in the task's sandbox is still starting");
        // Close to the "started" that counts as success, but not equal to it, so the outcome has
        // to match as a whole word and not by its beginning.
        QTest::newRow("no outcome") << QByteArray("started?\n")
                                    << QStringLiteral("browser_unavailable: the browser's start command in the task's sandbox gave no outcome");
    }

    void startFailuresSayWhy()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        ProjectFixture fixture;
        auto orchestrator = cloudflareRunWithLogin(fixture);
        auto bridge = bridgeOnAnotherSite();
        // Comes after bridgeOnAnotherSite(), whose own "running" answer it replaces.
        const auto given = answerEnsureWith(output.isNull() ? std::nullopt : std::optional<QByteArray>(output));

        // The sign-in tool answers with the start's text alone and never reaches a bridge.
        const ToolResult answered =
            awaitResult(handleBrowserSignIn(orchestrator.get(), JSONValue{{QStringLiteral("login"), JSONValue("staging")}}, makeIssue("7")));
        QCOMPARE(answered, ToolResult::failure(error));
        QCOMPARE(given->size(), 1);
        QCOMPARE(given->first(), (QStringList{QStringLiteral("sh"), QStringLiteral("-c"), *liveBrowserEnsureScript(*orchestrator->config())}));
        // Nothing was written, so the failed start ended the sign-in before it spoke to a bridge.
        QVERIFY(bridge->written.isEmpty());

        // A Browser window tries again every 2 s while its start fails, and after 45 s ends
        // with the last reason, never having opened a bridge.
        const std::optional<QByteArray> answer = output.isNull() ? std::nullopt : std::optional<QByteArray>(output);
        // The first attempt always fails as a command and the later ones give the tested output,
        // so the reason shown at the end has to be the latest one, not the first.
        const auto failing = answerEnsureInTurn({std::nullopt, answer});
        auto session = std::move(openLiveBrowser(*orchestrator, QStringLiteral("id-7"))).value();
        const qint64 openedAt = fixture.clock.steadyNowMs();
        session->start();
        fixture.settle();
        QCOMPARE(session->state().kind, LiveBrowserSession::State::Kind::Connecting);
        // The limit of 60 s on the fixture's clock ends the loop even if the session never gives
        // up; the checks below then fail instead of the test hanging.
        while (session->state().kind != LiveBrowserSession::State::Kind::Ended && fixture.clock.steadyNowMs() - openedAt < 60'000)
            fixture.advance(LiveBrowserSession::reconnectDelayMs);
        QCOMPARE(session->state().reason, error);
        QVERIFY(fixture.clock.steadyNowMs() - openedAt > LiveBrowserSession::connectDeadlineMs);
        QVERIFY(fixture.clock.steadyNowMs() - openedAt <= LiveBrowserSession::connectDeadlineMs + LiveBrowserSession::reconnectDelayMs);
        // Attempts come at 0, 2, 4 and so on up to 46 s, the first one past the 45 s deadline, and
        // 46 / 2 + 1 = 24.
        QCOMPARE(failing->size(), 24);
        QVERIFY(bridge->written.isEmpty());

        // One whose start fails at first and then succeeds within the 45 s connects.
        const auto recovering = answerEnsureInTurn({answer, answer, QByteArray("running\n")});
        auto later = std::move(openLiveBrowser(*orchestrator, QStringLiteral("id-7"))).value();
        later->start();
        for (int step = 0; step < 20; ++step)
            fixture.advance(LiveBrowserSession::reconnectDelayMs);
        // Two failures and one success: the 20 steps cover 40 s, yet once the browser runs the
        // script isn't given again.
        QCOMPARE(recovering->size(), 3);
        QCOMPARE(later->state().kind, LiveBrowserSession::State::Kind::Connecting);
        // A running browser alone leaves the session connecting. It moves on only when the bridge
        // reports itself ready, which this fake does only when the test says so.
        bridge->out(QStringLiteral(R"({"corvane":"ready"})"));
        QVERIFY(waitUntil([&] { return later->state().kind == LiveBrowserSession::State::Kind::WaitingForPage; }));
    }

    void startRefusesWhatIsNotLive()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::cloudflare));
        // "started" has to count as success here just as "running" does in the other tests.
        const auto given = answerEnsureWith(QByteArray("started\n"));
        const auto start = [&](const QString &issueId) { return awaitResult(startLiveBrowser(orchestrator.get(), issueId)); };
        QCOMPARE(start(QStringLiteral("id-7")).error(), QStringLiteral("the task isn't running"));
        auto entry = runEntry(*orchestrator, SandboxProvider::cloudflare);
        QCOMPARE(start(QStringLiteral("id-7")).error(), QStringLiteral("the task's Cloudflare sandbox is still starting"));
        // Both refusals were decided from the run's state, before a script was sent to any
        // sandbox.
        QVERIFY(given->isEmpty());

        entry->cloudflare = std::make_shared<CloudflareRun>();
        const auto started = start(QStringLiteral("id-7"));
        QVERIFY(started.ok());
        QCOMPARE(started->target.kind, LiveBrowserTarget::Kind::Cloudflare);
        QCOMPARE(given->size(), 1);

        // Without an exec path into the sandbox nothing can be started.
        BrowserExecPaths::shared().cloudflareScript = {};
        QCOMPARE(start(QStringLiteral("id-7")).error(), QStringLiteral("browser_unavailable: no exec path into the Cloudflare sandbox"));
    }

    void runNotesNameTheLoginsOnlyWhenThereAreSome()
    {
        ProjectFixture fixture;
        auto orchestrator = fixture.make();
        orchestrator->setConfig(browserConfig(SandboxProvider::docker));
        installBrowserSignInTool(orchestrator->subsystems());
        WorkerSnapshot snapshot;
        snapshot.config = *orchestrator->config();

        // Without saved logins the very same tracker comes back, not a wrapper around it, so the
        // agent isn't offered a tool that has nothing to sign in with.
        QCOMPARE(makeAgentToolTracker(*orchestrator, fixture.tracker, snapshot.config), fixture.tracker);
        logLinkPlan(*orchestrator, LinkPlan{}, snapshot);
        QVERIFY(snapshot.linkNotes.isEmpty());

        // Added after the tool was installed, which shows that logins are looked up when a run is
        // prepared, not remembered from the installation.
        fixture.host.logins = {savedLogin()};
        logLinkPlan(*orchestrator, LinkPlan{}, snapshot);
        // The link plan is empty, so this single note comes from the login alone. It gives the
        // name to pass to the tool and the username, but not the password.
        QCOMPARE(snapshot.linkNotes,
                 QStringList{QStringLiteral("Saved test logins for the browser: staging (qa@example.test). "
                                            "Sign in with the browser_sign_in tool instead of typing credentials.")});
    }
};

PLINDOR_TEST_MAIN(BrowserControlTest)
#include "tst_browsercontrol.moc"
