/*
 * Checks the rules and texts around a worker's turns by calling the functions directly, with no
 * orchestrator or agent running. Small builders make issues, settings, check rounds and comments,
 * and the tests compare results with exact values: first the prompts, then the board and log
 * texts, the hand-off and delivery decisions, the hand-off note and the environment for git. Most
 * inputs are built afresh in each test. The exception is the git environment test, which changes
 * the process environment and the login shell values that the whole test program shares.
 */
#include "orchestrator/FinishAttemptRules.h"
#include "orchestrator/RunDelivery.h"
#include "orchestrator/TurnLoopTexts.h"
#include "process/LoginShellPath.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTest>

using namespace corvane;

namespace {

// A fixed instant instead of the current time, so offsets such as four seconds before it mean the
// same in every run. The note tests use it as the start of the attempt.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);

Issue issue(const QString &state, bool dispatchable = true)
{
    Issue i;
    i.id = QStringLiteral("id-1");
    i.identifier = QStringLiteral("CRV-1");
    i.title = QStringLiteral("Fix the login");
    i.state = state;
    i.dispatchable = dispatchable;
    return i;
}

// "Human Review" is deliberately in neither list: a state that is not active and not terminal is
// what counts as a hand-off below.
ServiceConfig config()
{
    ServiceConfig c;
    c.tracker.activeStates = {QStringLiteral("Todo"), QStringLiteral("In Progress")};
    c.tracker.terminalStates = {QStringLiteral("Done"), QStringLiteral("Cancelled")};
    c.agent.maxTurns = 5;
    return c;
}

WorkflowDefinition workflow(const QString &body)
{
    WorkflowDefinition w;
    w.promptTemplate = body;
    return w;
}

// Names go by position, so {true, false, true} means that lint failed, with exit code 1. There are
// three names, so a round can hold at most three results.
VerificationRound checkRound(const QList<bool> &passed)
{
    VerificationRound r;
    const QStringList names = {QStringLiteral("build"), QStringLiteral("lint"), QStringLiteral("test")};
    for (int i = 0; i < passed.size(); ++i)
        r.results.append(CheckResult{names[i], passed[i], passed[i] ? 0 : 1, false, 1, {}});
    return r;
}

// Every comment gets the same author and a new id, so the selection tests can tell comments apart
// just by body and time.
BoardComment comment(const QString &body, const QDateTime &at)
{
    return {QUuid::createUuid(), QStringLiteral("agent"), body, at};
}

TranscriptItem assistant(const QString &body)
{
    TranscriptItem item;
    item.kind = TranscriptItem::Kind::assistant;
    item.body = body;
    return item;
}

// Has 44 characters, enough to count as a hand-off note; the row with 39 characters shows a length
// that is too short.
const QString longText = QStringLiteral("Fixed the login form and added tests for it.");

} // namespace

class TestWorkerRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstPromptRendersTheTemplate_data();
    void firstPromptRendersTheTemplate();
    void hostileTemplatesFailTheFirstPrompt_data();
    void hostileTemplatesFailTheFirstPrompt();
    void laterTurnsGetTheContinuationText();
    void sendBackCommentAndLogLines();
    void handOffClassification_data();
    void handOffClassification();
    void deliveryStepTable_data();
    void deliveryStepTable();
    void handoffNoteSelection_data();
    void handoffNoteSelection();
    void noteAndAnnouncementTexts();
    void gitEnvironmentTokensAndIdentity();
    void gitDeliveryFollowsTheProvider_data();
    void gitDeliveryFollowsTheProvider();
};

void TestWorkerRules::firstPromptRendersTheTemplate_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<std::optional<qint64>>("attempt");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("error");
    // An attempt without a value renders as nothing, hence "a=" followed directly by the space.
    // The "1/5" comes from the turn numbers passed to buildTurnPrompt, not from the workflow.
    QTest::newRow("variables") << "{{ issue.identifier }} {{ issue.title }} a={{ attempt }} t={{ turn_number }}/{{ max_turns }}"
                               << std::optional<qint64>() << "CRV-1 Fix the login a= t=1/5" << "";
    QTest::newRow("retry number") << "a={{ attempt }}" << std::optional<qint64>(2) << "a=2" << "";
    // A template of nothing but white space counts as missing and gives the default prompt instead
    // of an empty one.
    QTest::newRow("blank template") << " \n\t" << std::optional<qint64>() << defaultPromptText() << "";
    // Valid syntax with an unknown name fails while rendering; the next row cannot even be parsed.
    // The two prefixes keep these cases apart.
    QTest::newRow("unknown variable") << "{{ nope }}" << std::optional<qint64>() << ""
                                      << "template_render_error";
    QTest::newRow("bad syntax") << "{% if %}" << std::optional<qint64>() << "" << "template_parse_error";
}

