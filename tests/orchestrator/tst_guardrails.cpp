/*
 * These tests feed plain values to the guardrail decision functions and compare the returned
 * texts, log entries, notifications and state changes with exact expectations. Where a decision
 * has many input combinations, a function ending in _data builds a table and Qt Test runs the
 * matching slot once for each row. The gate and pause tests instead call the function several
 * times in one body, and the gate test passes the block from an earlier result back in as the
 * previous state. The fixture has no data members, so no test depends on another having run.
 */
#include "orchestrator/Guardrails.h"
#include "support/TestMain.h"
#include "workflow/AgentSettings.h"

#include <QTest>

using namespace corvane;

// Qt Test finds the private slots through the meta-object and pairs each test with its table by
// name alone. Renaming parkReasons without parkReasons_data would leave the test without rows.
class TestGuardrails : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parkReasons_data();
    void parkReasons();
    void budgetMessages_data();
    void budgetMessages();
    void budgetGateLogsOnlyChanges();
    void budgetGateWithoutHost();
    void pauseChanges();
    void credentialRejection_data();
    void credentialRejection();
    void rejectionMessages_data();
    void rejectionMessages();
    void rejectionLogAndNotification();
};

void TestGuardrails::parkReasons_data()
{
    // Column names and types must match the QFETCH calls in parkReasons exactly, because both are
    // checked only at run time.
    QTest::addColumn<qint64>("maxAttempts");
    QTest::addColumn<std::optional<double>>("costCap");
    QTest::addColumn<qint64>("failures");
    QTest::addColumn<double>("cost");
    QTest::addColumn<std::optional<QString>>("reason");
    // Typed empty optionals are needed because a bare std::nullopt has its own type and would not
    // match the column.
    const std::optional<double> noCap;
    const std::optional<QString> none;
    const QString attempts3 = QStringLiteral(
        "stopped after 3 failed attempts in a row (limits.max_attempts_per_issue). Last error: boom");

    QTest::newRow("below the attempts cap") << qint64(3) << noCap << qint64(2) << 0.0 << none;
    QTest::newRow("attempts cap, plural") << qint64(3) << noCap << qint64(3) << 0.0 << std::optional(attempts3);
    QTest::newRow("attempts cap of one, singular")
        << qint64(1) << noCap << qint64(1) << 0.0
        << std::optional(QStringLiteral(
               "stopped after 1 failed attempt in a row (limits.max_attempts_per_issue). Last error: boom"));
    // Zero switches the attempts rule off rather than meaning "no attempts allowed", so even 40
    // failures give no reason.
    QTest::newRow("attempts rule off") << qint64(0) << noCap << qint64(40) << 0.0 << none;
    // The cap is inclusive: a cost of 15.0 against a cap of 15.0 already stops the task. One
    // failure out of five keeps the attempts rule from interfering.
    QTest::newRow("cost exactly at the cap")
        << qint64(5) << std::optional(15.0) << qint64(1) << 15.0
        << std::optional(QStringLiteral(
               "this task has cost $15.00, over its $15.00 cap (limits.max_cost_per_issue_usd). Last error: boom"));
    // 14.999 would print as $15.00 with two decimals, so this row makes sure the raw cost is
    // compared and not the rounded text.
    QTest::newRow("cost below the cap") << qint64(5) << std::optional(15.0) << qint64(1) << 14.999 << none;
    // Three failures reach the cap of 3 and 9.0 exceeds the cost cap of 1.0, yet only the attempts
    // text comes back. This fixes the order of the two checks.
    QTest::newRow("both rules: attempts wins") << qint64(3) << std::optional(1.0) << qint64(3) << 9.0
                                               << std::optional(attempts3);
}

void TestGuardrails::parkReasons()
{
    QFETCH(qint64, maxAttempts);
    QFETCH(std::optional<double>, costCap);
    QFETCH(qint64, failures);
    QFETCH(double, cost);
    ProjectLimits limits;
    limits.maxAttemptsPerIssue = maxAttempts;
    limits.maxCostPerIssueUSD = costCap;
    // QTEST compares with the "reason" column of the current row. An empty optional there means
    // the task may go on.
    QTEST(parkReason(limits, failures, cost, QStringLiteral("boom")), "reason");
}

