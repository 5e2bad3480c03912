/*
 * Tests the logic behind the link editor without any window: prefill() turns a draft into editable
 * fields, problems() lists what is wrong with them, and build() turns them back into the JSON
 * object to store. The tests change fields between those calls as a user would. build() does not
 * depend on problems() being empty, so the two are checked separately. Much of the care goes into
 * what survives a change of source: keys of the old source go, unknown keys stay.
 */
#include "support/TestMain.h"
#include "ui/sandboxes/LinkEditorLogic.h"

#include <QTest>

using namespace corvane;
using namespace corvane::LinkEditor;

namespace {

JSONValue object(const JSONValue::Object &members)
{
    return JSONValue(members);
}

// Returns a reference into value, so value has to outlive its use. Callers that pass the result of
// build() directly either copy the object or finish with it in the same statement.
const JSONValue::Object &membersOf(const JSONValue &value)
{
    return value.toObject();
}

} // namespace

class LinkEditorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newEntriesNeedAName();
    void servicePortsAndVariables_data();
    void servicePortsAndVariables();
    void switchingSourceKeepsOnlyItsKeys();
    void sourceWithoutProject();
    void serviceWithProjectOpensNextToTheAgent();
};

void LinkEditorTest::newEntriesNeedAName()
{
    // A fresh draft is not blank: prefill() already picks a source, "registry" for a package and
    // "url" for a service. That is why a missing name is the one problem reported.
    const LinkDraft package = LinkDraft::added(LinkDraft::Kind::package);
    Fields fields = prefill(package);
    QCOMPARE(fields.from, "registry");
    QCOMPARE(problems(fields, package, {}), QStringList{"name is required"});
    QCOMPARE(title(package), "Add package");
    QCOMPARE(prefill(LinkDraft::added(LinkDraft::Kind::service)).from, "url");
    QCOMPARE(title(LinkDraft::editing(LinkDraft::Kind::service, 0, object({}))), "Edit service");
}

// The saved column is what build() writes even when the port is refused: 65536 is reported as a
// problem and still comes out as a number. "80a" yields no number at all. Blanks around a port or
// a variable are dropped before the checks, so " TAKEN " collides with TAKEN.
void LinkEditorTest::servicePortsAndVariables_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("portProblem");
    QTest::addColumn<bool>("envProblem");
    QTest::addColumn<std::optional<qint64>>("saved");
    QTest::newRow("zero") << "project" << "0" << "A_URL" << true << false << std::optional<qint64>(0);
    QTest::newRow("too big") << "project" << "65536" << "A_URL" << true << false << std::optional<qint64>(65536);
    QTest::newRow("letter") << "project" << "80a" << "A_URL" << true << false << std::optional<qint64>();
    QTest::newRow("spaces") << "project" << " 8080 " << "A_URL" << false << false << std::optional<qint64>(8080);
    QTest::newRow("hosted ignores the port") << "url" << "abc" << "A_URL" << false << false << std::optional<qint64>();
    QTest::newRow("taken variable") << "project" << "3000" << " TAKEN " << false << true << std::optional<qint64>(3000);
}

void LinkEditorTest::servicePortsAndVariables()
{
    QFETCH(QString, from);
    QFETCH(QString, port);
    QFETCH(QString, env);
    const LinkDraft draft = LinkDraft::added(LinkDraft::Kind::service);
    Fields fields = prefill(draft);
    fields.name = "api";
    fields.from = from;
    fields.port = port;
    fields.env = env;
    // Both the URL and the project are filled in, so either source has what it needs and the rows
    // differ just in port and variable.
    fields.url = "https://staging.example.invalid/";
    fields.project = "backend";
    // The test looks for particular messages and does not compare the whole list, so other
    // problems would not disturb it.
    const QStringList found = problems(fields, draft, {"TAKEN"});
    QTEST(found.contains("port must be 1–65535"), "portProblem");
    QTEST(found.contains("TAKEN is already used by another service"), "envProblem");
    const JSONValue built = build(fields, draft);
    QFETCH(std::optional<qint64>, saved);
    const auto it = membersOf(built).find("port");
    // A missing port and one that is not an integer both end up as an empty optional here, so the
    // rows without a number do not tell the two apart.
    QCOMPARE(it == membersOf(built).end() ? std::nullopt : it->second.intValue(), saved);
}