void TestWorkerRules::firstPromptRendersTheTemplate()
{
    QFETCH(QString, body);
    QFETCH(std::optional<qint64>, attempt);
    QFETCH(QString, prompt);
    QFETCH(QString, error);
    const auto result = buildTurnPrompt(workflow(body), issue("Todo"), attempt, 1, 5);
    // An empty error column marks a row that must succeed; the prompt column is compared in that
    // case alone.
    if (error.isEmpty()) {
        // The message may be evaluated even when the check passes, so error() is asked for just
        // when there is one.
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result.value(), prompt);
    } else {
        QVERIFY(!result.ok());
        QVERIFY2(result.error().description().startsWith(error + ": "), qPrintable(result.error().description()));
    }
}

void TestWorkerRules::hostileTemplatesFailTheFirstPrompt_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<WorkflowError>("error");
    // 3,000 levels are far past the limit of 100, so the template must be refused with an error
    // instead of being followed down to the last block.
    QTest::newRow("3,000 nested ifs") << QStringLiteral("{% if true %}").repeated(3000) + QStringLiteral("{% endif %}").repeated(3000)
                                      << WorkflowError::templateParseError(QStringLiteral("blocks nested deeper than 100"));
    // 1,000 commas split into 1,001 parts, and three loops over them would make 1,001 x 1,001 x
    // 1,001 passes, about a thousand million. The limit of 100,000 has to hold across the nested
    // loops together, since each single loop stays far below it.
    QTest::newRow("three nested loops over a 1,001-element split")
        << QStringLiteral("{% assign s = '") + QString(1000, u',')
               + QStringLiteral("' | split: ',' %}{% for a in s %}{% for b in s %}{% for c in s %}{{ issue.identifier }}"
                                "{% endfor %}{% endfor %}{% endfor %}")
        << WorkflowError::templateRenderError(QStringLiteral("more than 100000 loop iterations"));
}

// A template from a repository cannot take the app down or freeze it when a run starts.
void TestWorkerRules::hostileTemplatesFailTheFirstPrompt()
{
    QFETCH(QString, body);
    QFETCH(WorkflowError, error);
    // Unlike the other prompt tests, this one reads a whole workflow text with front matter.
    // Parsing it must succeed: the template's faults come to light when the first prompt is built.
    const auto workflow = WorkflowDefinition::parse(QStringLiteral("---\nagent:\n  max_turns: 5\n---\n") + body,
                                                    QStringLiteral("/repo/WORKFLOW.md"));
    QVERIFY(workflow.ok());
    QElapsedTimer timer;
    timer.start();
    const auto result = buildTurnPrompt(workflow.value(), issue("Todo"), std::nullopt, 1, 5);
    QVERIFY(!result.ok());
    QCOMPARE(result.error().description(), error.description());
    // The error alone is not enough, as it could arrive after a long freeze. Ten seconds leaves
    // room for slow machines.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed()) + QStringLiteral(" ms")));
}

// The turn number decides: the same "{% if %}" fails in the "bad syntax" row at turn 1, but at
// turn 2 the fixed text is used.
void TestWorkerRules::laterTurnsGetTheContinuationText()
{
    // No template is involved, so a broken one cannot fail a later turn.
    const auto result = buildTurnPrompt(workflow("{% if %}"), issue("In Progress"), std::nullopt, 2, 20);
    QVERIFY(result.ok());
    QCOMPARE(result.value(),
             QStringLiteral("Continue working on CRV-1 (continuation turn 2 of 20). The issue is still in state "
                            "\"In Progress\". Review what you've done so far, finish any remaining work, verify it, and "
                            "move the issue to its hand-off state when complete. If you are blocked, record why in a "
                            "tracker comment."));
    QCOMPARE(turnLabel(issue("Todo")), QStringLiteral("CRV-1: Fix the login"));
}

