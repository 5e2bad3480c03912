/*
 * Drives the link editor's dialog as a user would, by typing, picking, pressing Return and
 * clicking. The Opened helper shows a sheet for the project Web, with Api and Lib as the projects
 * to choose from, and stands in for the code that stores the result. Saving passes the built
 * object to its callback, which records it and returns either nothing, closing the sheet, or an
 * error that keeps it open. The tests then compare the visible problems, the captions and the
 * recorded objects.
 */
#include "support/PickInput.h"
#include "support/TestMain.h"
#include "ui/sandboxes/LinkEditorSheet.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace corvane;

namespace {

// The names in shareWith are the projects this one lets use it. A sheet opened for Web looks there
// to choose its caption about sharing.
LinkedProjectInfo project(const QString &name, const QStringList &shareWith = {})
{
    LinkedProjectInfo info;
    info.project.name = name;
    info.config.links.shareWith = shareWith;
    return info;
}

// Must stay where it was created, since the sheet's callback holds a pointer to it. Moving it
// would leave that callback writing to the old object.
struct Opened
{
    // Gains an entry on each attempt to save, including one that is answered with an error. Its
    // size therefore counts attempts and not successes.
    QList<JSONValue> saved;
    std::optional<QString> answer; // what storing the object answers
    std::unique_ptr<LinkEditorSheet> sheet;

    Opened(const LinkDraft &draft, SandboxProvider provider = SandboxProvider::docker, QSet<QString> taken = {})
    {
        // Api shares with Web and Lib does not, so picking one or the other gives both forms of
        // the share caption.
        sheet = std::make_unique<LinkEditorSheet>(draft, "Web", QList<LinkedProjectInfo>{project("Api", {"Web"}), project("Lib")},
                                                  provider, taken, [this](const JSONValue &object) {
                                                      saved.append(object);
                                                      return answer;
                                                  });
        sheet->open();
    }
    // Several pages of the sheet may have a field of the same name, such as ref. The one the user
    // could see is returned, or null when the current source has no such field.
    QLineEdit *field(const QString &name) const
    {
        for (QLineEdit *edit : sheet->findChildren<QLineEdit *>(name))
            if (edit->isVisibleTo(sheet.get()))
                return edit;
        return nullptr;
    }
    // Selecting the text first makes the typed keys replace the old content. Going through key
    // events also triggers the reactions to user edits that setText() would skip, such as those
    // tied to textEdited.
    void type(const QString &name, const QString &text) const
    {
        QLineEdit *edit = field(name);
        // QVERIFY2 returns from this helper and not from the test that called it. The failure is
        // recorded, but the test carries on with its next line.
        QVERIFY2(edit, qPrintable(name));
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void choose(const QString &picker, const QString &value) const
    {
        QComboBox *box = nullptr;
        for (QComboBox *candidate : sheet->findChildren<QComboBox *>(picker))
            if (candidate->isVisibleTo(sheet.get()))
                box = candidate;
        QVERIFY2(box, qPrintable(picker));
        QVERIFY2(test::pickChoice(box, value), qPrintable(value));
    }
    // Hidden rows are skipped, as they may be left from an earlier state. The order is that of the
    // child widgets, and the tests compare the full list, so both a missing and an extra problem
    // are caught.
    QStringList shownProblems() const
    {
        QStringList texts;
        for (SymbolCaption *row : sheet->findChildren<SymbolCaption *>("problem"))
            if (row->isVisibleTo(sheet.get()))
                texts.append(row->text());
        return texts;
    }
};

} // namespace

class LinkEditorSheetTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveWaitsForANameAndHandsOverTheObject();
    void failedStoreKeepsTheSheetOpen();
    void sourceSwitchKeepsTypedTextAndSharedFields();
    void serviceNextToTheAgent();
};

