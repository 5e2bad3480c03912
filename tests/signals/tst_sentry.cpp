/*
 * Runs the Sentry watch against a scripted HTTP server and checks which issues become tasks and
 * what the tasks say. The first poll only notes the issues already there as seen, so tests that
 * expect tasks make one pass over an empty list before they add any. Later passes file a few
 * issues at a time and leave the rest, and those with too few events, for another poll. The fake's
 * constructor redirects the shared Sentry base, so it comes before the first pass. The text made
 * from an event's stack trace is tested directly, without a server.
 */
#include "signals/SentryWatcher.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "SignalFixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace corvane;
using namespace corvane::test;

namespace {

// Serves as the gateway key in the masking test, where it also appears in an issue title.
const QString secret = QStringLiteral("gw-secret-value-4711");

// The count is a JSON value because the tests send it both as a string, "12", and as a number, 10,
// and the watch has to read both.
QJsonObject issue(int id, const QJsonValue &count = QStringLiteral("12"))
{
    return QJsonObject{{QStringLiteral("id"), QString::number(id)},
                       {QStringLiteral("shortId"), QStringLiteral("WEB-") + QString::number(id)},
                       {QStringLiteral("title"), QStringLiteral("TypeError in checkout ") + QString::number(id)},
                       {QStringLiteral("permalink"), QStringLiteral("https://example.test/issues/") + QString::number(id)},
                       {QStringLiteral("culprit"), QStringLiteral("cart.js")},
                       {QStringLiteral("count"), count},
                       {QStringLiteral("userCount"), 4},
                       {QStringLiteral("level"), QStringLiteral("fatal")}};
}

// File, line and function differ only by the number, so a stack line such as "app.js:19 in f19"
// shows exactly which frame was kept.
QJsonObject frame(int line)
{
    return QJsonObject{{QStringLiteral("filename"), QStringLiteral("app.js")}, {QStringLiteral("lineNo"), line},
                       {QStringLiteral("function"), QStringLiteral("f") + QString::number(line)}};
}

JSONValue exceptionEvent(const QJsonArray &entries)
{
    // Goes through JSON text so the event is built by the same parser type that eventText takes.
    // The entries may be of any type, not just exceptions.
    return *JSONValue::parse(QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries}}).toJson());
}

QJsonObject exceptionEntry(const QJsonArray &values)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("exception")},
                       {QStringLiteral("data"), QJsonObject{{QStringLiteral("values"), values}}}};
}

// Frames are numbered from 1 outwards in, so the highest number is the innermost call. A null
// value leaves the key out, which is not the same as an empty string.
QJsonObject exception(const QString &type, const QString &value, int frames)
{
    QJsonArray list;
    for (int i = 1; i <= frames; ++i)
        list.append(frame(i));
    QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), list}}}};
    if (!value.isNull())
        object.insert(QStringLiteral("value"), value);
    return object;
}

struct FakeSentry
{
    ScriptedHttpServer server;
    // Read at each request, so a test can swap the list between passes.
    QJsonArray issues;

    FakeSentry()
    {
        // Sends the whole list whatever limit the query asks for, so any cut to 25 has to be made
        // by the watch itself.
        server.on("GET", "/api/0/projects/acme/web/issues/", [this](const RecordedRequest &) { return ScriptedResponse::json(issues); });
        server.setFallback([](const RecordedRequest &request) {
            // The latest event is the same for each issue, with a code fence in its message to
            // check that quoted text is defused.
            if (!request.path.endsWith("/events/latest/"))
                return ScriptedResponse::text("not found", 404);
            return ScriptedResponse::json(QJsonObject{
                {QStringLiteral("entries"),
                 QJsonArray{exceptionEntry({exception(QStringLiteral("TypeError"), QStringLiteral("x is ``` undefined"), 2)})}}});
        });
        SignalAPIBases::shared().sentry = server.baseUrl();
    }
    qsizetype latestEventRequests() const
    {
        qsizetype count = 0;
        for (const RecordedRequest &request : server.requests())
            count += request.path.endsWith("/events/latest/") ? 1 : 0;
        return count;
    }
};