void TestWorkerRules::sendBackCommentAndLogLines()
{
    const VerificationRound r = checkRound({true, false, true});
    // One failing check out of three gives "1 of 3 failed (lint)". The last two arguments are the
    // current fix turn and the number allowed, hence "(1 of 2)".
    QCOMPARE(sendBackComment(r, 1, 2),
             QStringLiteral("\U0001F916 Plindor ran the checks after hand-off: 1 of 3 failed (lint). Sent back to the "
                            "agent to fix (1 of 2)."));
    QCOMPARE(verifyFixTurnLogLine("CRV-1", 1, checkRound({false, false})),
             QStringLiteral("action=verify_fix_turn issue_identifier=CRV-1 round=1 failed=build, lint"));
    // A line break inside the reason is replaced by a visible return sign, so that one event stays
    // one log line.
    QCOMPARE(verifyReopenLogLine("CRV-1", "tracker_status: HTTP 500\nbody"),
             QStringLiteral("action=verify_reopen outcome=failed issue_identifier=CRV-1 reason=tracker_status: HTTP 500 "
                            "\u23CE body"));
    // Tasks are joined by a comma without a space, because a space already separates project and
    // identifier within each task.
    QCOMPARE(linkedWaitLogLine("CRV-1", {{"api", "API-3"}, {"web", "WEB-9"}}),
             QStringLiteral("action=linked_task outcome=waiting issue_identifier=CRV-1 on=api API-3,web WEB-9"));
}

void TestWorkerRules::handOffClassification_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("dispatchable");
    QTest::addColumn<bool>("handedOff");
    QTest::newRow("still active") << "In Progress" << true << false;
    // State names are compared without surrounding white space and without regard to case, so "
    // done\n" matches the configured "Done". A finished issue is not a hand-off.
    QTest::newRow("terminal, any spelling") << "  done\n" << true << false;
    QTest::newRow("hand-off state") << "Human Review" << true << true;
    QTest::newRow("active but no longer dispatchable") << "Todo" << false << true;
}

void TestWorkerRules::handOffClassification()
{
    QFETCH(QString, state);
    QFETCH(bool, dispatchable);
    QFETCH(bool, handedOff);
    QCOMPARE(isHandedOff(issue(state, dispatchable), config()), handedOff);
}

void TestWorkerRules::deliveryStepTable_data()
{
    QTest::addColumn<bool>("handedOff");
    QTest::addColumn<bool>("failing");
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("push");
    QTest::addColumn<bool>("block");
    QTest::addColumn<DeliveryStep>("step");
    // Push is on here but has no effect: without a hand-off, just the save setting decides between
    // nothing and a save.
    QTest::newRow("not handed off, save off") << false << false << false << true << false << DeliveryStep::none;
    // Failing checks together with block do not hold anything back before the hand-off; the work
    // is saved as usual.
    QTest::newRow("not handed off, save on") << false << true << true << true << true << DeliveryStep::save;
    // The opposite of the first row: a hand-off saves the work even with save turned off.
    QTest::newRow("hand-off saves whatever save says") << true << false << false << false << false << DeliveryStep::save;
    QTest::newRow("hand-off with push") << true << false << true << true << false << DeliveryStep::publish;
    QTest::newRow("failing under draft still publishes") << true << true << true << true << false << DeliveryStep::publish;
    // Differs from the row above in the block setting alone, which turns publishing into a blocked
    // save.
    QTest::newRow("failing under block") << true << true << true << true << true << DeliveryStep::saveBlocked;
}

void TestWorkerRules::deliveryStepTable()
{
    QFETCH(bool, handedOff);
    QFETCH(bool, failing);
    QFETCH(bool, save);
    QFETCH(bool, push);
    QFETCH(bool, block);
    QFETCH(DeliveryStep, step);
    ServiceConfig c = config();
    c.git.save = save;
    c.git.push = push;
    c.verify.onFailure = block ? VerifySettings::OnFailure::block : VerifySettings::OnFailure::draft;
    QCOMPARE(deliveryStep(handedOff, failing, c), step);
    // These three checks do not depend on the row. No rounds means not failing, and otherwise the
    // last round decides: a failed round followed by {true, true} is fine, while one followed by
    // {true, false} still fails.
    QVERIFY(!checksFailing({}));
    QVERIFY(checksFailing({checkRound({false}), checkRound({true, false})}));
    QVERIFY(!checksFailing({checkRound({false}), checkRound({true, true})}));
}

