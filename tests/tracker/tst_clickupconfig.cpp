#include "support/TestMain.h"
#include "tracker/ClickUpTracker.h"
#include "tracker/TrackerFactory.h"

#include "platform/Clock.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDefinition.h"

#include <QTest>

using namespace corvane;

namespace {

JSONValue::Object provider(const char *text)
{
    const auto value = JSONValue::parse(QByteArrayView(text));
    if (!value || !value->isObject())
        qFatal("bad provider %s", text);
    return value->toObject();
}

// Everything the build decides, on one line.
QString describe(const ClickUpTracker &tracker)
{
    const ClickUpTracker::Scope &scope = tracker.scope();
    QStringList secrets = tracker.secretVariableNames();
    secrets.sort();
    return QStringList{
        QStringLiteral("token=") + tracker.token(),
        QStringLiteral("env=") + tracker.tokenEnvName().value_or(QStringLiteral("-")),
        scope.kind == ClickUpTracker::Scope::Kind::currentSprint
            ? QStringLiteral("sprint:") + scope.folderId
            : QStringLiteral("lists:") + scope.listIds.join(u','),
        QStringLiteral("assignee=") + tracker.assignee().value_or(QStringLiteral("-")),
        QStringLiteral("subtasks=") + (tracker.includeSubtasks() ? QStringLiteral("yes") : QStringLiteral("no")),
        QStringLiteral("api=") + tracker.apiURL(),
        QStringLiteral("secrets=") + secrets.join(u','),
        QStringLiteral("label=") + tracker.scopeLabel(),
    }.join(u'|');
}

const QString kDefaultTail = QStringLiteral("|assignee=-|subtasks=yes|api=https://api.clickup.com/api/v2");

} // namespace

class TestClickUpConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void build_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("variables"); // NAME=value pairs separated by ";"
        QTest::addColumn<QString>("expected");  // describe(), or the error's description

        const QString missing = QStringLiteral("missing_tracker_secret: ClickUp API token missing "
                                               "(tracker.provider.api_token / CLICKUP_API_TOKEN in Settings "
                                               "\u2192 Environment)");
        const QString oneList = QStringLiteral("|lists:L1");
        const QString secretsAndLabel = QStringLiteral("|secrets=CLICKUP_API_TOKEN|label=ClickUp \u00b7 list L1");

        QTest::newRow("variable token") << R"({"api_token": "$MY_TOKEN", "list_id": "L1"})" << "MY_TOKEN=pk_1"
                                        << "token=pk_1|env=MY_TOKEN" + oneList + kDefaultTail
                                               + "|secrets=CLICKUP_API_TOKEN,MY_TOKEN|label=ClickUp \u00b7 list L1";
        QTest::newRow("braced variable") << R"({"api_token": "${MY_TOKEN}", "list_id": "L1"})" << "MY_TOKEN=pk_1"
                                         << "token=pk_1|env=MY_TOKEN" + oneList + kDefaultTail
                                                + "|secrets=CLICKUP_API_TOKEN,MY_TOKEN|label=ClickUp \u00b7 list L1";
        QTest::newRow("unset variable does not fall back to token")
            << R"({"api_token": "$UNSET", "token": "pk_inline", "list_id": "L1"})" << "" << missing;
        QTest::newRow("null api_token does not fall back to token")
            << R"({"api_token": null, "token": "pk_inline", "list_id": "L1"})" << "" << missing;
        QTest::newRow("blank variable") << R"({"api_token": "$MY_TOKEN", "list_id": "L1"})" << "MY_TOKEN= \t"
                                        << missing;
        QTest::newRow("token key") << R"({"token": "$T", "list_id": "L1"})" << "T=pk_t"
                                   << "token=pk_t|env=T" + oneList + kDefaultTail
                                          + "|secrets=CLICKUP_API_TOKEN,T|label=ClickUp \u00b7 list L1";
        QTest::newRow("no token key: CLICKUP_API_TOKEN") << R"({"list_id": "L1"})" << "CLICKUP_API_TOKEN=pk_env"
                                                         << "token=pk_env|env=CLICKUP_API_TOKEN" + oneList
                                                                + kDefaultTail + secretsAndLabel;
        QTest::newRow("no token at all") << R"({"list_id": "L1"})" << "" << missing;
        QTest::newRow("inline token trimmed") << R"({"api_token": "  pk_inline \n", "list_id": "L1"})" << ""
                                              << "token=pk_inline|env=-" + oneList + kDefaultTail + secretsAndLabel;

        const QString token = QStringLiteral("token=pk|env=-");
        QTest::newRow("list_id first, list_ids by text")
            << R"({"api_token": "pk", "list_id": " L0 ", "list_ids": ["L1", 2, true, "  ", [], {}, null, " L1 "]})"
            << "" << token + "|lists:L0,L1,2,true,L1" + kDefaultTail
                   + "|secrets=CLICKUP_API_TOKEN|label=ClickUp \u00b7 5 lists";
        QTest::newRow("list_ids as one text is ignored") << R"({"api_token": "pk", "list_ids": "L1"})" << ""
                                                         << "invalid_tracker_config: tracker.provider needs "
                                                            "sprint_folder_id, list_id or list_ids";
        QTest::newRow("sprint folder wins over lists")
            << R"({"api_token": "pk", "sprint_folder_id": " F9 ", "list_id": "L1"})" << ""
            << token + "|sprint:F9" + kDefaultTail + "|secrets=CLICKUP_API_TOKEN|label=ClickUp \u00b7 current sprint";
        QTest::newRow("numeric sprint folder") << R"({"api_token": "pk", "sprint_folder_id": 12345})" << ""
                                               << token + "|sprint:12345" + kDefaultTail
                                                      + "|secrets=CLICKUP_API_TOKEN|label=ClickUp \u00b7 current sprint";
        QTest::newRow("blank sprint folder") << R"({"api_token": "pk", "sprint_folder_id": "  ", "list_ids": ["A", "B"]})"
                                             << "" << token + "|lists:A,B" + kDefaultTail
                                                          + "|secrets=CLICKUP_API_TOKEN|label=ClickUp \u00b7 2 lists";

        const QString api = QStringLiteral("|lists:L1|assignee=%1|subtasks=%2|api=%3") + secretsAndLabel;
        QTest::newRow("assignee and subtasks") << R"({"api_token": "pk", "list_id": "L1", "assignee": "  Me ", "include_subtasks": "no"})"
                                               << "" << token + api.arg("Me", "no", "https://api.clickup.com/api/v2");
        QTest::newRow("blank assignee, unreadable subtasks")
            << R"({"api_token": "pk", "list_id": "L1", "assignee": " ", "include_subtasks": "maybe"})" << ""
            << token + api.arg("-", "yes", "https://api.clickup.com/api/v2");
        QTest::newRow("subtasks 0") << R"({"api_token": "pk", "list_id": "L1", "include_subtasks": 0})" << ""
                                    << token + api.arg("-", "no", "https://api.clickup.com/api/v2");
        QTest::newRow("api_url loses end slashes")
            << R"({"api_token": "pk", "list_id": "L1", "api_url": "https://cu.example/api/v2//"})" << ""
            << token + api.arg("-", "yes", "https://cu.example/api/v2");
        QTest::newRow("blank api_url") << R"({"api_token": "pk", "list_id": "L1", "api_url": "  "})" << ""
                                       << token + api.arg("-", "yes", "https://api.clickup.com/api/v2");
        QTest::newRow("plain http on loopback")
            << R"({"api_token": "pk", "list_id": "L1", "api_url": "http://127.0.0.1:8080/api/v2/"})" << ""
            << token + api.arg("-", "yes", "http://127.0.0.1:8080/api/v2");
        QTest::newRow("plain http on localhost") << R"({"api_token": "pk", "list_id": "L1", "api_url": "http://localhost:9"})"
                                                 << "" << token + api.arg("-", "yes", "http://localhost:9");
        QTest::newRow("plain http on ::1") << R"({"api_token": "pk", "list_id": "L1", "api_url": "http://[::1]:9"})"
                                           << "" << token + api.arg("-", "yes", "http://[::1]:9");

        const QString refused = QStringLiteral("invalid_tracker_config: tracker.provider.api_url must be an https URL "
                                               "(plain http only for a loopback host): ");
        QTest::newRow("plain http elsewhere") << R"({"api_token": "pk", "list_id": "L1", "api_url": "http://cu.example/api"})"
                                              << "" << refused + "http://cu.example/api";
        QTest::newRow("other scheme") << R"({"api_token": "pk", "list_id": "L1", "api_url": "ftp://cu.example"})"
                                      << "" << refused + "ftp://cu.example";
        QTest::newRow("no scheme") << R"({"api_token": "pk", "list_id": "L1", "api_url": "cu.example/api"})" << ""
                                   << refused + "cu.example/api";
    }

    void build()
    {
        QFETCH(QString, provider);
        QFETCH(QString, variables);
        QFETCH(QString, expected);

        Environment environment;
        for (const QString &pair : variables.split(u';', Qt::SkipEmptyParts))
            environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        const auto tracker = ClickUpTracker::fromProvider(::provider(provider.toUtf8().constData()), environment,
                                                          Clock::system());
        QCOMPARE(tracker.ok() ? describe(*tracker) : tracker.error().description(), expected);
    }

    void theFactoryBuildsItFromWorkflowMd()
    {
        const auto definition = WorkflowDefinition::parse(QStringLiteral("---\n"
                                                                         "tracker:\n"
                                                                         "  kind: clickup\n"
                                                                         "  provider:\n"
                                                                         "    api_token: $TEAM_TOKEN\n"
                                                                         "    list_ids: [A, B]\n"
                                                                         "---\nWork on {{ issue.identifier }}\n"),
                                                          QStringLiteral("/repo/WORKFLOW.md"));
        QVERIFY(definition.ok());
        const ServiceConfig config = ServiceConfig::build(definition->config, definition->path, {});

        const auto tracker = makeTracker(config, Environment{{"TEAM_TOKEN", "pk_team"}});
        QVERIFY(tracker.ok());
        QCOMPARE(tracker.value()->kind(), QStringLiteral("clickup"));
        QCOMPARE(tracker.value()->scopeLabel(), QStringLiteral("ClickUp \u00b7 2 lists"));
        QStringList secrets = tracker.value()->secretVariableNames();
        secrets.sort();
        QCOMPARE(secrets, QStringList({"CLICKUP_API_TOKEN", "TEAM_TOKEN"}));

        const auto withoutToken = makeTracker(config, {});
        QVERIFY(!withoutToken.ok());
        QCOMPARE(withoutToken.error().category, TrackerError::Category::missingTrackerSecret);
    }

    void copiesShareTheCache()
    {
        const auto tracker = ClickUpTracker::fromProvider(provider(R"({"api_token": "pk", "sprint_folder_id": "F"})"),
                                                          {}, Clock::system());
        QVERIFY(tracker.ok());
        const ClickUpTracker copy = *tracker;
        copy.cache().storeSprint({"L7", "Sprint 7"}, QStringLiteral("ClickUp \u00b7 Sprint 7"));
        QCOMPARE(tracker->scopeLabel(), QStringLiteral("ClickUp \u00b7 Sprint 7"));
        QCOMPARE(tracker->kind(), QStringLiteral("clickup"));
        QVERIFY(tracker->canEdit());
    }

    void queryEncoding()
    {
        const ClickUpTracker::Query query{{"statuses[]", "in progress"},
                                          {"statuses[]", "a&b=c"},
                                          {"q", "x/y?z+w#"},
                                          {"u", QString::fromUtf8("\xc3\xa9;@:$!'()*,-._~%")}};
        QCOMPARE(ClickUpTracker::encodeQuery(query),
                 QByteArray("statuses%5B%5D=in%20progress&statuses%5B%5D=a%26b%3Dc&q=x%2Fy%3Fz%2Bw%23"
                            "&u=%C3%A9;@:$!'()*,-._~%25"));
        QCOMPARE(ClickUpTracker::encodeQuery({}), QByteArray());
    }

    void pathSegmentEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // "<none>" when refused

        QTest::newRow("space") << "needs review" << "needs%20review";
        QTest::newRow("slash stays inside the segment") << "a/b" << "a%2Fb";
        QTest::newRow("escape attempt") << "../../list/9" << "..%2F..%2Flist%2F9";
        QTest::newRow("query and fragment") << "x?y#z" << "x%3Fy%23z";
        QTest::newRow("percent and semicolon") << "50%;off" << "50%25%3Boff";
        QTest::newRow("kept characters") << "a!$&'()*+,-.:=@_~Z9" << "a!$&'()*+,-.:=@_~Z9";
        QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xbc") << "%C3%BC";
        QTest::newRow("three dots") << "..." << "...";
        QTest::newRow("dot") << "." << "<none>";
        QTest::newRow("dot dot") << ".." << "<none>";
        QTest::newRow("empty") << "" << "<none>";
    }

    void pathSegmentEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ClickUpTracker::encodePathSegment(text).value_or(QStringLiteral("<none>")), expected);
    }

    void notFound_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("notFound");

        const int status = int(TrackerError::Category::trackerStatus);
        QTest::newRow("404") << status << R"(HTTP 404: {"err":"gone"})" << true;
        QTest::newRow("ITEM_015 on another status") << status << R"(HTTP 401: {"ECODE":"ITEM_015"})" << true;
        QTest::newRow("ITEM_013") << status << R"(HTTP 400: {"ECODE":"ITEM_013"})" << true;
        QTest::newRow("other status") << status << R"(HTTP 500: {"ECODE":"ITEM_999"})" << false;
        QTest::newRow("transport failure") << int(TrackerError::Category::trackerRequest) << "HTTP 404" << false;
        QTest::newRow("rejected token") << int(TrackerError::Category::missingTrackerSecret)
                                        << "ClickUp rejected the API token: HTTP 404: ITEM_015" << false;
    }

    void notFound()
    {
        QFETCH(int, category);
        QFETCH(QString, message);
        QFETCH(bool, notFound);
        QCOMPARE(ClickUpTracker::isNotFound({TrackerError::Category(category), message}), notFound);
    }
};

PLINDOR_TEST_MAIN(TestClickUpConfig)
#include "tst_clickupconfig.moc"
