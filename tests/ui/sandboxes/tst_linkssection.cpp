/*
 * Checks the wording and choices shown for a project's links: list rows, landing states, taken
 * variable names, project menus and the captions of the editor sheet. The functions under test
 * take small JSON values or structs and return plain values, so no window is needed. Most cases
 * look from the project "Web" at two shared fixtures, Api and Lib, and the link status depends on
 * whether the other project lists Web.
 */
#include "support/TestMain.h"
#include "ui/sandboxes/LinkEditorLogic.h"
#include "ui/sandboxes/LinksSectionLogic.h"

#include <QTest>

using namespace corvane;
using namespace corvane::LinksSection;

namespace {

// An empty shareWith means the project shares with nobody, which is the default here.
LinkedProjectInfo other(const QString &name, const QStringList &shareWith = {})
{
    LinkedProjectInfo info;
    info.project.name = name;
    info.config.links.shareWith = shareWith;
    return info;
}

// Api lists Web and Lib lists nobody, so a link to Api is fine, a link to Lib is refused, and a
// name such as "Gone" is unknown.
const QList<LinkedProjectInfo> others{other("Api", {"Web"}), other("Lib")};

// The result is unwrapped without a check, so the text passed in has to be valid JSON.
JSONValue parsed(const char *json)
{
    return JSONValue::parse(QByteArrayView(json)).value();
}

} // namespace

class LinksSectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void landingOptionsDropTerminalAndKeepTheCurrent();
    void takenEnvSkipsTheEditedService();
    void problemsAndMenus();
    void sheetCaptions();
};

void LinksSectionTest::rows_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("status"); // "" none, "+text" ok, "-text" bad
    // An empty token_env still counts as set, which leaves a bare "$" in the detail. Without a
    // project there is no status.
    QTest::newRow("registry with empty token") << false << R"({"name":"ui","from":"registry","registry":"https://r/","token_env":""})"
                                               << "shippingbox" << "ui" << "from https://r/ · token $" << "";
    QTest::newRow("git with ref") << false << R"({"name":"kit","from":"git","url":"https://g/kit.git","ref":"v2","token_env":"T"})"
                                  << "arrow.triangle.branch" << "kit" << "git https://g/kit.git @ v2 · token $T" << "";
    // A missing ref reads as "its base branch". The token_env is left out of the detail for a
    // source package, unlike the registry and git rows.
    QTest::newRow("source without ref") << false << R"({"name":"core","from":"source","project":"Api","token_env":"T"})"
                                        << "folder" << "core" << "code of Api @ its base branch, read-only" << "+shared with this project";
    // The unknown "from" takes over the detail, yet the project is still looked up, so the row
    // reports both problems at once.
    QTest::newRow("bad from") << false << R"({"from":"ftp","project":"Gone"})" << "questionmark.square.dashed" << "unnamed"
                              << "from must be registry, git or source" << "-no project named Gone here";
    // A list element that is a string instead of an object must still give a row, built from the
    // fallback texts.
    QTest::newRow("not an object") << false << R"("text")" << "questionmark.square.dashed" << "unnamed"
                                   << "from must be registry, git or source" << "";
    // The url decides the detail while the project still decides the status, so a hosted address
    // can stand beside a sharing problem.
    QTest::newRow("service url wins over project") << true << R"({"name":"api","env":"API_URL","url":"https://s","project":"Lib"})"
                                                   << "server.rack" << "api → $API_URL" << "https://s" << "-Lib doesn't share with Web yet";
    QTest::newRow("service next to the agent") << true << R"({"name":"api","env":"A","project":"Api","ref":"main","port":"8080"})"
                                               << "server.rack" << "api → $A" << "runs Api @ main next to the agent on port 8080"
                                               << "+shared with this project";
    // A null url counts as missing, so the detail falls back to the "runs" wording with "?" for
    // the project.
    QTest::newRow("hosted service without fields") << true << R"({"url":null})" << "globe" << "unnamed → $?"
                                                   << "runs ? @ its base branch next to the agent" << "";
}

void LinksSectionTest::rows()
{
    QFETCH(bool, service);
    QFETCH(QString, json);
    QFETCH(QString, status);
    // The temporary byte array lives until the end of this statement, so the pointer stays valid
    // while it is parsed.
    const JSONValue element = parsed(json.toUtf8().constData());
    const LinkRow row = service ? serviceRow(element, "Web", others) : packageRow(element, "Web", others);
    QTEST(row.symbol, "symbol");
    QTEST(row.title, "title");
    QTEST(row.detail, "detail");
    // The first character gives the flag and the rest the text: "+shared with this project"
    // becomes true and "shared with this project".
    const std::optional<LinkStatus> expected = status.isEmpty() ? std::nullopt
                                                                : std::optional(LinkStatus{status.startsWith('+'), status.mid(1)});
    QCOMPARE(row.status, expected);
}