void TestWorkerRules::handoffNoteSelection_data()
{
    QTest::addColumn<QList<BoardComment>>("comments");
    QTest::addColumn<QList<TranscriptItem>>("transcript");
    QTest::addColumn<std::optional<QString>>("note");
    // The last item is blank, so the fallback must step back over it to "last words" and not go as
    // far as "first".
    const QList<TranscriptItem> transcript = {assistant("first"), assistant("last words"), assistant(" \n")};
    QTest::newRow("newest long comment") << QList<BoardComment>{comment("older but long enough to count, forty chars", t0),
                                                                comment(longText, t0.addSecs(10))}
                                         << transcript << std::optional(longText);
    // Comments dated slightly before the start are accepted: 4 s early still counts, while 6 s
    // early in the next row does not.
    QTest::newRow("4 s before the start counts") << QList<BoardComment>{comment(longText, t0.addSecs(-4))} << transcript
                                                 << std::optional(longText);
    QTest::newRow("6 s before the start does not") << QList<BoardComment>{comment(longText, t0.addSecs(-6))}
                                                   << transcript << std::optional<QString>("last words");
    // The raw text has 42 characters, but 39 once the two spaces and the line break are trimmed.
    // The length is thus measured on the trimmed text, and 39 is too short.
    const QString thirtyNine = QStringLiteral("  ") + QString(39, u'x') + QStringLiteral("\n");
    QTest::newRow("39 characters fall back") << QList<BoardComment>{comment(thirtyNine, t0.addSecs(1))} << transcript
                                             << std::optional<QString>("last words");
    // The two newer comments are long enough but begin with the app's own mark, under either name,
    // so the older one by the agent is chosen.
    QTest::newRow("own comments skipped")
        << QList<BoardComment>{comment(longText, t0), comment("\U0001F916 Plindor: " + longText, t0.addSecs(5)),
                               comment("\U0001F916 Corvane: " + longText, t0.addSecs(6))}
        << transcript << std::optional(longText);
    // On equal times the earlier entry in the list stays selected, so a later one has to be
    // strictly newer to replace it.
    QTest::newRow("equal times: the first wins")
        << QList<BoardComment>{comment(longText + " A", t0), comment(longText + " B", t0)} << transcript
        << std::optional(longText + " A");
    // With no comment and just a blank message there is no note at all, rather than an empty one.
    QTest::newRow("nothing at all") << QList<BoardComment>{} << QList<TranscriptItem>{assistant("\n")}
                                    << std::optional<QString>();
}

void TestWorkerRules::handoffNoteSelection()
{
    QFETCH(QList<BoardComment>, comments);
    QFETCH(QList<TranscriptItem>, transcript);
    QFETCH(std::optional<QString>, note);
    QCOMPARE(selectHandoffNote(comments, t0, transcript), note);
}

void TestWorkerRules::noteAndAnnouncementTexts()
{
    // With no note yet, the sentence becomes the whole note, without a blank line in front. The
    // next check shows the blank line that separates it from existing text.
    QCOMPARE(appendToNote(std::nullopt, openLinksSentence({{"api", "API-3"}, {"web", "WEB-9"}})),
             QStringLiteral("Depends on linked tasks that aren't done yet: api API-3, web WEB-9."));
    QCOMPARE(appendToNote(QStringLiteral("Summary"), QStringLiteral("### checks")), QStringLiteral("Summary\n\n### checks"));
    QCOMPARE(pullRequestComment("https://example.test/pr/1", true),
             QStringLiteral("\U0001F916 Plindor opened a draft pull request for review: https://example.test/pr/1"));
    QCOMPARE(pullRequestComment("https://example.test/pr/1", false),
             QStringLiteral("\U0001F916 Plindor opened a pull request for review: https://example.test/pr/1"));
}