void LinkEditorSheetTest::saveWaitsForANameAndHandsOverTheObject()
{
    Opened o(LinkDraft::added(LinkDraft::Kind::package));
    QCOMPARE(o.sheet->findChild<QLabel *>("title")->text(), QString("Add package"));
    QCOMPARE(o.shownProblems(), QStringList{"name is required"});
    // The same problem that is shown also holds Save back, so the user can see why the button is
    // disabled.
    QVERIFY(!o.sheet->saveButton()->isEnabled());
    // Return does nothing while Save is disabled.
    QTest::keyClick(o.field("name"), Qt::Key_Return);
    QVERIFY(o.saved.isEmpty());

    o.type("name", "@acme/kit");
    o.type("registry", "https://npm.example.com/");
    QCOMPARE(o.shownProblems(), QStringList());
    QVERIFY(o.sheet->saveButton()->isEnabled());
    QTest::keyClick(o.field("registry"), Qt::Key_Return); // Save is the default button
    QCOMPARE(o.saved.size(), 1);
    const JSONValue::Object object = o.saved.first().toObject();
    QCOMPARE(object.at("name").toString(), QString("@acme/kit"));
    QCOMPARE(object.at("from").toString(), QString("registry"));
    QCOMPARE(object.at("registry").toString(), QString("https://npm.example.com/"));
    QVERIFY(!o.sheet->isVisible());
    // The result tells an accepted sheet from one that was merely hidden or cancelled.
    QCOMPARE(o.sheet->result(), int(QDialog::Accepted));
}

void LinkEditorSheetTest::failedStoreKeepsTheSheetOpen()
{
    // The entry has no "from" key. The sheet works out from its url that this is a hosted service
    // and shows the URL field filled in.
    Opened o(LinkDraft::editing(LinkDraft::Kind::service, 0, JSONValue(JSONValue::Object{{"name", JSONValue("api")},
                                                                                         {"env", JSONValue("API_URL")},
                                                                                         {"url", JSONValue("https://s.example")}})));
    QCOMPARE(o.sheet->findChild<QLabel *>("title")->text(), QString("Edit service"));
    QCOMPARE(o.field("url")->text(), QString("https://s.example"));
    o.answer = QString("links.services: not a section");
    o.sheet->saveButton()->click();
    // The object was handed over once, and the refusal came back as the answer. The sheet must
    // stay open so that the user's text is not lost.
    QCOMPARE(o.saved.size(), 1);
    QVERIFY(o.sheet->isVisible());
    QCOMPARE(o.sheet->errorText(), QString("links.services: not a section"));
    // The error stays until the user changes something; a later save that works closes the sheet.
    o.type("url", "https://t.example");
    QCOMPARE(o.sheet->errorText(), QString());
    o.answer.reset();
    o.sheet->saveButton()->click();
    QVERIFY(!o.sheet->isVisible());
    // Looks at the last object, since the refused attempt is still first in the list with the old
    // URL.
    QCOMPARE(o.saved.last().toObject().at("url").toString(), QString("https://t.example"));

    // Cancel hands nothing over.
    Opened cancelled(LinkDraft::added(LinkDraft::Kind::service));
    cancelled.type("name", "x");
    cancelled.sheet->findChild<QPushButton *>("cancel")->click();
    QVERIFY(cancelled.saved.isEmpty());
    QVERIFY(!cancelled.sheet->isVisible());
}

