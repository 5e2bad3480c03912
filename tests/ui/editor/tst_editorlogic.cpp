#include "support/TestMain.h"
#include "ui/editor/EditorLogic.h"

#include <QTest>

using namespace corvane;

class EditorLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void diffRows_data();
    void diffRows();
    void promptTextRoundTrips();
    void checkReportsParseValidationAndTemplate();
    void saveButton_data();
    void saveButton();
    void codeNeedsSixCharacters();
    void previewRendersTheSampleIssue();
    void branchNamesFromForEachRef();
};

namespace {
QString rowsText(const QList<DiffRow> &rows)
{
    QStringList lines;
    for (const DiffRow &row : rows)
        lines.append(row.marker() + row.text);
    return lines.join(QLatin1Char('|'));
}
} // namespace

void EditorLogicTest::diffRows_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("rows");
    const QString minus(QChar(0x2212));
    const QString gap(QChar(0x2026));
    QTest::newRow("equal") << "a\nb" << "a\nb" << "";
    QTest::newRow("one line in the middle") << "a\nb\nc\nd\ne" << "a\nb\nX\nd\ne" << QString(" b|" + minus + "c|+X| d");
    QTest::newRow("two replaced: removals first") << "a\nb\nc\nd" << "a\nX\nY\nd"
                                                  << QString(" a|" + minus + "b|" + minus + "c|+X|+Y| d");
    QTest::newRow("first line") << "a\nb\nc" << "X\nb\nc" << QString(minus + "a|+X| b");
    QTest::newRow("two unchanged between: no gap") << "a\nb\nc\nd\ne" << "X\nb\nc\nY\ne"
                                                   << QString(minus + "a|+X| b| c|" + minus + "d|+Y| e");
    QTest::newRow("three unchanged between: one gap") << "a\nb\nc\nd\ne\nf" << "X\nb\nc\nd\nY\nf"
                                                      << QString(minus + "a|+X| b|" + gap + "| d|" + minus + "e|+Y| f");
    QTest::newRow("line feed added at the end") << "a\nb" << "a\nb\n" << QString(" b|+");
}

void EditorLogicTest::diffRows()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, rows);
    QCOMPARE(rowsText(corvane::diffRows(before, after)), rows);
}

void EditorLogicTest::promptTextRoundTrips()
{
    const QString text = "---\ntracker:\n  kind: local\n---\n\nDo {{ issue.title }}.\n";
    QCOMPARE(promptText(text), QString("Do {{ issue.title }}.\n"));
    // The blank line after the fence goes with the first edit; the front matter stays.
    QCOMPARE(withPromptText(text, "New"), QString("---\ntracker:\n  kind: local\n---\nNew"));
    QCOMPARE(promptText("no front matter"), QString("no front matter"));
    QCOMPARE(withPromptText("no front matter", "all of it"), QString("all of it"));
}

void EditorLogicTest::checkReportsParseValidationAndTemplate()
{
    const auto bad = checkDocument("---\ntracker: [\n---\nx", "/p/WORKFLOW.md", "Web", {});
    QVERIFY(!bad.workflow);
    QVERIFY(!bad.config);
    QCOMPARE(bad.problems.size(), 1);
    QVERIFY2(bad.problems.first().startsWith("workflow_parse_error"), qPrintable(bad.problems.first()));

    const auto good = checkDocument("---\ntracker:\n  kind: local\n---\nDo {{ issue.title }}", "/p/WORKFLOW.md", "My Web", {});
    QVERIFY(good.config);
    QVERIFY2(good.problems.isEmpty(), qPrintable(good.problems.join(" · ")));
    // The default root gets the project's own folder.
    QVERIFY2(good.config->workspaceRoot.contains("/my_web"), qPrintable(good.config->workspaceRoot));

    const auto broken = checkDocument("---\ntracker:\n  kind: local\n---\n{% if %}", "/p/WORKFLOW.md", "Web", {});
    QVERIFY(broken.config); // a template error does not stop the form
    QVERIFY(broken.problems.last().startsWith("template_parse_error"));
    QCOMPARE(bannerText({}), QString("Valid — saving hot-reloads the running orchestrator."));
    QCOMPARE(bannerText({"a", "b"}), QString("a · b"));
}

void EditorLogicTest::saveButton_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("arrived");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("help");
    QTest::newRow("local changed") << true << true << false << false << true << true << "";
    QTest::newRow("local unchanged") << false << true << false << false << true << false << "";
    QTest::newRow("local unparsed") << true << false << false << false << true << false << "";
    QTest::newRow("server admin") << true << true << true << true << true << true << "Saves on the server";
    QTest::newRow("server not admin") << true << true << true << false << true << false
                                      << "Saving a server's workflow needs the admin role";
    QTest::newRow("server workflow not arrived") << true << true << true << true << false << false << "Saves on the server";
}

void EditorLogicTest::saveButton()
{
    QFETCH(bool, changed);
    QFETCH(bool, parses);
    QFETCH(bool, remote);
    QFETCH(bool, admin);
    QFETCH(bool, arrived);
    const auto state = saveButtonState(changed, parses, remote, admin, arrived);
    QTEST(state.enabled, "enabled");
    QTEST(state.help, "help");
}

void EditorLogicTest::codeNeedsSixCharacters()
{
    QVERIFY(codeAccepted(" 123456\n"));
    QVERIFY(codeAccepted("abcdef"));
    QVERIFY(!codeAccepted("12345"));
    QVERIFY(!codeAccepted("1234567"));
}

void EditorLogicTest::previewRendersTheSampleIssue()
{
    WorkflowDefinition workflow;
    workflow.promptTemplate = "{{ issue.identifier }} {% if attempt %}retry {{ attempt }}{% endif %}{{ turn_number }} / {{ max_turns }}";
    QCOMPARE(renderedPrompt(workflow, false).value(), QString("CRV-42 1 / 20"));
    QCOMPARE(renderedPrompt(workflow, true).value(), QString("CRV-42 retry 21 / 20"));
    workflow.promptTemplate.clear();
    QCOMPARE(renderedPrompt(workflow, false).value(), QString("You are working on an issue from the configured tracker."));
    workflow.promptTemplate = "{{ nothing }}";
    QVERIFY(renderedPrompt(workflow, false).error().description().startsWith("template_render_error"));
}

void EditorLogicTest::branchNamesFromForEachRef()
{
    QCOMPARE(branchNames("main\norigin/main\norigin/HEAD\norigin\nroduvize/crv-1\nfeature/x\n"),
             QStringList({"HEAD", "feature/x", "main"}).mid(1));
}

PLINDOR_TEST_MAIN(EditorLogicTest)
#include "tst_editorlogic.moc"