void TestWorkerRules::gitEnvironmentTokensAndIdentity()
{
    // Sets a known starting point, since the machine running the test may have these variables
    // itself. GITLAB_TOKEN and the two names are removed so that finding them later proves that
    // runGitEnvironment put them there.
    qputenv("GH_TOKEN", "process-gh");
    qputenv("CORVANE_GITLAB_TOKEN", "process-only-gitlab");
    qunsetenv("GITLAB_TOKEN");
    qunsetenv("GIT_AUTHOR_NAME");
    qunsetenv("GIT_COMMITTER_NAME");
    const QMap<QString, QString> identity = {{"GIT_AUTHOR_NAME", "Plindor"}, {"GIT_COMMITTER_NAME", "Plindor"}};

    // A blank forge token hands nothing on, the process's GH_TOKEN stays, and a token that only
    // the process environment holds is removed without being handed on.
    auto env = runGitEnvironment(LoginEnvironment::knownNow(), Environment{{"CORVANE_GITHUB_TOKEN", " "}, {"CORVANE_CLOUDFLARE_TOKEN", "cf-token"}},
                                 Environment{{"GIT_AUTHOR_NAME", "Project Author"}}, identity);
    QCOMPARE(env.value("GH_TOKEN"), QStringLiteral("process-gh"));
    QVERIFY(!env.contains("GITLAB_TOKEN"));
    for (const QString &name : hostOnlyTokenNames())
        QVERIFY2(!env.contains(name), qPrintable(name));
    // The project's author name wins over the identity passed as the last argument, which still
    // fills in the committer that the project leaves out.
    QCOMPARE(env.value("GIT_AUTHOR_NAME"), QStringLiteral("Project Author"));
    QCOMPARE(env.value("GIT_COMMITTER_NAME"), QStringLiteral("Plindor"));
    QVERIFY(env.value("PATH").contains("/usr/bin"));

    // Layered tokens replace the process's and keep their exact value; the application gone
    // leaves the project's variables.
    env = runGitEnvironment(LoginEnvironment::knownNow(), std::nullopt,
                            Environment{{"CORVANE_GITHUB_TOKEN", " gh-project "}, {"CORVANE_GITLAB_TOKEN", "gl-project"}},
                            {});
    // The spaces around the token survive: white space matters for deciding whether a token is
    // blank, but the value handed on is not trimmed.
    QCOMPARE(env.value("GH_TOKEN"), QStringLiteral(" gh-project "));
    QCOMPARE(env.value("GITLAB_TOKEN"), QStringLiteral("gl-project"));
    // The identity is empty in this call and the process has no such variable, so nothing may
    // supply a committer name.
    QVERIFY(!env.contains("GIT_COMMITTER_NAME"));

    // What the login profile exports wins over the process's, the project's own token wins over
    // it, and a host-only token it exports is taken out as well.
    setLoginShellPathForTesting({"/login/bin"}, {{"GH_TOKEN", "profile-gh"}, {"CORVANE_CLOUDFLARE_TOKEN", "profile-cf"}});
    // A failed QCOMPARE returns from the function at once, so the reset is tied to leaving the
    // scope. Otherwise the made-up login values would reach later tests.
    const auto forget = qScopeGuard([] { resetLoginShellPath(); });
    env = runGitEnvironment(LoginEnvironment::knownNow(), std::nullopt, {}, {});
    QCOMPARE(env.value("GH_TOKEN"), QStringLiteral("profile-gh"));
    QVERIFY(!env.contains("CORVANE_CLOUDFLARE_TOKEN"));
    // The login shell's folder is added after the existing PATH, so programs found earlier keep
    // their precedence.
    QVERIFY2(env.value("PATH").endsWith(":/login/bin"), qPrintable(env.value("PATH")));
    env = runGitEnvironment(LoginEnvironment::knownNow(), std::nullopt, Environment{{"CORVANE_GITHUB_TOKEN", "gh-project"}}, {});
    QCOMPARE(env.value("GH_TOKEN"), QStringLiteral("gh-project"));
    qunsetenv("GH_TOKEN");
    qunsetenv("CORVANE_GITLAB_TOKEN");
}

void TestWorkerRules::gitDeliveryFollowsTheProvider_data()
{
    QTest::addColumn<std::optional<SandboxProvider>>("provider");
    QTest::addColumn<bool>("dockerBlock");
    QTest::addColumn<bool>("dockerized");
    // The cloudflare provider alone makes delivery dockerized, even without a docker block.
    QTest::newRow("cloudflare") << std::optional(SandboxProvider::cloudflare) << false << true;
    // A provider that is set explicitly outranks the docker block. With no provider, as in the
    // next two rows, the block decides.
    QTest::newRow("host with a docker block") << std::optional(SandboxProvider::host) << true << false;
    QTest::newRow("unset with a docker block") << std::optional<SandboxProvider>() << true << true;
    QTest::newRow("unset") << std::optional<SandboxProvider>() << false << false;
}

void TestWorkerRules::gitDeliveryFollowsTheProvider()
{
    QFETCH(std::optional<SandboxProvider>, provider);
    QFETCH(bool, dockerBlock);
    QFETCH(bool, dockerized);
    ServiceConfig c = config();
    c.sandbox.provider = provider;
    c.docker.enabled = dockerBlock;
    c.workflowDirectory = QStringLiteral("/repo");
    c.git.push = true;
    // The third argument ends up as the redactor's values, so a token the run knows has to be
    // passed here for it to be among them.
    const GitDelivery delivery = makeRunGitDelivery(c, {{"A", "b"}}, {QStringLiteral("secret-value-1")}, {});
    QCOMPARE(delivery.dockerized, dockerized);
    QCOMPARE(delivery.projectDirectory, QStringLiteral("/repo"));
    QCOMPARE(delivery.dockerImage, c.docker.image);
    QCOMPARE(delivery.settings, c.git);
    QCOMPARE(delivery.redactor.values, QStringList({"secret-value-1"}));
}

// As the class with Q_OBJECT is defined in this .cpp file, the generated .moc file must be
// included after it for the program to link.
PLINDOR_TEST_MAIN(TestWorkerRules)
#include "tst_workerrules.moc"