void TestGuardrails::budgetMessages_data()
{
    QTest::addColumn<std::optional<double>>("projectBudget");
    QTest::addColumn<std::optional<qint64>>("projectTokens");
    QTest::addColumn<std::optional<double>>("hostBudget");
    QTest::addColumn<std::optional<qint64>>("hostTokens");
    QTest::addColumn<double>("projectCost");
    QTest::addColumn<double>("allCost");
    QTest::addColumn<std::optional<QString>>("message");
    const std::optional<double> noMoney;
    const std::optional<qint64> noTokens;
    const QString projectMoney = QStringLiteral(
        "daily_budget_reached: this project spent $10.00 of its $10.00 daily budget (limits.daily_budget_usd). "
        "Dispatch resumes at midnight.");

    // Token amounts are fixed: the project used 5000 tokens, all projects 1234567.
    QTest::newRow("nothing set") << noMoney << noTokens << noMoney << noTokens << 99.0 << 99.0
                                 << std::optional<QString>();
    QTest::newRow("project money reached exactly")
        << std::optional(10.0) << noTokens << noMoney << noTokens << 10.0 << 10.0 << std::optional(projectMoney);
    // One cent under the budget gives no message, which together with the row above places the
    // threshold at exactly 10.00.
    QTest::newRow("project money just below") << std::optional(10.0) << noTokens << noMoney << noTokens << 9.99
                                              << 9.99 << std::optional<QString>();
    // The limit equals the fixed project usage of 5000, so token budgets are inclusive too.
    QTest::newRow("project tokens")
        << noMoney << std::optional<qint64>(5000) << noMoney << noTokens << 0.0 << 0.0
        << std::optional(QStringLiteral("daily_token_budget_reached: this project used 5000 of 5000 tokens today "
                                        "(limits.daily_token_budget). Dispatch resumes at midnight."));
    // The project itself spent only 1.00. The block comes from the 20.50 total of all projects
    // against the host budget of 20.00.
    QTest::newRow("host money counts every project")
        << noMoney << noTokens << std::optional(20.0) << noTokens << 1.0 << 20.5
        << std::optional(QStringLiteral("host_daily_budget_reached: all projects together spent $20.50 of the "
                                        "$20.00 daily budget. Dispatch resumes at midnight."));
    // The expected text holds 1234567 without digit grouping, so formatting the number with locale
    // separators would break this row.
    QTest::newRow("host tokens, plain decimal")
        << noMoney << noTokens << noMoney << std::optional<qint64>(1000000) << 0.0 << 0.0
        << std::optional(QStringLiteral("host_daily_token_budget_reached: all projects together used 1234567 of "
                                        "1000000 tokens today. Dispatch resumes at midnight."));
    // Both limits are reached: 10.00 of 10.00 for the project, and 1234567 tokens against a host
    // limit of 1. The project message has to win.
    QTest::newRow("project money before host tokens")
        << std::optional(10.0) << noTokens << noMoney << std::optional<qint64>(1) << 10.0 << 10.0
        << std::optional(projectMoney);
}

void TestGuardrails::budgetMessages()
{
    QFETCH(std::optional<double>, projectBudget);
    QFETCH(std::optional<qint64>, projectTokens);
    QFETCH(std::optional<double>, hostBudget);
    QFETCH(std::optional<qint64>, hostTokens);
    QFETCH(double, projectCost);
    QFETCH(double, allCost);
    DailyLimitInputs inputs;
    inputs.limits.dailyBudgetUSD = projectBudget;
    inputs.limits.dailyTokenBudget = projectTokens;
    // A host is set in each row, even when both of its budgets are empty, so "nothing set" also
    // shows that a host without limits blocks nothing.
    inputs.host = HostLimits{std::nullopt, hostBudget, hostTokens};
    // The values are positional: cost first, then tokens. The 5000 here and the 1234567 below are
    // repeated in the expected texts, so they must be changed together.
    inputs.project = DaySpend{projectCost, 5000, 1};
    inputs.allProjects = DaySpend{allCost, 1234567, 4};
    QTEST(dailyLimitMessage(inputs), "message");
}

