#include "tracker/TrackerFactory.h"
#include "workflow/ServiceConfig.h"

#include <QTest>

using namespace corvane;

namespace {

class FakeTracker : public TrackerAdapter
{
public:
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

TrackerConstructors fakes()
{
    TrackerConstructors constructors;
    constructors.local = [](const ServiceConfig &) -> TrackerResult {
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("local")));
    };
    constructors.clickup = [](const ServiceConfig &, const Environment &environment) -> TrackerResult {
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("clickup"), environment));
    };
    constructors.github = [](const ServiceConfig &config, const Environment &) -> TrackerResult {
        if (!config.tracker.provider.count(QStringLiteral("repo")))
            return TrackerError{TrackerError::Category::invalidTrackerConfig,
                                QStringLiteral("tracker.provider.repo must be 'owner/name'")};
        return std::shared_ptr<TrackerAdapter>(std::make_shared<FakeTracker>(QStringLiteral("github")));
    };
    return constructors;
}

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
        QCOMPARE(static_cast<FakeTracker &>(*clickup.value()).environment, environment);

        ServiceConfig github = configOfKind(QStringLiteral("github"));
        github.tracker.provider[QStringLiteral("repo")] = JSONValue("owner/name");
        const auto built = makeTracker(github, environment, fakes());
        QVERIFY(built.ok());
        QCOMPARE(built.value()->kind(), QStringLiteral("github"));
    }

    void constructorErrorsPassUnchanged()
    {
        const auto result = makeTracker(configOfKind(QStringLiteral("github")), {}, fakes());
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), (TrackerError{TrackerError::Category::invalidTrackerConfig,
                                               QStringLiteral("tracker.provider.repo must be 'owner/name'")}));
    }

    void unknownKindsAreUnsupported_data()
    {
        QTest::addColumn<std::optional<QString>>("kind");
        QTest::addColumn<QString>("description");

        QTest::newRow("none") << std::optional<QString>() << "unsupported_tracker_kind: unsupported tracker kind ''";
        QTest::newRow("blank") << std::optional<QString>("") << "unsupported_tracker_kind: unsupported tracker kind ''";
        QTest::newRow("jira") << std::optional<QString>("jira") << "unsupported_tracker_kind: unsupported tracker kind 'jira'";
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

QTEST_GUILESS_MAIN(TestTrackerFactory)
#include "tst_trackerfactory.moc"
