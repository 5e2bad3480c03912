/*
 * Checks the rules behind the settings window by calling static functions with plain values and
 * comparing the exact texts, optionals and booleans they return, so no widget is created here. The
 * rules cover tab lookup, number and money texts, when a test or save is allowed, allowlist
 * cleaning, server status and what is said about the keyring. Table-driven checks take their rows
 * from a companion slot with the same name plus _data. No state is shared between slots, so each
 * can run alone. Since user-visible wording is compared, rewording a text means changing its
 * expectation here too.
 */
#include "store/SecretsStore.h"
#include "support/TestMain.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/settings/SettingsTab.h"
#include "workflow/SandboxSettings.h"

#include <QTest>

using namespace corvane;

// Qt Test runs the private slots as test functions and treats a slot ending in _data as the row
// source for the slot it is named after, so the two must be renamed together. Because a Q_OBJECT
// class is defined in a .cpp file, the .moc include at the end is needed to link.
class TestSettingsLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabsComeInOrderAndOnlyFromRawValues()
    {
        const QList<SettingsTab> &tabs = SettingsTabs::all();
        // Adding or removing a tab has to change this number, and a new tab placed at either end
        // also breaks the first and last checks.
        QCOMPARE(tabs.size(), 7);
        QCOMPARE(tabs.first(), SettingsTab::general);
        QCOMPARE(tabs.last(), SettingsTab::about);
        QCOMPARE(SettingsTabs::fromRawValue("sandbox"), std::optional(SettingsTab::sandbox));
        // Lookup is case-sensitive, and the next check shows that a displayed title is not
        // accepted in place of the raw value.
        QCOMPARE(SettingsTabs::fromRawValue("Sandbox"), std::nullopt);
        QCOMPARE(SettingsTabs::fromRawValue("Model Gateway"), std::nullopt);
        // The round trip also catches two tabs sharing a raw value: the lookup could return just
        // one of them, so the comparison would fail for the other.
        for (SettingsTab tab : tabs)
            QCOMPARE(SettingsTabs::fromRawValue(SettingsTabs::rawValue(tab)), std::optional(tab));
        QCOMPARE(SettingsTabs::title(SettingsTab::gateway), QString("Model Gateway"));
    }

    void messagesNameTheTabTheySendTo_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<SettingsTab>>("tab");
        QTest::newRow("gateway") << "the gateway is on but no gateway key is set (Settings → Model Gateway)."
                                 << std::optional(SettingsTab::gateway);
        // Two tabs are named, Credentials and then Environment, and the one mentioned earlier in
        // the sentence is expected.
        QTest::newRow("first named wins") << "add one in Settings → Credentials, or ANTHROPIC_API_KEY in Settings → Environment"
                                          << std::optional(SettingsTab::credentials);
        QTest::newRow("a sandbox message") << "set the bridge URL (Settings → Sandbox, or sandbox.cloudflare.bridge_url)"
                                           << std::optional(SettingsTab::sandbox);
        // A tab title by itself is no match: Environment is a tab, but here it follows "Project →"
        // rather than "Settings →", so the message leads nowhere.
        QTest::newRow("none") << "Project → Environment" << std::optional<SettingsTab>();
    }
    void messagesNameTheTabTheySendTo()
    {
        QFETCH(QString, message);
        QFETCH(std::optional<SettingsTab>, tab);
        QCOMPARE(SettingsTabs::namedIn(message), tab);
    }

    void limitTexts_data()
    {
        // Qt Test checks the type of each streamed value against its column at run time, which is
        // why the numbers are wrapped in qint64 instead of being left as int literals.
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("999") << qint64(999) << qint64(1000000) << "999";
        QTest::newRow("1000") << qint64(1000) << qint64(1000000) << "1k";
        // Thousands get one decimal, dropped when it is zero: 1234 gives 1.2k while 1000 gives 1k.
        // Millions keep two decimals, so 1000000 gives 1.00M.
        QTest::newRow("1234") << qint64(1234) << qint64(1000000) << "1.2k";
        QTest::newRow("token floor") << qint64(100000) << qint64(1000000) << "100k";
        QTest::newRow("one million") << qint64(1000000) << qint64(1000000) << "1.00M";
        QTest::newRow("one step up") << qint64(1100000) << qint64(1000000) << "1.10M";
        QTest::newRow("2.5M") << qint64(2500000) << qint64(1000000) << "2.50M";
        QTest::newRow("agents stay digits") << qint64(50) << qint64(1) << "50";
        // The step decides whether a value is shortened, not its size alone: 5000 with a step of 1
        // stays 5000, whereas 1000 with a step of 1000000 becomes 1k.
        QTest::newRow("small step, large value") << qint64(5000) << qint64(1) << "5000";
    }
    void limitTexts()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, step);
        QFETCH(QString, text);
        QCOMPARE(SettingsLogic::limitValueText(value, step), text);
    }

    void spentAndProjectRows()
    {
        QCOMPARE(SettingsLogic::spentText(0, std::nullopt), QString("$0.00"));
        // A positive amount below one cent must not look like nothing spent, so 0.004 is shown as
        // <$0.01 and $0.00 is left for a true zero. A limit, when given, is appended after "of".
        QCOMPARE(SettingsLogic::spentText(0.004, std::nullopt), QString("<$0.01"));
        QCOMPARE(SettingsLogic::spentText(0.004, 50.0), QString("<$0.01 of $50.00"));

        const QUuid earlier = QUuid::createUuid(), live = QUuid::createUuid(), idle = QUuid::createUuid();
        const QList<SettingsLogic::SpendRow> rows = SettingsLogic::spendRows({
            {earlier, "Earlier", DaySpend{1.5, 10, 2}, 0},
            {idle, "Idle", DaySpend{}, 0},
            {live, "Live", DaySpend{0.25, 5, 0}, 1},
        });
        // Idle has zero in every figure and is left out, while the other two keep their ids, gain
        // a two-space indent and show money with two decimals. QCOMPARE on the lists checks the
        // order as well.
        QCOMPARE(rows, (QList<SettingsLogic::SpendRow>{{earlier, "  Earlier", "$1.50"}, {live, "  Live", "$0.25"}}));
    }

    void gatewayDecisions()
    {
        QCOMPARE(SettingsLogic::gatewayTestMessage(42, 1), QString("Connected in 42 ms · 1 model"));
        QCOMPARE(SettingsLogic::gatewayTestMessage(7, 0), QString("Connected in 7 ms · 0 models"));
        QCOMPARE(SettingsLogic::gatewayTestMessage(7, 3), QString("Connected in 7 ms · 3 models"));
        // Whitespace counts as empty, but the address is not validated at this point: a single "h"
        // is enough. A true second argument blocks the test even with a filled-in address.
        QVERIFY(!SettingsLogic::gatewayCanTest(" \n ", false));
        QVERIFY(SettingsLogic::gatewayCanTest("h", false));
        QVERIFY(!SettingsLogic::gatewayCanTest("http://x", true));
        GatewaySettings saved;
        GatewaySettings draft = saved;
        QVERIFY(!SettingsLogic::gatewayCanSave(draft, saved, "k", "k"));
        QVERIFY(SettingsLogic::gatewayCanSave(draft, saved, "k ", "k")); // the key is compared as typed
        // This counts as a change because tagRequests is true in a default GatewaySettings. If
        // that default were flipped, draft would equal saved and the next check would fail.
        draft.tagRequests = false;
        QVERIFY(SettingsLogic::gatewayCanSave(draft, saved, "k", "k"));
    }

    void allowlistCleaning_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("trimmed and lower-cased") << QStringList{"  Example.COM \n"} << QStringList{"example.com"};
        // An unacceptable entry is dropped whole, not repaired: b.com/x does not become b.com, and
        // its neighbour a.com is still kept.
        QTest::newRow("slash") << QStringList{"a.com", "b.com/x"} << QStringList{"a.com"};
        QTest::newRow("at sign") << QStringList{"user@b.com"} << QStringList{};
        QTest::newRow("inner space") << QStringList{"b .com"} << QStringList{};
        QTest::newRow("wildcard only leading") << QStringList{"*.b.com", "a.*.com"} << QStringList{"*.b.com"};
        // Lower-casing makes the two entries equal, yet both stay, so the result can hold repeats.
        QTest::newRow("duplicates kept") << QStringList{"a.com", "A.com"} << QStringList{"a.com", "a.com"};
    }
    void allowlistCleaning()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, stored);
        QCOMPARE(SettingsLogic::cleanedAllowlist(typed), stored);
    }

    void serverStatusAndBridgeAddress()
    {
        const auto bound = SettingsLogic::serverStatus(QString("http://127.0.0.1:7878"), quint16(7878), "tok", std::nullopt);
        // The displayed text leaves the token out; it appears in the link alone.
        QCOMPARE(bound.text, QString("http://127.0.0.1:7878"));
        // The token rides in the fragment, which the browser never sends to the server.
        QCOMPARE(bound.link, std::optional<QString>("http://127.0.0.1:7878/#token=tok"));
        QCOMPARE(SettingsLogic::serverStatus(std::nullopt, std::nullopt, "tok", std::nullopt).text, QString("Stopped"));
        const auto failed = SettingsLogic::serverStatus(std::nullopt, std::nullopt, "tok", QString("port in use"));
        // An error replaces the "Stopped" text, and no link is offered although a token was
        // passed.
        QCOMPARE(failed.text, QString("port in use"));
        QVERIFY(!failed.link);
        QCOMPARE(SettingsLogic::requestsServedText(0, 0), QString("0 · 0 tool calls"));

        QCOMPARE(SettingsLogic::bridgeURLFromText("  https://b.example \n"), std::optional<QString>("https://b.example"));
        // Blank input becomes nullopt rather than an empty string, and sandboxCanTest below
        // refuses a missing URL just as it refuses an empty token.
        QCOMPARE(SettingsLogic::bridgeURLFromText(" \t"), std::nullopt);
        QVERIFY(!SettingsLogic::sandboxCanTest(QString("https://b"), "", false));
        QVERIFY(!SettingsLogic::sandboxCanTest(std::nullopt, "tok", false));
        QVERIFY(SettingsLogic::sandboxCanTest(QString("https://b"), "tok", false));
    }

    // What the panes say of the keyring: a store not read because the keyring is locked is never
    // called stored or being read; a write that waits, a refusal and a loss at the last quit each
    // say that not every value is stored, and the refusal or loss stands under its own field.
    void keyringNotes_data()
    {
        QTest::addColumn<SettingsLogic::KeyringFacts>("facts");
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<bool>("warning");
        using F = SettingsLogic::KeyringFacts;
        // The facts are filled by position, so reordering or inserting a bool in KeyringFacts
        // would silently change what these rows mean. Default facts stand for a read still in
        // progress, which is not a warning.
        QTest::newRow("reading") << F{} << "Reading your login keyring…" << "Reading the keyring…" << false;
        QTest::newRow("locked at the start") << F{false, false, true} << "Your login keyring is locked: the keys stored in it are not read yet."
                                             << "Not read: the keyring is locked" << true;
        QTest::newRow("stored") << F{true} << "Stored in your login keyring." << "Stored in the keyring" << false;
        QTest::newRow("no keyring") << F{true, true} << "No keyring answered, so keys entered here last only until Plindor quits."
                                    << "Not stored: no keyring answered, kept until Plindor quits" << true;
        QTest::newRow("a write waits") << F{true, false, false, false, true} << "Not every key here is stored yet: it is written once the keyring is unlocked."
                                       << "Not stored yet: written once the keyring is unlocked" << true;
        QTest::newRow("refused") << F{true, false, false, true} << "Not every key here is stored: see the line under it."
                                 << "Not stored: the keyring refused the last change, kept until Plindor quits" << true;
        // Refused and lost share the credentials sentence, which points to the line under the
        // field, but the environment text tells them apart.
        QTest::newRow("lost at the last quit") << F{true, false, false, false, false, true} << "Not every key here is stored: see the line under it."
                                               << "A change was not stored at the last quit: the keyring did not answer. Enter it again." << true;
    }

    void keyringNotes()
    {
        QFETCH(SettingsLogic::KeyringFacts, facts);
        QFETCH(QString, credentials);
        QFETCH(QString, environment);
        QFETCH(bool, warning);
        const SettingsLogic::KeyringNote note = SettingsLogic::credentialsKeyringNote(facts);
        // The credentials note is matched by its beginning, so more text may follow, whereas the
        // environment note must match in full. Passing note.text to QVERIFY2 prints the actual
        // wording on failure.
        QVERIFY2(note.text.startsWith(credentials), qPrintable(note.text));
        QCOMPARE(note.warning, warning);
        QCOMPARE(SettingsLogic::environmentKeyringNote(facts).text, environment);
        QCOMPARE(SettingsLogic::environmentKeyringNote(facts).warning, warning);
    }

    void fieldNotesAndTheGate()
    {
        QCOMPARE(SettingsLogic::fieldNoteText(false, false), std::nullopt);
        // With both flags set, the refusal takes precedence over the loss at the last quit.
        QCOMPARE(SettingsLogic::fieldNoteText(true, true), std::optional(SettingsLogic::keyringRefusedText));
        QCOMPARE(SettingsLogic::fieldNoteText(false, true),
                 std::optional<QString>("Not stored at the last quit: the keyring did not answer. Enter it again."));
        QCOMPARE(SettingsLogic::keyWarningText(true, true), std::optional(SettingsLogic::keyringUnavailableText));
        // The second flag alone gives no warning; the first has to be set too.
        QCOMPARE(SettingsLogic::keyWarningText(false, true), std::nullopt);
        QVERIFY(!KeyringGate::closedFor(false, false, false, false));
        // Any one of the first three flags closes the gate by itself, and the fourth overrides
        // them even when all three are set.
        QVERIFY(KeyringGate::closedFor(true, false, false, false));
        QVERIFY(KeyringGate::closedFor(false, true, false, false));
        QVERIFY(KeyringGate::closedFor(false, false, true, false));
        QVERIFY(!KeyringGate::closedFor(true, true, true, true)); // no keyring: nothing to unlock
    }
};

// The macro specialises a Qt template, so it has to stand at global scope, outside the namespace,
// with the fully qualified type name. It registers the type with the meta-type system that test
// data columns rely on.
Q_DECLARE_METATYPE(corvane::SettingsLogic::KeyringFacts)

PLINDOR_TEST_MAIN(TestSettingsLogic)
#include "tst_settingslogic.moc"