void TestGuardrails::budgetGateLogsOnlyChanges()
{
    DailyLimitInputs inputs;
    inputs.limits.dailyBudgetUSD = 10.0;
    // This host sets no limits and so adds no block, but it has to be present:
    // budgetGateWithoutHost expects no notification when it is missing.
    inputs.host = HostLimits{};
    inputs.project = DaySpend{10.0, 0, 1};
    inputs.allProjects = inputs.project;

    // With no previous block, going from nothing to blocked counts as a change.
    const DailyLimitGate first = dailyLimitGate(inputs, std::nullopt, QStringLiteral("Shop"));
    QVERIFY(first.changed);
    QVERIFY(first.block);
    // QVERIFY returns from the test on failure, so the block is known to hold a value before it is
    // dereferenced here. The parentheses around the braces keep the macro from splitting its
    // arguments at the commas.
    QCOMPARE(first.log, (LogMessage{LogLevel::Warning, QStringLiteral("action=dispatch_limit outcome=blocked reason=")
                                                           + *first.block}));
    QCOMPARE(first.notification, (UserNotification{QStringLiteral("Shop: dispatch paused"), *first.block}));

    // The same inputs with the first block as previous state produce the same text, so nothing is
    // logged or posted. The caller has to keep the last block and pass it in for this to work.
    const DailyLimitGate same = dailyLimitGate(inputs, first.block, QStringLiteral("Shop"));
    QVERIFY(!same.changed);
    QVERIFY(!same.log);
    QVERIFY(!same.notification);

    // A running turn adds cost while the block stands: the new amount is logged and notified again.
    inputs.project.costUSD = 10.5;
    const DailyLimitGate grown = dailyLimitGate(inputs, first.block, QStringLiteral("Shop"));
    QVERIFY(grown.changed);
    QVERIFY(grown.block->contains(QStringLiteral("$10.50")));
    QVERIFY(grown.notification);

    // After midnight the day's spend is gone: cleared at info level, nothing posted.
    inputs.project = DaySpend{};
    // A previous block with no current one is the clearing case. It still counts as a change and
    // is logged, though the block itself is now empty.
    const DailyLimitGate cleared = dailyLimitGate(inputs, grown.block, QStringLiteral("Shop"));
    QVERIFY(cleared.changed);
    QVERIFY(!cleared.block);
    QCOMPARE(cleared.log, (LogMessage{LogLevel::Info, QStringLiteral("action=dispatch_limit outcome=cleared")}));
    QVERIFY(!cleared.notification);
}

void TestGuardrails::budgetGateWithoutHost()
{
    // The host is left unset on purpose. The project's own token limit must still block and be
    // logged, but no notification is made.
    DailyLimitInputs inputs;
    inputs.limits.dailyTokenBudget = 100;
    inputs.project = DaySpend{0, 100, 0};
    inputs.allProjects = DaySpend{500, 100000, 0}; // would break any host limit, but there is no host
    const DailyLimitGate gate = dailyLimitGate(inputs, std::nullopt, QStringLiteral("Shop"));
    QVERIFY(gate.block->startsWith(QStringLiteral("daily_token_budget_reached: this project used 100 of 100 ")));
    QVERIFY(gate.log);
    QVERIFY(!gate.notification);

    // With the project at zero tokens nothing blocks, although the totals of 500 and 100000 for
    // all projects remain. Those totals matter only when there is a host to limit them.
    inputs.project.tokens = 0;
    QVERIFY(!dailyLimitMessage(inputs));
}

void TestGuardrails::pauseChanges()
{
    // The lambda takes its arguments in a different order from PauseChangeInputs, so that the
    // rarely used flags can default to false. Several are plain bools, so a swapped pair would
    // still compile.
    const auto change = [](bool paused, ServiceStatus status, bool autoPaused = false, bool remote = false,
                           bool mirror = false) {
        return pauseChange(PauseChangeInputs{paused, mirror, remote, status, autoPaused});
    };
    QCOMPARE(change(true, ServiceStatus::running()).status, std::optional(ServiceStatus::paused()));
    QCOMPARE(change(true, ServiceStatus::stopped()).status, std::optional(ServiceStatus::paused()));
    QVERIFY(!change(true, ServiceStatus::paused()).status); // already paused
    QCOMPARE(change(false, ServiceStatus::paused()).status, std::optional(ServiceStatus::running()));
    // Resuming acts only on a paused service. A stopped one gets no new status and is not started
    // by it.
    QVERIFY(!change(false, ServiceStatus::stopped()).status);

    // Resuming a project that was paused automatically also clears that mark and logs it, while
    // pausing, checked below, leaves the mark alone.
    const PauseChange resumed = change(false, ServiceStatus::paused(), true);
    QVERIFY(resumed.clearAutoPause);
    QCOMPARE(resumed.log, (std::optional<LogMessage>({LogLevel::Info, QStringLiteral("action=auto_pause outcome=cleared")})));
    QVERIFY(!change(true, ServiceStatus::running(), true).clearAutoPause);

    // A server project forwards and changes nothing here; a mirror being applied forwards nothing.
    const PauseChange remote = change(true, ServiceStatus::running(), true, true);
    QCOMPARE(remote.forward, PauseChange::Forward::pause);
    QVERIFY(!remote.status && !remote.clearAutoPause);
    QCOMPARE(change(false, ServiceStatus::paused(), true, true).forward, PauseChange::Forward::resume);
    // Only the mirror flag differs from the call above. It turns the forward from resume into
    // none, and the local status and the automatic pause mark still stay untouched.
    const PauseChange mirrored = change(false, ServiceStatus::paused(), true, true, true);
    QCOMPARE(mirrored.forward, PauseChange::Forward::none);
    QVERIFY(!mirrored.status && !mirrored.clearAutoPause && !mirrored.log);
}

