/*
 * Checks that edits to a workflow document's link settings change only what they should. Each test
 * builds a WorkflowDocument from front matter text, hands it to LinkEdits functions that change it
 * in place, then reads values back by key path. Those calls return an optional error text, so
 * nullopt means the edit was made. Steps within a test share one document and build on each other,
 * so their order matters.
 */
#include "support/TestMain.h"
#include "ui/sandboxes/LinkEdits.h"

#include <QTest>

using namespace corvane;

namespace {

// The front matter passed in must end with a newline, because the closing "---" is appended
// directly and has to start its own line.
WorkflowDocument document(const QString &frontMatter)
{
    return WorkflowDocument(QStringLiteral("---\n") + frontMatter + QStringLiteral("---\nWork on it.\n"));
}

JSONValue linkObject(const QString &name, const QString &from)
{
    return JSONValue(JSONValue::Object{{"name", JSONValue(name)}, {"from", JSONValue(from)}});
}

} // namespace

class LinkEditsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveAddsAndReplaces();
    void removingTheLastEntry_data();
    void removingTheLastEntry();
    void projectListsAndLandingState();
    void draftsAreFreshEachTime();
};

void LinkEditsTest::saveAddsAndReplaces()
{
    // The "# our tracker" line is the sensitive part: parsing the front matter and writing it out
    // afresh would lose it.
    WorkflowDocument doc = document("# our tracker\ntracker:\n  kind: local\n");
    // A new package goes at the end; the rest of the front matter stays as written.
    QCOMPARE(LinkEdits::saveFromEditor(doc, LinkDraft::added(LinkDraft::Kind::package), linkObject("ui-kit", "npm")), std::nullopt);
    QVERIFY(doc.text().startsWith("---\n# our tracker\ntracker:\n  kind: local\n"));
    QCOMPARE(LinkEdits::linkList(doc, LinkDraft::Kind::package), (JSONValue::Array{linkObject("ui-kit", "npm")}));
    // This second entry gives the replacement below a neighbour, so a remove-and-append would show
    // up as a changed order.
    QCOMPARE(LinkEdits::saveFromEditor(doc, LinkDraft::added(LinkDraft::Kind::package), linkObject("core", "git")), std::nullopt);
    // Editing the first replaces it in place; an index that no longer exists appends.
    QCOMPARE(LinkEdits::saveFromEditor(doc, LinkDraft::editing(LinkDraft::Kind::package, 0, linkObject("ui-kit", "npm")),
                                       linkObject("ui-kit", "project")),
             std::nullopt);
    // The list holds two entries, so index 7 is past its end. The draft's old value "gone" is not
    // written either; only the new object is added.
    QCOMPARE(LinkEdits::saveFromEditor(doc, LinkDraft::editing(LinkDraft::Kind::package, 7, linkObject("gone", "npm")),
                                       linkObject("late", "npm")),
             std::nullopt);
    QCOMPARE(LinkEdits::linkList(doc, LinkDraft::Kind::package),
             (JSONValue::Array{linkObject("ui-kit", "project"), linkObject("core", "git"), linkObject("late", "npm")}));
    // The text written parses back the same.
    QCOMPARE(WorkflowDocument(doc.text()).value({"links", "packages"}), doc.value({"links", "packages"}));
}

void LinkEditsTest::removingTheLastEntry_data()
{
    // Each row removes the single package; linksKept tells whether the enclosing links key should
    // still exist afterwards.
    QTest::addColumn<QString>("frontMatter");
    QTest::addColumn<bool>("linksKept");
    // With packages gone nothing is left under links, so the empty parent is removed too.
    QTest::newRow("only packages") << "links:\n  packages:\n    - name: a\n      from: npm\n" << false;
    QTest::newRow("services beside") << "links:\n  packages:\n    - name: a\n      from: npm\n  services:\n    - name: s\n" << true;
    QTest::newRow("another member") << "links:\n  packages:\n    - name: a\n      from: npm\n  extra: 1\n" << true;
}

void LinkEditsTest::removingTheLastEntry()
{
    QFETCH(QString, frontMatter);
    // share_with stands directly before links, so a removal that cuts too much text would damage
    // it.
    WorkflowDocument doc = document("share_with: [web]\n" + frontMatter);
    QCOMPARE(LinkEdits::removeEntry(doc, LinkDraft::Kind::package, 0), std::nullopt);
    QVERIFY(!doc.value({"links", "packages"}));
    QTEST(doc.value({"links"}).has_value(), "linksKept");
    QCOMPARE(doc.value({"share_with"}), std::optional(JSONValue(JSONValue::Array{JSONValue(QString("web"))})));
}

void LinkEditsTest::projectListsAndLandingState()
{
    WorkflowDocument doc = document("links:\n  services:\n    - name: api\n");
    QCOMPARE(LinkEdits::writeProjectList(doc, "share_with", {"web", "my app"}), std::nullopt);
    QCOMPARE(doc.value({"share_with"}),
             std::optional(JSONValue(JSONValue::Array{JSONValue(QString("web")), JSONValue(QString("my app"))})));
    QCOMPARE(LinkEdits::writeProjectList(doc, "accept_tasks_from", {"api"}), std::nullopt);
    // The colon followed by a space would read as a YAML mapping if written bare, so this value
    // comes back as one string only if it was written quoted.
    QCOMPARE(LinkEdits::writeLandingState(doc, "Todo: triage"), std::nullopt);
    QCOMPARE(doc.value({"linked_tasks_state"}), std::optional(JSONValue(QString("Todo: triage"))));
    // Emptying a list removes its key and leaves the links block alone; Backlog is the default.
    QCOMPARE(LinkEdits::writeProjectList(doc, "share_with", {}), std::nullopt);
    QVERIFY(!doc.value({"share_with"}));
    QVERIFY(doc.value({"links", "services"}));
    QCOMPARE(LinkEdits::writeLandingState(doc, "Backlog"), std::nullopt);
    QVERIFY(!doc.value({"linked_tasks_state"}));

    // An edit that cannot be made leaves the document as it was and says which key failed.
    WorkflowDocument scalar = document("links: none\n");
    const QString before = scalar.text();
    const std::optional<QString> error =
        LinkEdits::saveFromEditor(scalar, LinkDraft::added(LinkDraft::Kind::service), linkObject("api", "env"));
    QVERIFY(error);
    QVERIFY2(error->startsWith("links.services: "), qPrintable(*error));
    QCOMPARE(scalar.text(), before);
}

void LinkEditsTest::draftsAreFreshEachTime()
{
    // Both drafts get identical arguments, so the ids must differ by something other than content.
    const LinkDraft first = LinkDraft::editing(LinkDraft::Kind::service, 0, linkObject("api", "env"));
    const LinkDraft second = LinkDraft::editing(LinkDraft::Kind::service, 0, linkObject("api", "env"));
    QVERIFY(first.id != second.id);
    const LinkDraft added = LinkDraft::added(LinkDraft::Kind::package);
    // No index and no raw value is what marks a draft as a new entry; an editing draft carries
    // both.
    QVERIFY(!added.index && !added.raw);
    QVERIFY(first.index && first.raw);
}

PLINDOR_TEST_MAIN(LinkEditsTest)
#include "tst_linkedits.moc"
