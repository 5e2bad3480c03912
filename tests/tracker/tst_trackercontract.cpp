/*
 * Checks what a tracker adapter inherits when it overrides no more than it must, and how tracker
 * errors turn into text and back. A bare adapter shows the inherited defaults, while a subclass
 * that accepts moves shows that a transition arrives at moveIssue with the same issue and state.
 * Adapter calls are coroutines, so the tests finish them through await before comparing anything.
 * The remaining tests need no adapter and work on static functions of TrackerError and ToolResult.
 */
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "tracker/TrackerAdapter.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The least an adapter must supply; everything else takes the contract's defaults.
class MinimalTracker : public TrackerAdapter
{
public:
    QString kind() const override { return QStringLiteral("fake"); }
    QString scopeLabel() const override { return QStringLiteral("board.json"); }
    Outcome<QList<Issue>> fetchIssuesInStates(QStringList) override { co_return QList<Issue>(); }
    Outcome<QList<Issue>> fetchIssues(QStringList) override { co_return QList<Issue>(); }
    QList<AgentToolSpec> agentToolSpecs() const override { return {}; }
    QCoro::Task<ToolResult> callTool(QString name, JSONValue, Issue) override
    {
        co_return ToolResult::failure(QStringLiteral("unsupported tool '%1'").arg(name));
    }
    bool canEdit() const override { return false; }
    Outcome<Issue> createIssue(IssueDraft) override { co_return Issue(); }
    Outcome<QList<BoardComment>> fetchComments(Issue) override { co_return QList<BoardComment>(); }
    Outcome<void> addComment(QString, Issue) override { co_return Result<void, TrackerError>(); }
};

// An editable adapter whose move records its arguments and fails for one state.
class MovingTracker : public MinimalTracker
{
public:
    // Pairs of issue id and requested state, in the order the moves came in.
    QList<QPair<QString, QString>> moves;

    bool canEdit() const override { return true; }
    Outcome<void> moveIssue(Issue issue, QString state) override
    {
        // Recorded before the state is checked, so a refused move is listed too;
        // transitionIsExactlyAMove counts on that for issue 8.
        moves.append({issue.id, state});
        if (state == QLatin1String("Nowhere"))
            co_return TrackerError{TrackerError::Category::invalidTrackerConfig,
                                   QStringLiteral("'Nowhere' is not a status of this list. Allowed: to do, done")};
        co_return Result<void, TrackerError>();
    }
};

// Finishes a coroutine from ordinary test code and returns its value. runTask must not return
// before the lambda is done: the optional is dereferenced right after it, and the lambda with its
// reference captures ends with that statement. The optional also spares T a default constructor.
template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    runTask([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

// Fills in just the two id fields: issue("7") has id "7" and identifier "CRV-7".
Issue issue(const QString &id)
{
    Issue value;
    value.id = id;
    value.identifier = QStringLiteral("CRV-") + id;
    return value;
}

} // namespace

class TestTrackerContract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsOfTheContract()
    {
        MinimalTracker tracker;
        QCOMPARE(tracker.secretVariableNames(), QStringList());
        QCOMPARE(await(tracker.discoverStates()), std::nullopt); // absent, not an empty list

        const auto move = await(tracker.moveIssue(issue("1"), QStringLiteral("Done")));
        QVERIFY(!move.ok());
        // The description is the category's code, a colon and a space, then the message, so this
        // one comparison pins both parts.
        QCOMPARE(move.error().description(), QStringLiteral("invalid_tracker_config: this tracker is read-only in Plindor"));
        // A transition is a move, so a read-only tracker refuses it the same way.
        const auto transition = await(tracker.transitionIssue(issue("1"), QStringLiteral("Done")));
        QVERIFY(!transition.ok());
        // Compares the whole error, so a transition with the same category but its own wording
        // would fail here.
        QCOMPARE(transition.error(), move.error());
    }

    void transitionIsExactlyAMove()
    {
        MovingTracker tracker;
        // MovingTracker refuses nothing but "Nowhere", so this state passes although the refusal
        // text doesn't list it.
        QVERIFY(await(tracker.transitionIssue(issue("7"), QStringLiteral("Human Review"))).ok());
        const auto refused = await(tracker.transitionIssue(issue("8"), QStringLiteral("Nowhere")));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().category, TrackerError::Category::invalidTrackerConfig);
        QVERIFY(refused.error().message.startsWith(QStringLiteral("'Nowhere' is not a status of this list. Allowed: ")));
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // commas inside the braces.
        QCOMPARE(tracker.moves, (QList<QPair<QString, QString>>{{"7", "Human Review"}, {"8", "Nowhere"}}));
    }

    void errorCodesRoundTrip_data()
    {
        QTest::addColumn<TrackerError::Category>("category");
        QTest::addColumn<QString>("code");

        QTest::newRow("unsupported kind") << TrackerError::Category::unsupportedTrackerKind << "unsupported_tracker_kind";
        QTest::newRow("invalid config") << TrackerError::Category::invalidTrackerConfig << "invalid_tracker_config";
        QTest::newRow("missing secret") << TrackerError::Category::missingTrackerSecret << "missing_tracker_secret";
        QTest::newRow("request") << TrackerError::Category::trackerRequest << "tracker_request";
        QTest::newRow("status") << TrackerError::Category::trackerStatus << "tracker_status";
        QTest::newRow("response") << TrackerError::Category::trackerResponse << "tracker_response";
        QTest::newRow("pagination") << TrackerError::Category::trackerPagination << "tracker_pagination";
        QTest::newRow("rate limited") << TrackerError::Category::trackerRateLimited << "tracker_rate_limited";
    }
    void errorCodesRoundTrip()
    {
        QFETCH(TrackerError::Category, category);
        QFETCH(QString, code);
        QCOMPARE(TrackerError::code(category), code);
        // The expected side is wrapped in an optional because the lookup returns one, empty for a
        // code it doesn't know.
        QCOMPARE(TrackerError::categoryFromCode(code), std::optional(category));
        QCOMPARE((TrackerError{category, QStringLiteral("x y")}).description(), code + QStringLiteral(": x y"));
    }

    // The lookup is an exact match: a trailing space, other letter case, the enumerator's own
    // spelling or a mere prefix of a code gives no category.
    void unknownCodesGiveNoCategory()
    {
        for (const char *code : {"", "tracker_status ", "TRACKER_STATUS", "trackerStatus", "tracker"})
            QCOMPARE(TrackerError::categoryFromCode(QString::fromLatin1(code)), std::nullopt);
    }

    void toolFailureCarriesOnlyTheMessage()
    {
        // Quotes, a backslash and a non-ASCII character would show up changed if the message were
        // escaped or re-encoded on its way into the JSON value.
        const QString message = QStringLiteral("state \"Done\" isn't allowed: \\ ⏎");
        const ToolResult result = ToolResult::failure(message);
        QVERIFY(!result.success);
        QCOMPARE(result.output, JSONValue({{"error", message}}));
        QCOMPARE(result.output.toObject().size(), size_t(1));
    }
};

// The .moc include has to follow the class: moc puts the meta-object code of a Q_OBJECT class
// defined in a source file there, and that code needs the full class definition.
PLINDOR_TEST_MAIN(TestTrackerContract)
#include "tst_trackercontract.moc"