void LinkEditorSheetTest::sourceSwitchKeepsTypedTextAndSharedFields()
{
    // The source "ftp" is not one the editor offers, and "keep" is a key it has no field for. The
    // first tests how the sheet opens, the second must still be there after saving.
    Opened o(LinkDraft::editing(LinkDraft::Kind::package, 2,
                                JSONValue(JSONValue::Object{{"name", JSONValue("kit")}, {"from", JSONValue("ftp")}, {"keep", JSONValue(1)}})),
             SandboxProvider::cloudflare);
    // A source the parser refuses: no option selected, the source fields shown, Save disabled.
    QCOMPARE(o.sheet->findChild<QComboBox *>("from")->currentIndex(), -1);
    QVERIFY(o.field("ref"));
    QVERIFY(!o.sheet->saveButton()->isEnabled());

    o.choose("from", "git");
    o.type("url", "https://g.example/kit.git");
    o.type("ref", "v2");
    o.choose("from", "source");
    QCOMPARE(o.field("ref")->text(), QString("v2")); // one ref, whichever page shows it
    QCOMPARE(o.shownProblems(), QStringList{"choose a project"});
    QCOMPARE(o.sheet->findChild<QLabel *>("sourceCaption")->text(),
             QString("Committed code only, copied read-only to ~/deps/<project> in the sandbox."));
    // Lib has an empty share list, so the caption asks for the missing entry. It is advice and not
    // a problem, which is why Save is enabled at this point.
    o.choose("project", "Lib");
    auto *share = o.sheet->findChild<SymbolCaption *>("shareCaption");
    QVERIFY(share->isVisibleTo(o.sheet.get()));
    QCOMPARE(share->text(), QString("Lib must list Web under Links → Share with before this works"));
    QVERIFY(o.sheet->saveButton()->isEnabled()); // the missing share alone doesn't block Save
    o.choose("from", "git");
    // Switching away and back must not clear the page's own fields. The URL is still there
    // although the source page was shown in between.
    QCOMPARE(o.field("url")->text(), QString("https://g.example/kit.git"));
    o.choose("from", "source");
    o.sheet->saveButton()->click();
    const JSONValue::Object saved = o.saved.value(0).toObject();
    QCOMPARE(saved.at("project").toString(), QString("Lib"));
    QCOMPARE(saved.at("ref").toString(), QString("v2"));
    QVERIFY(!saved.count("url")); // typed under git, not saved from source
    // Unknown keys pass through the sheet unchanged, even after the source was switched several
    // times.
    QCOMPARE(saved.at("keep").intValue(), std::optional<qint64>(1));
}

void LinkEditorSheetTest::serviceNextToTheAgent()
{
    // Opened with the host provider, and with TAKEN as a variable another service already uses.
    // The first leads to the provider warning once a project is the source, the second to a
    // problem on the env field.
    Opened o(LinkDraft::added(LinkDraft::Kind::service), SandboxProvider::host, {"TAKEN"});
    QCOMPARE(o.sheet->findChild<QComboBox *>("from")->currentData().toString(), QString("url"));
    o.type("name", "api");
    o.type("env", "TAKEN");
    o.choose("from", "project");
    QVERIFY(o.sheet->findChild<SymbolCaption *>("providerWarning")->isVisibleTo(o.sheet.get()));
    // The three messages have different causes: no project is chosen, which gives both the first
    // and the last, and the variable is in use. Choosing Api and typing another variable clears
    // them, so the bad port below is the sole problem left.
    QCOMPARE(o.shownProblems(), (QStringList{"api: set either url (a hosted service) or project (run it next to the agent)",
                                             "TAKEN is already used by another service", "choose a project"}));
    o.choose("project", "Api");
    QCOMPARE(o.sheet->findChild<SymbolCaption *>("shareCaption")->text(), QString("Api shares with Web"));
    // Like a missing share, the missing command is told in a caption and does not block saving.
    QCOMPARE(o.sheet->findChild<QLabel *>("startCaption")->text(),
             QString("Api has no Run the app command (Browser & preview), so it can't run here."));
    o.type("env", "API_URL");
    o.type("port", "70000");
    QCOMPARE(o.shownProblems(), QStringList{"port must be 1–65535"});
    QVERIFY(!o.sheet->saveButton()->isEnabled());
    // Replaces 70000, which lies above the limit of 65535. The blanks are accepted and dropped, so
    // the saved port is the number 8080.
    o.type("port", " 8080 ");
    o.sheet->saveButton()->click();
    QCOMPARE(o.saved.value(0).toObject().at("port").intValue(), std::optional<qint64>(8080));
}

PLINDOR_GUI_TEST_MAIN(LinkEditorSheetTest)
#include "tst_linkeditorsheet.moc"