void LinkEditorTest::switchingSourceKeepsOnlyItsKeys()
{
    // Holds a key the editor has no field for, x-note, to show that saving an entry does not lose
    // what it does not understand.
    const JSONValue stored = object({{"name", JSONValue(QString("ui-kit"))},
                                     {"from", JSONValue(QString("registry"))},
                                     {"registry", JSONValue(QString("https://npm.example.invalid/"))},
                                     {"token_env", JSONValue(QString("NPM_TOKEN"))},
                                     {"x-note", JSONValue(QString("kept"))}});
    const LinkDraft draft = LinkDraft::editing(LinkDraft::Kind::package, 0, stored);
    Fields fields = prefill(draft);
    QCOMPARE(fields.tokenEnv, "NPM_TOKEN");
    fields.from = "git";
    // The blanks around the URL must be gone in the built object, though the field itself keeps
    // them.
    fields.url = " https://git.example.invalid/team/lib.git ";
    fields.username = "oauth2";
    const JSONValue::Object git = membersOf(build(fields, draft));
    QVERIFY(!git.count("registry"));
    QCOMPARE(git.at("token_env").toString(), "NPM_TOKEN");
    QCOMPARE(git.at("url").toString(), "https://git.example.invalid/team/lib.git");
    QVERIFY(!git.count("username")); // the default user name is left out
    QCOMPARE(git.at("x-note").toString(), "kept");
    // A user name other than the default has to be written out, or it would be lost on saving.
    fields.username = "deploy";
    QCOMPARE(membersOf(build(fields, draft)).at("username").toString(), "deploy");

    // The fields still hold the URL, the user name and the token variable from before. build()
    // must go by the chosen source and leave them out, not write whatever is filled in.
    fields.from = "source";
    fields.project = "core";
    const JSONValue::Object source = membersOf(build(fields, draft));
    for (const char *gone : {"registry", "url", "username", "token_env", "ref"})
        QVERIFY2(!source.count(gone), gone);
    QCOMPARE(source.at("project").toString(), "core");
}

void LinkEditorTest::sourceWithoutProject()
{
    const LinkDraft draft = LinkDraft::added(LinkDraft::Kind::package);
    Fields fields = prefill(draft);
    fields.name = "core";
    fields.from = "source";
    const QStringList found = problems(fields, draft, {});
    QVERIFY2(found.contains("choose a project"), qPrintable(found.join('|')));
    // The editor's own wording stands in for the "project is required" message, so the user does
    // not read the same complaint twice.
    for (const QString &problem : found)
        QVERIFY(!problem.contains("project is required"));
    // Spaces count as chosen here; the parser then says what is wrong.
    fields.project = "  ";
    QVERIFY(!problems(fields, draft, {}).contains("choose a project"));
}

void LinkEditorTest::serviceWithProjectOpensNextToTheAgent()
{
    // The entry has both a URL and a project, and the project decides which source the editor
    // opens with. The port is stored as the text "3000" and comes back from build() as the number
    // 3000, while the old URL is dropped.
    const JSONValue stored = object({{"name", JSONValue(QString("api"))},
                                     {"env", JSONValue(QString("API_URL"))},
                                     {"url", JSONValue(QString("https://old.example.invalid"))},
                                     {"project", JSONValue(QString("backend"))},
                                     {"port", JSONValue(QString("3000"))}});
    const LinkDraft draft = LinkDraft::editing(LinkDraft::Kind::service, 1, stored);
    const Fields fields = prefill(draft);
    QCOMPARE(fields.from, "project");
    QCOMPARE(fields.port, "3000");
    const JSONValue::Object saved = membersOf(build(fields, draft));
    QVERIFY(!saved.count("url"));
    QCOMPARE(saved.at("port").intValue(), std::optional<qint64>(3000));
    // Its own variable does not count as taken by another service.
    QVERIFY(!problems(fields, draft, {}).contains("API_URL is already used by another service"));
}

PLINDOR_TEST_MAIN(LinkEditorTest)
#include "tst_linkeditor.moc"