void LinksSectionTest::landingOptionsDropTerminalAndKeepTheCurrent()
{
    ServiceConfig config;
    config.tracker.activeStates = {"Todo", "In Progress"};
    config.tracker.terminalStates = {" done ", "Canceled"};
    QList<LandingOption> options = landingOptions(config);
    QCOMPARE(options.size(), 4);
    QCOMPARE(options[0], (LandingOption{"Backlog", "Backlog"}));
    QCOMPARE(options[1], (LandingOption{"Todo", "Todo (agents start right away)"}));
    QVERIFY(!landingStateRunsUnreviewed(config));

    // A terminal state set by hand comes back first, as the current value.
    config.links.linkedTaskState = "Done";
    options = landingOptions(config);
    QCOMPARE(options.first().name, QString("Done"));
    // Done was not among the four options offered before, so adding the current value makes five.
    QCOMPARE(options.size(), 5);
    config.tracker.boardStates = {"Inbox", "Todo"};
    config.links.linkedTaskState = "Todo";
    QCOMPARE(landingOptions(config).size(), 2);
    QVERIFY(landingStateRunsUnreviewed(config));
}

void LinksSectionTest::takenEnvSkipsTheEditedService()
{
    const JSONValue::Array services = parsed(R"([{"env":"A"},{"env":" B "},{},{"env":7},{"env":[1]},"x"])").toArray();
    // Names are kept untrimmed, as " B " shows, and the number 7 is read as text. The empty
    // object, the array value and the bare string add nothing.
    QCOMPARE(takenEnv(services, LinkDraft::added(LinkDraft::Kind::service)), (QSet<QString>{"A", " B ", "7"}));
    // Index 0 is the service being edited, so its own "A" is left out and it can keep that name.
    QCOMPARE(takenEnv(services, LinkDraft::editing(LinkDraft::Kind::service, 0, services[0])), (QSet<QString>{" B ", "7"}));
    // A package draft's index is a position in the other list.
    QCOMPARE(takenEnv(services, LinkDraft::editing(LinkDraft::Kind::package, 0, {})).size(), 3);
}

void LinksSectionTest::problemsAndMenus()
{
    // The first list keeps its order; from the second only "c" is new, so "b" and "a" are not
    // repeated.
    QCOMPARE(problemList({"a", "b"}, {"b", "c", "a"}), (QStringList{"a", "b", "c"}));
    QCOMPARE(addableProjects({"Api"}, others), QStringList{"Lib"});
    QCOMPARE(addableProjects({"Api", "Lib"}, others), QStringList());
    QCOMPARE(addableProjects({}, {}), QStringList());
}

void LinksSectionTest::sheetCaptions()
{
    using namespace LinkEditor;
    // With no project chosen the path shows the placeholder "<project>".
    QCOMPARE(sourceCaption(SandboxProvider::cloudflare, ""), QString("Committed code only, copied read-only to ~/deps/<project> in the sandbox."));
    QCOMPARE(sourceCaption(SandboxProvider::docker, "Api"), QString("Committed code only, mounted read-only at /deps/Api."));
    // The space becomes an underscore and a suffix follows the dash; only the part before that
    // suffix is compared.
    QVERIFY(sourceCaption(SandboxProvider::host, "My App").startsWith("Committed code only, mounted read-only at /deps/My_App-"));
    QVERIFY(!providerWarning(SandboxProvider::docker));
    QVERIFY(providerWarning(SandboxProvider::host)->contains("On None (runs on the host), use a hosted URL."));

    const QList<PickerOption> options = projectOptions("Gone", others);
    // "Choose…", Api and Lib make three, and the unknown current value is added last as the
    // fourth, so the picker can still show it.
    QCOMPARE(options.size(), 4);
    QCOMPARE(options.first(), (PickerOption{"Choose…", ""}));
    QCOMPARE(options.last(), (PickerOption{"Gone (not on this computer)", "Gone"}));
    QCOMPARE(projectOptions("Api", others).size(), 3);
    // Names must match exactly: the leading space is enough to find no project.
    QVERIFY(!selectedProject(" Api", others));

    LinkedProjectInfo api = other("Api", {"Web"});
    QCOMPARE(shareCaption(api, "Web"), std::pair(true, QString("Api shares with Web")));
    QCOMPARE(shareCaption(api, "Site").second, QString("Api must list Site under Links → Share with before this works"));
    QCOMPARE(startCaption(api), QString("Api has no Run the app command (Browser & preview), so it can't run here."));
    QCOMPARE(portPrompt(&api), QString("its preview port"));
    // From here the same project has preview settings, so the two captions checked above change.
    // Setup comes before the command, joined with "&&".
    api.config.preview.command = "npm start";
    api.config.preview.setup = "npm ci";
    api.config.preview.port = 5173;
    QCOMPARE(startCaption(api), QString("Starts with npm ci && npm start, in its own container with its own environment and network rules."));
    QCOMPARE(portPrompt(&api), QString("5173"));
}

PLINDOR_TEST_MAIN(LinksSectionTest)
#include "tst_linkssection.moc"