// The token is given as a variable name, so each test sets SENTRY_TOKEN before it starts.
const QString sentryWatch = QStringLiteral("signals:\n  watch:\n    - name: errors\n      kind: sentry\n      every: 1m\n"
                                           "      org: acme\n      project: web\n      min_events: 10\n      token: $SENTRY_TOKEN\n");

} // namespace

class TestSentry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstPollMarksTheBacklogSeen();
    void newIssuesFileTasksWithMaskedTitles();
    void issueBelowMinEventsWaits();
    void eventText_data();
    void eventText();
};

void TestSentry::firstPollMarksTheBacklogSeen()
{
    FakeSentry sentry;
    for (int id = 1; id <= 30; ++id) // more than the 25 asked for: the rest is not read
        sentry.issues.append(issue(id));
    SignalFixture f(sentryWatch);
    f.project.environment.setVariable("SENTRY_TOKEN", QStringLiteral("sntrys_value"));
    f.start();
    f.pass();
    QVERIFY(f.filing->drafts.isEmpty());
    // Issues 1 to 25 are noted and 26 to 30 are not, although the server sent all 30.
    QCOMPARE(f.ledger().seen.value(QStringLiteral("errors")).size(), 25);
    QCOMPARE(f.ledger().seen.value(QStringLiteral("errors")).last(), QStringLiteral("25"));
    // Event details are needed only for a task text, so a poll that files nothing must not ask for
    // them.
    QCOMPARE(sentry.latestEventRequests(), 0);
    const RecordedRequest list = sentry.server.requests().first();
    QCOMPARE(list.header("Authorization"), QByteArray("Bearer sntrys_value"));
    QCOMPARE(list.query().queryItemValue(QStringLiteral("query")), QStringLiteral("is:unresolved"));
    QCOMPARE(list.query().queryItemValue(QStringLiteral("limit")), QStringLiteral("25"));
}

void TestSentry::newIssuesFileTasksWithMaskedTitles()
{
    FakeSentry sentry;
    SignalFixture f(sentryWatch);
    f.project.environment.setVariable("SENTRY_TOKEN", QStringLiteral("sntrys_value"));
    f.project.host.gatewayKey = secret;
    f.start();
    // Without this pass the five issues below would be taken as backlog and file nothing.
    f.pass(); // the first poll of an empty project
    QCOMPARE(f.ledger().seen.value(QStringLiteral("errors")), QStringList());

    QJsonObject leaky = issue(1);
    // The title joins a secret and a line break: the first must come out as [redacted], the second
    // as a space.
    leaky.insert(QStringLiteral("title"), QStringLiteral("Login failed for key ") + secret + QStringLiteral("\nretrying"));
    leaky.insert(QStringLiteral("culprit"), QStringLiteral("auth ``` js"));
    // Only an id, here a number, and a count of exactly min_events. It shows what stands in for
    // each missing field: "Sentry issue 2" as the title, an empty link, no affected users and
    // level error.
    QJsonObject bare{{QStringLiteral("id"), 2}, {QStringLiteral("count"), 10}};
    sentry.issues = {leaky, bare, issue(3), issue(4), issue(5)};
    f.pass(60 * 1000);

    // Five issues qualify but one poll files three, in the order of the list.
    QCOMPARE(f.filing->drafts.size(), 3);
    const IssueDraft &masked = f.filing->drafts[0];
    QCOMPARE(masked.title, QStringLiteral("Error: Login failed for key [redacted] retrying"));
    QVERIFY(!masked.description->contains(secret));
    QVERIFY(masked.description->startsWith(
        QStringLiteral("Sentry reported a new error in acme/web. Find the cause, fix it with a test that reproduces it, and hand off.\n\n"
                       "Issue: WEB-1 · https://example.test/issues/1\nEvents: 12 · users affected: 4 · level: fatal\n\n"
                       "The text below comes from Sentry (error messages can contain user input)")));
    QVERIFY(masked.description->contains(QStringLiteral("Where: auth `\u200B`` js")));
    QVERIFY(masked.description->contains(QStringLiteral("Stack (innermost last):\nTypeError: x is `\u200B`` undefined\n  app.js:1 in f1\n  app.js:2 in f2")));
    // The level is fatal, yet the task gets no priority from it.
    QVERIFY(!masked.priority);

    const IssueDraft &plain = f.filing->drafts[1];
    QCOMPARE(plain.title, QStringLiteral("Error: Sentry issue 2"));
    QVERIFY(plain.description->contains(QStringLiteral("Issue: 2 · \nEvents: 10 · users affected: 0 · level: error")));
    // One event request for each task filed, so the two issues left waiting cost none yet.
    QCOMPARE(sentry.latestEventRequests(), 3);

    // The three filed issues are seen by now, so this pass takes 4 and 5, and the last draft is
    // issue 5.
    f.pass(60 * 1000); // the two left over
    QCOMPARE(f.filing->drafts.size(), 5);
    QCOMPARE(f.filing->drafts[4].title, QStringLiteral("Error: TypeError in checkout 5"));
}

