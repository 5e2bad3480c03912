/*
 * Checks how makeTracker chooses an adapter by the configured kind and when it returns an error
 * instead. Three tests hand it fake constructors, so the choice shows in the adapter's kind, or in
 * the error, without a real service. The token test calls it without that argument and checks the
 * decision about which host may receive a token, which depends on where the token came from and on
 * the configured API address. Refusals are compared by their full text, since that is what tells
 * the user what to change.
 */
#include "support/TestMain.h"
#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;

namespace {

// Reports the kind it was built with and keeps the environment it received, so a test can tell
// which constructor ran and what the factory passed to it.
class FakeTracker : public TrackerAdapter
{
public:
    // In the initializer the name outside the parentheses is the member and the one inside is the
    // parameter, so the shared name still moves the argument into the field.
    explicit FakeTracker(QString kind, Environment environment = {})
        : m_kind(std::move(kind)), environment(std::move(environment)) {}

    QString kind() const override { return m_kind; }
    QString scopeLabel() const override { return m_kind; }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override { co_return QList<Issue>(); }
    Outcome<QList<Issue>> fetchIssues(QStringList) override { co_return QList<Issue>(); }
    QList<AgentToolSpec> agentToolSpecs() const override { return {}; }
    QCoro::Task<ToolResult> callTool(QString, JSONValue, Issue) override { co_return ToolResult::failure({}); }
    bool canEdit() const override { return true; }
    Outcome<Issue> createIssue(IssueDraft) override { co_return Issue(); }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>(); }
    Outcome<void> addComment(QString, Issue) override { co_return Result<void, TrackerError>(); }

    QString m_kind;
    Environment environment;
};

// Builds the set of constructors the factory chooses from. The pointers are turned into
// shared_ptr<TrackerAdapter> explicitly because a return statement applies at most one
// user-defined conversion, and the step into TrackerResult needs it.
TrackerConstructors fakes()
{
    TrackerConstructors constructors;
    constructors.local = [](const ServiceConfig &) -> TrackerResult {
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("local")));
    };
    // The one fake that stores its environment, which lets a test compare it with what was given
    // to makeTracker.
    constructors.clickup = [](const ServiceConfig &, const Environment &environment) -> TrackerResult {
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("clickup"), environment));
    };
    constructors.github = [](const ServiceConfig &config, const Environment &) -> TrackerResult {
        // Looks just for the key, not at its value, and gives the tests a constructor that fails
        // on a plain config.
        if (!config.tracker.provider.count(QStringLiteral("repo")))
            return TrackerError{TrackerError::Category::invalidTrackerConfig,
                                QStringLiteral("tracker.provider.repo must be 'owner/name'")};
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("github")));
    };
    return constructors;
}

// An empty optional stands for a config that names no kind at all, which differs from a kind that
// is an empty string.
ServiceConfig configOfKind(const std::optional<QString> &kind)
{
    ServiceConfig config;
    config.tracker.kind = kind;
    return config;
}

} // namespace

class TestTrackerFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void kindsTheFactoryKnows()
    {
        // List equality includes the order, so reordering the supported kinds breaks this test as
        // well.
        QCOMPARE(supportedTrackerKinds(), (QStringList{"local", "clickup", "github"}));
    }

    void eachKindGetsItsOwnConstructor()
    {
        const Environment environment{{"CLICKUP_API_TOKEN", "pk_1"}};
        const auto local = makeTracker(configOfKind(QStringLiteral("local")), environment, fakes());
        QVERIFY(local.ok());
        QCOMPARE(local.value()->kind(), QStringLiteral("local"));

        const auto clickup = makeTracker(configOfKind(QStringLiteral("clickup")), environment, fakes());
        QVERIFY(clickup.ok());
        QCOMPARE(clickup.value()->kind(), QStringLiteral("clickup"));
        // The cast checks nothing at run time; it holds because fakes() supplied the constructor
        // that made this object.
        QCOMPARE(static_cast<FakeTracker &>(*clickup.value()).environment, environment);

        ServiceConfig github = configOfKind(QStringLiteral("github"));
        // Without a repo entry the github fake returns its error, which
        // constructorErrorsPassUnchanged uses.
        github.tracker.provider[QStringLiteral("repo")] = JSONValue("owner/name");
        const auto built = makeTracker(github, environment, fakes());
        QVERIFY(built.ok());
        QCOMPARE(built.value()->kind(), QStringLiteral("github"));
    }

    void constructorErrorsPassUnchanged()
    {
        // The config has no repo, so the github fake fails. The factory must hand back the same
        // category and message, with no text of its own added.
        const auto result = makeTracker(configOfKind(QStringLiteral("github")), {}, fakes());
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), (TrackerError{TrackerError::Category::invalidTrackerConfig,
                                               QStringLiteral("tracker.provider.repo must be 'owner/name'")}));
    }

    // A token the user keeps in the app's settings (or in the environment the app was started
    // with) goes to the tracker's own service only; WORKFLOW.md may point another host at a
    // token of the project's own: written inline, or in one of the project's variables.
    void tokensGoOnlyWhereTheirOwnerAllows_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source"); // app, project, inline, or shadowed: the project sets a value the app's overrides
        QTest::addColumn<QString>("apiURL"); // empty: the default
        QTest::addColumn<QString>("refusedFor"); // empty: built

        QTest::newRow("clickup, app token, public API") << "clickup" << "app" << "" << "";
        // An upper-case host and a spelled-out port 443 still name the default https address, so
        // the comparison has to work on normalized parts and not on the raw string.
        QTest::newRow("clickup, app token, public API named") << "clickup" << "app" << "https://API.clickup.com:443/api/v2" << "";
        QTest::newRow("clickup, app token, other host") << "clickup" << "app" << "https://cu.example/api/v2" << "cu.example";
        // The host is right but port 8443 isn't, and that is enough to refuse. The message names
        // the host without its port.
        QTest::newRow("clickup, app token, other port") << "clickup" << "app" << "https://api.clickup.com:8443/api/v2"
                                                        << "api.clickup.com";
        // A loopback address gets no exception for an app token, yet the project token two rows
        // below may go there.
        QTest::newRow("clickup, app token, loopback") << "clickup" << "app" << "http://127.0.0.1:9" << "127.0.0.1";
        QTest::newRow("clickup, project token, other host") << "clickup" << "project" << "https://cu.example/api/v2" << "";
        QTest::newRow("clickup, project token, loopback") << "clickup" << "project" << "http://127.0.0.1:9" << "";
        QTest::newRow("clickup, inline token, other host") << "clickup" << "inline" << "https://cu.example/api/v2" << "";
        // The project does set the variable, but the value in effect is the app's, so the app's
        // rule decides.
        QTest::newRow("clickup, shadowed project token") << "clickup" << "shadowed" << "https://cu.example/api/v2"
                                                         << "cu.example";
        QTest::newRow("github, app token, public API") << "github" << "app" << "" << "";
        QTest::newRow("github, app token, enterprise") << "github" << "app" << "https://git.example.com/api/v3"
                                                       << "git.example.com";
        QTest::newRow("github, app token, loopback") << "github" << "app" << "http://localhost:8080" << "localhost";
        QTest::newRow("github, project token, enterprise") << "github" << "project" << "https://git.example.com/api/v3" << "";
        QTest::newRow("github, inline token, enterprise") << "github" << "inline" << "https://git.example.com/api/v3" << "";
    }
    void tokensGoOnlyWhereTheirOwnerAllows()
    {
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(QString, apiURL);
        QFETCH(QString, refusedFor);
        const bool clickup = kind == QLatin1String("clickup");
        const QString variable = clickup ? QStringLiteral("CLICKUP_API_TOKEN") : QStringLiteral("GITHUB_TOKEN");

        ServiceConfig config = configOfKind(kind);
        JSONValue::Object &provider = config.tracker.provider;
        // The one other setting given for each kind, so that a refusal can be put down to the
        // token and not to a missing list or repository.
        provider.emplace(clickup ? "list_id" : "repo", clickup ? "L1" : "owner/name");
        if (!apiURL.isEmpty())
            provider.emplace("api_url", apiURL);
        TrackerEnvironment environment;
        // An inline token leaves both variable maps empty. Otherwise "app" puts tok-app in
        // variables alone, and "project" puts tok-project in variables and in projectVariables.
        if (source == QLatin1String("inline"))
            provider.emplace(clickup ? "api_token" : "token", "tok-inline");
        else
            environment.variables.insert(variable, source == QLatin1String("app") ? "tok-app" : "tok-project");
        if (source == QLatin1String("project") || source == QLatin1String("shadowed"))
            environment.projectVariables.insert(variable, "tok-project");
        // Replaces the tok-project inserted above. The two maps now disagree: variables holds
        // tok-app and projectVariables holds tok-project, which is how an overridden project value
        // looks.
        if (source == QLatin1String("shadowed"))
            environment.variables.insert(variable, "tok-app");

        const auto built = makeTracker(config, environment);
        if (refusedFor.isEmpty()) {
            // The message argument may be evaluated even when the check passes, so error() is read
            // only if there is one.
            QVERIFY2(built.ok(), qPrintable(built.ok() ? QString() : built.error().description()));
            QCOMPARE(built.value()->kind(), kind);
            return;
        }
        QVERIFY(!built.ok());
        const QString home = clickup ? QStringLiteral("api.clickup.com") : QStringLiteral("api.github.com");
        // The name of the variable appears twice and %1 fills both places. For the github
        // enterprise row the text names GITHUB_TOKEN, then api.github.com, then git.example.com.
        QCOMPARE(built.error().description(),
                 QStringLiteral("missing_tracker_secret: the token in %1 comes from the app's settings, not from the "
                                "project's variables, and is only sent to %2; set %1 in the project's variables to use %3")
                     .arg(variable, home, refusedFor));
    }

    void unknownKindsAreUnsupported_data()
    {
        QTest::addColumn<std::optional<QString>>("kind");
        QTest::addColumn<QString>("description");

        // The optional is spelled out because Qt Test stores a value under its own type, which
        // must match the column's type; plain literals do for the QString column, as Qt Test
        // converts them.
        QTest::newRow("none") << std::optional<QString>() << "unsupported_tracker_kind: unsupported tracker kind ''";
        QTest::newRow("blank") << std::optional<QString>("") << "unsupported_tracker_kind: unsupported tracker kind ''";
        QTest::newRow("jira") << std::optional<QString>("jira") << "unsupported_tracker_kind: unsupported tracker kind 'jira'";
        // Kinds are matched as written, so "Local" is unknown although "local" is supported, and
        // the message repeats the original spelling.
        QTest::newRow("not lowercased") << std::optional<QString>("Local") << "unsupported_tracker_kind: unsupported tracker kind 'Local'";
    }
    void unknownKindsAreUnsupported()
    {
        QFETCH(std::optional<QString>, kind);
        QFETCH(QString, description);
        const auto result = makeTracker(configOfKind(kind), {}, fakes());
        QVERIFY(!result.ok());
        QCOMPARE(result.error().category, TrackerError::Category::unsupportedTrackerKind);
        QCOMPARE(result.error().description(), description);
    }
};

PLINDOR_TEST_MAIN(TestTrackerFactory)
#include "tst_trackerfactory.moc"