void TestGuardrails::credentialRejection_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("rejected");
    // Matching ignores case, as this text is all capitals while later rows are mixed.
    QTest::newRow("capitals") << "API Error: 401 INVALID API KEY" << true;
    QTest::newRow("x-api-key") << "invalid x-api-key" << true;
    QTest::newRow("code") << "{\"type\":\"authentication_error\"}" << true;
    QTest::newRow("exception name") << "openai.AuthenticationError: bad" << true;
    QTest::newRow("expired token") << "OAuth token has expired" << true;
    QTest::newRow("login hint") << "Invalid API key · Please run /login" << true;
    QTest::newRow("external key") << "Fix external API key" << true;
    // Neither the number 401 nor the word "unauthorized" is enough to count as a rejected
    // credential. The first row also contains 401 but is accepted for its other wording.
    QTest::newRow("unauthorised only") << "request was unauthorized (401)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestGuardrails::credentialRejection()
{
    QFETCH(QString, error);
    QTEST(isCredentialRejection(error), "rejected");
}

void TestGuardrails::rejectionMessages_data()
{
    QTest::addColumn<bool>("codex");
    QTest::addColumn<std::optional<QString>>("gatewayHost");
    QTest::addColumn<std::optional<QString>>("apiKey");
    QTest::addColumn<QString>("detail");
    const std::optional<QString> none;
    // The gateway host selects this text, and it appears in the message so the user can tell which
    // service refused the key.
    QTest::newRow("codex through a gateway names the gateway")
        << true << std::optional(QStringLiteral("llm.example.com")) << none
        << "The model gateway (llm.example.com) rejected Plindor's gateway key. Update it in Settings → Model Gateway";
    QTest::newRow("codex") << true << none << std::optional(QStringLiteral("k"))
                           << "OpenAI rejected the OpenAI API key. Update it in Settings → Credentials";
    // Without codex, the presence of an API key decides the wording: this row names the key, and
    // the next, with no key, names the token. The value "k" does not appear in the expected text.
    QTest::newRow("anthropic key")
        << false << none << std::optional(QStringLiteral("k"))
        << "Anthropic rejected the API key (ANTHROPIC_API_KEY). Create a new one in the Anthropic Console and update "
           "it in Settings → Credentials, or in Settings → Environment";
    QTest::newRow("claude token")
        << false << none << none
        << "Anthropic rejected the Claude token (CLAUDE_CODE_OAUTH_TOKEN). Run `claude setup-token` and update it in "
           "Settings → Credentials";
}

void TestGuardrails::rejectionMessages()
{
    QFETCH(bool, codex);
    QFETCH(std::optional<QString>, gatewayHost);
    QFETCH(std::optional<QString>, apiKey);
    QFETCH(QString, detail);
    // The table holds only the part that varies. The prefix and closing sentence are added here,
    // so a change to either is made in one place.
    QCOMPARE(credentialRejectionMessage(codex ? RunnerKind::codex : RunnerKind::claudeCode, gatewayHost, apiKey),
             QStringLiteral("credentials_rejected: ") + detail
                 + QStringLiteral(". Plindor tries again once the credential changes, or when you restart the project."));
}

void TestGuardrails::rejectionLogAndNotification()
{
    QCOMPARE(credentialRejectionLog(QStringLiteral("CRV-7"), RunnerKind::codex),
             (LogMessage{LogLevel::Error, QStringLiteral("action=credentials_rejected issue_identifier=CRV-7 runner=codex")}));
    QCOMPARE(credentialRejectionLog(QStringLiteral("CRV-7"), RunnerKind::claudeCode).text,
             QStringLiteral("action=credentials_rejected issue_identifier=CRV-7 runner=claude_code"));
    // The message begins with "credentials_rejected: ", but the notification body is expected to
    // start at the sentence after it. The machine-readable prefix is therefore dropped for the
    // user.
    const QString message = credentialRejectionMessage(RunnerKind::codex, std::nullopt, std::nullopt);
    const UserNotification note = credentialRejectionNotification(QStringLiteral("Shop"), message);
    QCOMPARE(note.title, QStringLiteral("Shop: credentials rejected"));
    QVERIFY(note.body.startsWith(QStringLiteral("OpenAI rejected the OpenAI API key.")));
}

// The class with Q_OBJECT lives in a .cpp file, so the generated moc code has to be included after
// it. Without that include the meta-object would be undefined at link time.
PLINDOR_TEST_MAIN(TestGuardrails)
#include "tst_guardrails.moc"
