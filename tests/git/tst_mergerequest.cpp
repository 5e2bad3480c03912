/*
 * Checks how a delivery writes the description of a GitLab merge request, through the glab command
 * or with a PUT to the REST API. MergeRequestSetup joins a fixture, a fake glab and a delivery
 * whose environment and limits a test changes before it calls update(). That call hands no result
 * to the tests, so they judge it by the log lines, the recorded glab runs and the requests a
 * scripted server received. A token that isn't blank selects REST; without one, glab is used if it
 * can be found.
 */
#include "DeliveryFixture.h"

#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"

#include <QJsonObject>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

using Variables = QMap<QString, QString>;

const QString remote = "https://127.0.0.1/group/sub/app.git";
const QString mergeRequestLink = "https://127.0.0.1/group/sub/app/-/merge_requests/42";
// The project path has to be a single segment of the API address, so its slashes are written as
// %2F.
const QByteArray apiPath = "/api/v4/projects/group%2Fsub%2Fapp/merge_requests/42";
// The line feeds and quotes show that the text survives both an argument list and JSON escaping.
const QString description = "## Summary\n\nDone \"well\"";

struct MergeRequestSetup
{
    // Declared before the delivery, so it is destroyed after it.
    DeliveryFixture f;
    GitDelivery d;

    explicit MergeRequestSetup(const Variables &glab = {})
    {
        // The variables steer the fake: the rows below set its exit status, its error text and how
        // long it sleeps.
        f.fake().addShared("glab", {}, glab);
        d = f.delivery();
    }

    void update(const QString &mergeRequest = mergeRequestLink, const QString &remoteURL = remote)
    {
        runTask(d.updateMergeRequestDescription(mergeRequest, description, f.root(), remoteURL));
    }
    QList<FakeInvocation> glabCalls() const { return f.fakes->invocations("glab"); }
};

} // namespace

class TestMergeRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unusableLinks_data()
    {
        QTest::addColumn<QString>("mergeRequest");
        // The number has to end the link: a page below merge request 42 is turned down, not cut
        // back to the merge request.
        QTest::newRow("page tab after the number") << "https://h.example/group/app/-/merge_requests/42/diffs";
        QTest::newRow("space in the project") << "https://h.example/group/my%20app/-/merge_requests/1";
        QTest::newRow("no project") << "https://h.example/-/merge_requests/1";
        QTest::newRow("no marker") << "https://h.example/group/app/merge_requests/1";
        QTest::newRow("no host") << "https:///group/app/-/merge_requests/1";
    }
    void unusableLinks()
    {
        QFETCH(QString, mergeRequest);
        MergeRequestSetup s;
        s.update(mergeRequest);
        QVERIFY(s.glabCalls().isEmpty());
        // An unusable link is passed over without a word, unlike a link on the wrong host, which
        // is logged as skipped.
        QVERIFY(s.f.logs->isEmpty());
    }

    void withGlab_data()
    {
        QTest::addColumn<Variables>("glab");
        QTest::addColumn<QString>("log");
        QTest::addColumn<qint64>("timeout");
        QTest::newRow("completed") << Variables()
                                   << "info action=gitlab_mr_description outcome=completed via=glab" << qint64(60000);
        // The line feed in glab's error becomes a return sign, so the log entry stays on one line.
        QTest::newRow("failed") << Variables{{"update_status", "1"}, {"update_error", "401\nunauthorized"}}
                                << "warning action=gitlab_mr_description outcome=failed via=glab reason=401 \u23CE unauthorized" << qint64(60000);
        // The fake sleeps far beyond the limit of 500, and the reason then names the timeout
        // instead of any output.
        QTest::newRow("timed out") << Variables{{"update_sleep", "30"}}
                                   << "warning action=gitlab_mr_description outcome=failed via=glab reason=timed out" << qint64(500);
    }
    void withGlab()
    {
        QFETCH(Variables, glab);
        QFETCH(QString, log);
        QFETCH(qint64, timeout);
        MergeRequestSetup s(glab);
        s.d.timeouts.query = timeout;
        s.d.environment.insert("GITLAB_TOKEN", " \n\t"); // blank: not a token
        s.update();
        QCOMPARE(*s.f.logs, QStringList{log});
        if (timeout < 60000)
            return; // a fake stopped early may not have recorded its run
        QCOMPARE(s.glabCalls().size(), 1);
        const FakeInvocation call = s.glabCalls().first();
        // The number and the repository, host included, are taken from the link. The description
        // travels as one argument with its line feeds and quotes as they are.
        QCOMPARE(call.args, QStringList({"mr", "update", "42", "--repo", "127.0.0.1/group/sub/app", "--description", description}));
        QCOMPARE(call.cwd, s.f.root());
        // Nobody is there to answer a prompt, so a glab that asked something would hang until the
        // time limit.
        QCOMPARE(call.env.value("GLAB_NO_PROMPT"), "1");
        QCOMPARE(call.env.value("NO_COLOR"), "1");
        QCOMPARE(call.env.value("GLAB_CHECK_UPDATE"), "false");
    }

    void withoutTokenOrGlab()
    {
        MergeRequestSetup s;
        // The fixture's root holds no glab, and no token is set, so neither way is open and the
        // update is dropped without a log line.
        s.d.environment.insert("PATH", s.f.root());
        s.update();
        QVERIFY(s.f.logs->isEmpty());
    }

    void overRest_data()
    {
        QTest::addColumn<ScriptedResponse>("response");
        QTest::addColumn<QString>("log");
        // Only 200 counts as done. 201 and 204 are success codes in HTTP too, yet they are logged
        // as failed.
        QTest::newRow("200") << ScriptedResponse::json(QJsonObject{{"iid", 42}})
                             << "info action=gitlab_mr_description outcome=completed status=200";
        QTest::newRow("201") << ScriptedResponse::json(QJsonObject(), 201)
                             << "warning action=gitlab_mr_description outcome=failed status=201";
        QTest::newRow("204") << ScriptedResponse::text("", 204) << "warning action=gitlab_mr_description outcome=failed status=204";
        // The redirect is reported and not followed; following it would carry the request on to
        // another host.
        QTest::newRow("redirect") << ScriptedResponse::text("", 302).withHeader("Location", "http://127.0.0.2/x")
                                  << "warning action=gitlab_mr_description outcome=failed status=302";
        QTest::newRow("500") << ScriptedResponse::text("boom", 500) << "warning action=gitlab_mr_description outcome=failed status=500";
        // With no answer inside the limit there is no HTTP status, and the log shows 0.
        QTest::newRow("no answer") << ScriptedResponse::stall() << "warning action=gitlab_mr_description outcome=failed status=0";
    }
    void overRest()
    {
        QFETCH(ScriptedResponse, response);
        QFETCH(QString, log);
        ScriptedHttpServer server;
        server.on("PUT", apiPath, response);
        MergeRequestSetup s;
        s.d.environment.insert("GITLAB_TOKEN", "glpat-token-value");
        s.d.gitLabApi = {"http", server.port()};
        s.d.timeouts.restRequest = 500;
        s.update();

        // One request in every row: a failure is not tried again.
        QCOMPARE(server.requestCount(), 1);
        const RecordedRequest request = server.lastRequest();
        QCOMPARE(request.method, "PUT");
        QCOMPARE(request.path, apiPath);
        QCOMPARE(request.header("PRIVATE-TOKEN"), "glpat-token-value");
        QCOMPARE(request.header("Content-Type"), "application/json");
        QCOMPARE(request.body, "{\"description\":\"## Summary\\n\\nDone \\\"well\\\"\"}");
        QCOMPARE(*s.f.logs, QStringList{log});
        // Having a token rules glab out altogether, even when the REST call fails.
        QVERIFY(s.glabCalls().isEmpty());
    }

    void tokenOnlyForTheRemotesHost()
    {
        ScriptedHttpServer server;
        MergeRequestSetup s;
        s.d.environment.insert("GITLAB_TOKEN", "glpat-token-value");
        s.d.gitLabApi = {"http", server.port()};
        s.update(mergeRequestLink, "https://gitlab.example.com/group/sub/app.git");
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(s.glabCalls().isEmpty());
        QCOMPARE(*s.f.logs, QStringList{"warning action=gitlab_mr_description outcome=skipped reason=the merge request "
                                        "link is on 127.0.0.1, not on the remote's host gitlab.example.com"});
    }
};

PLINDOR_TEST_MAIN(TestMergeRequest)
#include "tst_mergerequest.moc"
