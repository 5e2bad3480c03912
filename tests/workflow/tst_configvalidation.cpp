/*
 * Tests what a parsed ServiceConfig reports about itself: validation findings, the warning about
 * hooks that run on the host, and violations of a host's sandbox policy. The rows hold front
 * matter as JSON, which build() turns into a config before the slot calls the one check it is
 * about. Findings and violations are compared as whole lists, so wording, number and order all
 * matter. Changing a message or moving a check therefore means changing the rows here too.
 */
#include "ConfigFixtures.h"
#include "support/TestMain.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;
using corvane::test::frontMatter;

namespace {

// Not in alphabetical order, so the sorted list in the "unsupported" message has to come from
// validate() and can't just echo this one.
const QStringList supportedKinds{QStringLiteral("local"), QStringLiteral("clickup"), QStringLiteral("github")};

// Front matter that isn't JSON ends the whole test run through qFatal in the fixture helper,
// rather than failing one row.
ServiceConfig build(const QString &text)
{
    return ServiceConfig::build(frontMatter(text.toUtf8().constData()), QStringLiteral("/p/WORKFLOW.md"), {});
}

// Turns each finding into its "code: message" text and keeps the order, which lets one QCOMPARE
// check code, wording, number and order together.
QStringList descriptions(const QList<ConfigValidationError> &errors)
{
    QStringList texts;
    for (const ConfigValidationError &error : errors)
        texts.append(error.description());
    return texts;
}

} // namespace