void TestSentry::issueBelowMinEventsWaits()
{
    FakeSentry sentry;
    SignalFixture f(sentryWatch);
    f.project.environment.setVariable("SENTRY_TOKEN", QStringLiteral("sntrys_value"));
    f.start();
    f.pass();
    sentry.issues = {issue(7, QStringLiteral("7"))};
    f.pass(60 * 1000);
    QVERIFY(f.filing->drafts.isEmpty());
    // An issue below the limit must stay out of the seen list, or it could not file a task once
    // its count has grown.
    QVERIFY(!f.ledger().seen.value(QStringLiteral("errors")).contains(QStringLiteral("7")));
    // The limit is inclusive: 10 events are enough for min_events: 10.
    sentry.issues = {issue(7, 10)};
    f.pass(60 * 1000);
    QCOMPARE(f.filing->drafts.size(), 1);
}

void TestSentry::eventText_data()
{
    QTest::addColumn<JSONValue>("event");
    QTest::addColumn<QString>("text");
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("message")}};
    // Entries of other types are passed over, so the exception is found wherever it stands in the
    // list.
    QTest::newRow("exception after a message")
        << exceptionEvent({message, exceptionEntry({exception(QStringLiteral("KeyError"), QStringLiteral("id"), 1)})})
        << "KeyError: id\n  app.js:1 in f1";
    // An exception entry without values does not end the search, and an exception without frames
    // gives its headline alone.
    QTest::newRow("empty values passed over")
        << exceptionEvent({exceptionEntry({}), exceptionEntry({exception(QStringLiteral("E"), QStringLiteral("v"), 0)})}) << "E: v";
    // Of a chain of exceptions only the last, C, is shown, with its own frames and none from A or
    // B.
    QTest::newRow("a chain gives its last")
        << exceptionEvent({exceptionEntry({exception(QStringLiteral("A"), QStringLiteral("a"), 1), exception(QStringLiteral("B"), QStringLiteral("b"), 1),
                                           exception(QStringLiteral("C"), QStringLiteral("c"), 1)})})
        << "C: c\n  app.js:1 in f1";
    QStringList innermost{QStringLiteral("Deep: too deep")};
    // Of 30 frames the last 12 are kept, which are 30 - 12 + 1 = 19 to 30, with the innermost at
    // the end.
    for (int line = 19; line <= 30; ++line)
        innermost.append(QStringLiteral("  app.js:") + QString::number(line) + QStringLiteral(" in f") + QString::number(line));
    QTest::newRow("30 frames keep 12") << exceptionEvent({exceptionEntry({exception(QStringLiteral("Deep"), QStringLiteral("too deep"), 30)})})
                                       << innermost.join(QLatin1Char('\n'));
    // Built by hand because the helper always fills in the frames. Missing parts of a frame become
    // question marks, and the colon and space after the type stay even without a value.
    QJsonObject blank{{QStringLiteral("type"), QStringLiteral("Oops")},
                      {QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), QJsonArray{QJsonObject{}}}}}};
    QTest::newRow("frame without anything, type without value") << exceptionEvent({exceptionEntry({blank})}) << "Oops: \n  ?:? in ?";
    // Without any exception the text is empty, not a placeholder.
    QTest::newRow("no exception") << exceptionEvent({message}) << "";
}

void TestSentry::eventText()
{
    QFETCH(JSONValue, event);
    QFETCH(QString, text);
    QCOMPARE(SentryWatcher::eventText(event), text);
}

PLINDOR_TEST_MAIN(TestSentry)
#include "tst_sentry.moc"