class TestConfigValidation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findingsInOrder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("errors");

        // Both findings come from the one missing block. Rows below that name local or github give
        // no active_states and still get no second finding, so a known kind doesn't need them
        // spelled out.
        QTest::newRow("no front matter")
            << "{}"
            << QStringList{"missing_tracker_kind: tracker.kind is required",
                           "invalid_tracker_config: tracker.active_states must not be empty"};
        // The single string "a" is enough for active_states; it needn't be an array. Only the
        // blank kind is left to report.
        QTest::newRow("kind of only spaces is missing, not unsupported")
            << R"({"tracker": {"kind": "   ", "active_states": "a"}})"
            << QStringList{"missing_tracker_kind: tracker.kind is required"};
        QTest::newRow("kind with capitals and a trailing space is supported")
            << R"({"tracker": {"kind": "GitHub "}})" << QStringList{};
        QTest::newRow("unsupported kind lists the supported ones sorted")
            << R"({"tracker": {"kind": "jira", "active_states": "open"}})"
            << QStringList{"unsupported_tracker_kind: tracker.kind 'jira' is not supported (supported: clickup, "
                           "github, local)"};
        // The lower bounds differ: a timeout or turn count of 0 is refused, but 0 concurrent
        // agents is allowed and the next row shows -1 failing.
        QTest::newRow("hook timeout and turns, in that order; zero agents is fine")
            << R"({"tracker": {"kind": "local"}, "hooks": {"timeout_ms": 0}, "agent": {"max_turns": 0, "max_concurrent_agents": 0}})"
            << QStringList{"invalid_hooks_timeout: hooks.timeout_ms must be a positive integer",
                           "invalid_max_turns: agent.max_turns must be a positive integer"};
        QTest::newRow("negative concurrency")
            << R"({"tracker": {"kind": "local"}, "agent": {"max_concurrent_agents": -1}})"
            << QStringList{"invalid_max_concurrent_agents: agent.max_concurrent_agents must be >= 0"};
        // Validation doesn't stop at the first problem, nor at the first one in a block: verify
        // gives two findings. fix_turns is 11, one past its upper bound of 10. Both runner
        // commands are blank, yet only the one for codex, the chosen runner, is reported.
        QTest::newRow("verify problems, then signals problems, then the runner command")
            << R"({"tracker": {"kind": "local"}, "runner": "codex", "codex": {"command": " "}, "claude": {"command": ""},
                  "agent": {"max_turns": -1},
                  "verify": {"fix_turns": 11, "on_failure": "nope"}, "signals": {"max_tasks_per_day": -2}})"
            << QStringList{"invalid_max_turns: agent.max_turns must be a positive integer",
                           "invalid_verify: verify.fix_turns must be between 0 and 10",
                           "invalid_verify: verify.on_failure must be draft or block",
                           "invalid_signals: signals.max_tasks_per_day must be 0 or more",
                           "missing_codex_command: codex.command must be a non-empty shell command"};
        QTest::newRow("link problems are not validation findings")
            << R"({"tracker": {"kind": "local"}, "links": {"packages": [{}]}})" << QStringList{};
    }

    void findingsInOrder()
    {
        QFETCH(QString, text);
        QTEST(descriptions(build(text).validate(supportedKinds)), "errors");
    }

    // Blanks the command on the finished config, so the value never passes through the parser.
    // White space alone, here a space and a newline, counts as empty. No runner is named, and it
    // is the claude command that gets checked.
    void claudeCommandIsCheckedWhenBuiltOtherwise()
    {
        ServiceConfig config = build(R"({"tracker": {"kind": "local"}})");
        config.claude.command = QStringLiteral(" \n");
        QCOMPARE(descriptions(config.validate(supportedKinds)),
                 QStringList{"missing_claude_command: claude.command must be non-empty"});
    }

    void hostHooksWarning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning");
        // The front matter has before_remove first, but the warning starts with before_run. The
        // order is neither that of the text nor alphabetical, so it has to be fixed in the code
        // that builds the warning. "HOST" in capitals is accepted as host.
        QTest::newRow("names exactly the hooks that are set, in order")
            << R"({"docker": {}, "sandbox": {"hooks": "HOST"}, "hooks": {"before_remove": "b", "before_run": "a"}})"
            << "hooks (before_run, before_remove) run on the host inside the agent's workspace (sandbox.hooks: host), "
               "outside the Docker sandbox. Remove sandbox.hooks: host to run them in the sandbox, or make sure they "
               "never run git or project scripts.";
        // The warning needs three things at once: a hook that is set, Docker on, and sandbox.hooks
        // set to host. This row and the two after it each take one away.
        QTest::newRow("no hooks") << R"({"docker": {}, "sandbox": {"hooks": "host"}})" << QString();
        QTest::newRow("docker off") << R"({"sandbox": {"hooks": "host"}, "hooks": {"after_run": "x"}})" << QString();
        QTest::newRow("hooks in the sandbox") << R"({"docker": {}, "hooks": {"after_run": "x"}})" << QString();
    }

    void hostHooksWarning()
    {
        QFETCH(QString, text);
        QFETCH(QString, warning);
        QCOMPARE(build(text).hostHooksWarning().value_or(QString()), warning);
    }

    void hostPolicy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rulesOn");
        QTest::addColumn<QStringList>("violations");

        // Listed in the order in which the violations are reported. Rows that break a single rule
        // pick their text from here by index.
        const QStringList all{
            "agents must run in a sandbox here: add `docker: { enabled: true }` (or `sandbox: { provider: docker }`)",
            "`sandbox.hooks: host` isn't allowed here; hooks run in the sandbox",
            "`docker.extra_args` isn't allowed here",
            "`docker.network` isn't allowed here; use `sandbox.network` allowlists",
            "`sandbox.read_only_root: false` isn't allowed here"};
        // Used by two rows, so that only the policy differs between them: the same front matter
        // gives five violations with the rules on and none with them off.
        const char *everything =
            R"({"docker": {"enabled": false, "extra_args": ["--privileged"], "network": "host"},
                "sandbox": {"hooks": "host", "read_only_root": false}})";
        QTest::newRow("every rule broken") << everything << true << all;
        QTest::newRow("every rule off") << everything << false << QStringList{};
        QTest::newRow("cloudflare satisfies the sandbox rule")
            << R"({"sandbox": {"provider": "cloudflare"}})" << true << QStringList{};
        // The provider named in the sandbox block wins over the presence of a docker block, so
        // only the first rule is broken.
        QTest::newRow("host provider breaks it even with docker")
            << R"({"docker": {}, "sandbox": {"provider": "host"}})" << true << QStringList{all[0]};
        QTest::newRow("docker with safe defaults") << R"({"docker": {}})" << true << QStringList{};
    }

    void hostPolicy()
    {
        QFETCH(QString, text);
        QFETCH(bool, rulesOn);
        // all(rulesOn) switches the rules together; no row tests a policy with just some of them
        // on.
        QTEST(build(text).hostPolicyViolations(HostSandboxPolicy::all(rulesOn)), "violations");
    }
};

PLINDOR_TEST_MAIN(TestConfigValidation)
#include "tst_configvalidation.moc"
