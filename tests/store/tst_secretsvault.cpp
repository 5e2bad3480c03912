/*
 * Checks how secrets held under account names map into one grouped JSON document, and how a vault
 * that keeps this document as a single keychain item behaves through reads, writes, migration,
 * failures and locking. The first tests use the mapping and the document form directly, without a
 * keychain. The later ones share an in-memory keychain with the vault and look at both sides: what
 * the vault answers and what the keychain then holds. Order matters there: content, faults and
 * locks are set before the call they should affect. A second vault on the same keychain shows what
 * was really saved, free of the first one's cached state.
 */
#include "store/MemoryKeychain.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"

#include <QTest>

#include <atomic>
#include <future>
#include <thread>

using namespace corvane;

namespace {

const QString service = SecretsVault::service;
const QString projectId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Reads the item straight from the keychain, past anything the vault has cached. A missing item
// and one that does not parse both give a default JSONValue, so a comparison with a real document
// fails in either case.
JSONValue storedVault(const MemoryKeychain &keychain)
{
    const auto item = keychain.item(service, QStringLiteral("vault"));
    return item ? JSONValue::parse(QByteArrayView(item->data)).value_or(JSONValue()) : JSONValue();
}

// Lists accounts of all services in the order items() gives them. There is no filter by service,
// so an account name in the result may belong to a foreign one, and comparisons depend on the
// order.
QStringList accounts(const MemoryKeychain &keychain)
{
    QStringList names;
    for (const auto &item : keychain.items())
        names.append(item.account);
    return names;
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot ending in _data first, to fill the
// rows its namesake fetches. Tests that need a keychain build their own, so no stored item or
// fault carries over from one to the next.
class TestSecretsVault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void locations_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        // Each known credential name must land in the one group "credentials" with the whole
        // account name as its key, so a name added to the list is covered without a new row.
        for (const QString &name : credentialAccountNames())
            QTest::newRow(qPrintable(name)) << name << "credentials" << name;
        QTest::newRow("global variables") << "env_vars" << "environment" << "variables";
        // The id moves from the account into the group: "project_env_" followed by 6F96… becomes
        // group "project/6F96…" with key "variables". The logins row has the same group and
        // differs only in its key.
        QTest::newRow("project variables") << "project_env_" + projectId << "project/" + projectId << "variables";
        QTest::newRow("project logins") << "project_logins_" + projectId << "project/" + projectId << "logins";
        QTest::newRow("server token") << "remote_token_" + projectId << "server/" + projectId << "session_token";
        // A prefix with no id after it is not a project. It falls into "other" with the full
        // account name as key, so nothing of the name is lost.
        QTest::newRow("bare prefix") << "project_env_" << "other" << "project_env_";
        QTest::newRow("case matters") << "ENV_VARS" << "other" << "ENV_VARS";
        QTest::newRow("unknown") << "something" << "other" << "something";
    }

    void locations()
    {
        QFETCH(QString, account);
        QFETCH(QString, group);
        QFETCH(QString, key);
        // The extra parentheses keep the macro from taking the comma inside the braces as one
        // between its arguments.
        QCOMPARE(vaultLocation(account), (VaultLocation{group, key}));
    }

    void entriesAndGroups()
    {
        SecretVault vault;
        setVaultEntry(QStringLiteral("vars"), "project_env_" + projectId, vault);
        setVaultEntry(QStringLiteral("logins"), "project_logins_" + projectId, vault);
        setVaultEntry(QString(), QStringLiteral("openai_api_key"), vault); // nothing to remove
        // Variables and logins of one project share a group, so two entries count as one. The
        // empty write before it must not have created a "credentials" group, which would make this
        // 2.
        QCOMPARE(vault.groups.size(), size_t(1));
        QCOMPARE(vaultSecret("project_logins_" + projectId, vault), std::optional<QString>("logins"));
        // A null optional removes an entry just as an empty string does below. The logins are
        // still there, so the group has to stay.
        setVaultEntry(std::nullopt, "project_env_" + projectId, vault);
        QCOMPARE(vault.groups.size(), size_t(1));
        setVaultEntry(QString(), "project_logins_" + projectId, vault);
        QVERIFY(vault.groups.empty()); // no group is left empty
        QVERIFY(!vaultSecret("project_logins_" + projectId, vault));
    }

    void documentForm_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // The round trip is compared byte for byte, so a row that decodes must be written as
        // jsonData() writes it: no spaces, and "groups" before "version".
        QTest::newRow("unknown group and version kept") << QByteArray(R"({"groups":{"future":{"k":"v"}},"version":2})") << true;
        QTest::newRow("no groups") << QByteArray(R"({"version":1})") << false;
        QTest::newRow("no version") << QByteArray(R"({"groups":{}})") << false;
        // One value of the wrong type rejects the whole document; the entry is not just skipped.
        QTest::newRow("value not a text") << QByteArray(R"({"groups":{"g":{"k":1}},"version":1})") << false;
    }

    void documentForm()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // The parse result is dereferenced unchecked, so every row must be valid JSON. Only the
        // step from JSON to a vault may fail here.
        const auto vault = SecretVault::fromJson(*JSONValue::parse(QByteArrayView(json)));
        QCOMPARE(vault.ok(), decodes);
        if (decodes)
            QCOMPARE(vault->toJson().jsonData(), json);
    }

    void newInstallationCreatesTheItemWithTheFirstWrite()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        SecretsVault vault(keychain);
        QVERIFY(!vault.readVaultSecret(QStringLiteral("anthropic_api_key")));
        vault.writeVaultSecret(QString(), QStringLiteral("anthropic_api_key")); // nothing stored: no write
        QCOMPARE(keychain->writeCount(), 0);
        QVERIFY(keychain->items().isEmpty());

        vault.writeVaultSecret(QStringLiteral("sk-1"), QStringLiteral("anthropic_api_key"));
        const auto item = keychain->item(service, QStringLiteral("vault"));
        QVERIFY(item);
        QCOMPARE(item->label, QStringLiteral("Plindor secrets"));
        QCOMPARE(storedVault(*keychain),
                 *JSONValue::parse(QStringView(uR"({"version":1,"groups":{"credentials":{"anthropic_api_key":"sk-1"}}})")));
        // The count is taken as a baseline, so the next check asks only that storing the same
        // value again adds no write, whatever the first save needed.
        const int writes = keychain->writeCount();

        vault.writeVaultSecret(QStringLiteral("sk-1"), QStringLiteral("anthropic_api_key")); // unchanged
        QCOMPARE(keychain->writeCount(), writes);
        vault.writeVaultSecret(QString(), QStringLiteral("anthropic_api_key")); // removes the key and the group
        // Removing the last secret leaves the item in place with an empty "groups" object; the
        // item itself is not deleted.
        QCOMPARE(storedVault(*keychain), *JSONValue::parse(QStringView(uR"({"version":1,"groups":{}})")));
        QVERIFY(!vault.readVaultSecret(QStringLiteral("anthropic_api_key")));
    }

    void unknownContentSurvivesAWrite()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        // Both the version and the group differ from what a new vault writes. The write must add
        // "environment" beside "future" and leave the version at 2, not set it back to 1.
        keychain->put(service, QStringLiteral("vault"), R"({"version":2,"groups":{"future":{"k":"v"}}})");
        SecretsVault vault(keychain);
        vault.writeVaultSecret(QStringLiteral("x"), QStringLiteral("env_vars"));
        QCOMPARE(storedVault(*keychain),
                 *JSONValue::parse(QStringView(uR"({"version":2,"groups":{"future":{"k":"v"},"environment":{"variables":"x"}}})")));
    }

    void failedSaveKeepsTheLastSavedState()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        SecretsVault vault(keychain);
        vault.writeVaultSecret(QStringLiteral("one"), QStringLiteral("openai_api_key"));
        keychain->setWritesFail(true);
        vault.writeVaultSecret(QStringLiteral("two"), QStringLiteral("openai_api_key"));
        // The failed "two" must not linger in memory: the vault answers with "one", which is what
        // the keychain still holds. The later "three" shows that a failed save does not block the
        // next one.
        QCOMPARE(vault.readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("one"));
        keychain->setWritesFail(false);
        vault.writeVaultSecret(QStringLiteral("three"), QStringLiteral("openai_api_key"));
        QCOMPARE(vault.readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("three"));
    }

    void unreadableItemIsNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("readFails");
        // This content is valid and only the read fails; in the other rows the read works and the
        // content cannot be decoded. Both kinds must end in the same unavailable state.
        QTest::newRow("read fails") << QByteArray(R"({"version":1,"groups":{}})") << true;
        QTest::newRow("not JSON") << QByteArray("garbage") << false;
        QTest::newRow("no groups") << QByteArray(R"({"version":1})") << false;
    }

    void unreadableItemIsNeverOverwritten()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, readFails);
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->put(service, QStringLiteral("vault"), stored);
        keychain->setReadsFail(readFails);
        SecretsVault vault(keychain);
        QVERIFY(!vault.readVaultSecret(QStringLiteral("env_vars")));
        QVERIFY(vault.isUnavailable());
        // Reads work again from here, so only the state the vault remembers can hold back the
        // write. In the first row the stored document would even decode now.
        keychain->setReadsFail(false);
        vault.writeVaultSecret(QStringLiteral("new"), QStringLiteral("env_vars"));
        QVERIFY(!vault.readVaultSecret(QStringLiteral("env_vars"))); // sticky for this run
        QCOMPARE(keychain->writeCount(), 0);
        QCOMPARE(keychain->item(service, QStringLiteral("vault"))->data, stored);

        // The next run tries again from scratch.
        keychain->put(service, QStringLiteral("vault"), R"({"version":1,"groups":{"environment":{"variables":"v"}}})");
        SecretsVault restarted(keychain);
        QCOMPARE(restarted.readVaultSecret(QStringLiteral("env_vars")), std::optional<QString>("v"));
    }

    void legacyItemsAreMigratedOnce()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        // Seven items are seeded: five to migrate under the vault's service, one there whose read
        // fails, and one of another service that shares the account name "env_vars".
        keychain->put(service, QStringLiteral("anthropic_api_key"), "sk-legacy");
        keychain->put(service, QStringLiteral("env_vars"), "[]");
        keychain->put(service, "project_env_" + projectId, "[vars]");
        keychain->put(service, QStringLiteral("project_env_"), "bare");
        keychain->put(service, QStringLiteral("empty_one"), "");
        keychain->put(service, QStringLiteral("unreadable"), "stays");
        keychain->put(QStringLiteral("other.service"), QStringLiteral("env_vars"), "foreign");
        keychain->setReadFails(QStringLiteral("unreadable"), true);

        SecretsVault vault(keychain);
        // This first read sets off the migration, so the stored document can be checked without
        // any explicit write.
        QCOMPARE(vault.readVaultSecret(QStringLiteral("anthropic_api_key")), std::optional<QString>("sk-legacy"));
        QCOMPARE(storedVault(*keychain), *JSONValue::parse(QString::fromUtf8(R"({"version":1,"groups":{
            "credentials":{"anthropic_api_key":"sk-legacy"},
            "environment":{"variables":"[]"},
            "project/)" + projectId.toUtf8() + R"(":{"variables":"[vars]"},
            "other":{"project_env_":"bare"}}})")));
        // Migrated items (the empty one too) are gone; the unreadable one and other services stay.
        QCOMPARE(accounts(*keychain), (QStringList{"unreadable", "env_vars", "vault"}));
        // The five are the API key, the service's own "env_vars", the project variables, the bare
        // prefix and the empty item. The empty one is removed though it adds no entry to the
        // document.
        QCOMPARE(keychain->removeCount(), 5);
    }

    void legacyItemsStayUntilAMigratedVaultIsSaved()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->put(service, QStringLiteral("openai_api_key"), "sk-old");
        keychain->setWritesFail(true);
        SecretsVault vault(keychain);
        // The migrated value is served from memory although saving it failed. The old item is then
        // the only stored copy, so it must still be there.
        QCOMPARE(vault.readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("sk-old"));
        QCOMPARE(accounts(*keychain), QStringList{"openai_api_key"});

        keychain->setWritesFail(false);
        // A write of an unrelated secret saves the whole vault, the migrated entry included. Only
        // after that may the old item go.
        vault.writeVaultSecret(QStringLiteral("gw"), QStringLiteral("gateway_api_key"));
        QCOMPARE(accounts(*keychain), QStringList{"vault"});
        QCOMPARE(storedVault(*keychain),
                 *JSONValue::parse(QStringView(uR"({"version":1,"groups":{"credentials":{"openai_api_key":"sk-old","gateway_api_key":"gw"}}})")));
    }

    // A locked keyring is neither read nor unavailable: nothing is cached as empty, a write waits
    // for the unlock (opening no prompt) and goes then, and a legacy item in a locked keyring
    // gives no partial migration.
    void aLockedKeyringIsReadAfterTheUnlockAndWritesWaitForIt_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("vault item") << "vault";
        QTest::newRow("legacy item") << "openai_api_key";
    }

    void aLockedKeyringIsReadAfterTheUnlockAndWritesWaitForIt()
    {
        QFETCH(QString, account);
        auto keychain = std::make_shared<MemoryKeychain>();
        // Both rows hold the same secret, once inside the vault document and once as a legacy
        // item, so the rest of the test applies to either unchanged.
        keychain->put(service, account,
                      account == "vault" ? QByteArray(R"({"version":1,"groups":{"credentials":{"openai_api_key":"sk-old"}}})")
                                         : QByteArray("sk-old"));
        keychain->setLocked(true);
        SecretsVault vault(keychain);
        QVERIFY(!vault.readVaultSecret(QStringLiteral("openai_api_key")));
        QVERIFY(vault.isLocked());
        QVERIFY(!vault.isUnavailable());
        QVERIFY(!vault.isRead());

        // Set on the writer's thread and polled on the test's, hence atomic. The store call blocks
        // while the keyring is locked, so it needs a thread of its own.
        std::atomic<bool> held = false;
        std::thread writer([&] {
            QCOMPARE(vault.storeVaultSecret(QStringLiteral("sk-new"), QStringLiteral("openai_api_key"), [&] { held = true; }),
                     SecretsVault::Written::stored);
        });
        QTRY_VERIFY(held.load());
        // This check does not retry, so the call must already be counted as waiting when its
        // callback runs.
        QCOMPARE(vault.waitingCalls(), 1);
        QCOMPARE(keychain->unlockCount(), 0); // a write asks for no prompt
        QCOMPARE(vault.unlock(), KeychainBackend::UnlockResult::Unlocked);
        writer.join();
        QCOMPARE(vault.waitingCalls(), 0);
        QVERIFY(!vault.isLocked());
        // A fresh vault has nothing cached, so "sk-new" can only come from the keychain: the held
        // write was really saved over "sk-old".
        QCOMPARE(SecretsVault(keychain).readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("sk-new"));
    }

    // Quitting: a write that waits gives up, and an open prompt is dismissed.
    void abandonEndsWaitsAndPrompts()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        SecretsVault vault(keychain);
        vault.writeVaultSecret(QStringLiteral("one"), QStringLiteral("openai_api_key"));
        keychain->setLocked(true);
        std::atomic<bool> dismissed = false;
        // Stands for the user's answer to the prompt: the unlock handler blocks on it until the
        // abandon handler sets it. A promise gives out its future once and takes one value, so
        // each handler may run only once.
        std::promise<KeychainBackend::UnlockResult> answer;
        keychain->setUnlockHandler([&] { return answer.get_future().get(); });
        keychain->setAbandonHandler([&] {
            dismissed = true;
            answer.set_value(KeychainBackend::UnlockResult::Dismissed);
        });
        std::thread writer([&] {
            QCOMPARE(vault.storeVaultSecret(QStringLiteral("two"), QStringLiteral("openai_api_key")), SecretsVault::Written::abandoned);
        });
        std::thread asker([&] { QCOMPARE(vault.unlock(), KeychainBackend::UnlockResult::Dismissed); });
        // Both threads must be blocked before abandon() is called. Otherwise it could come before
        // the write, which would then be refused at once without ever having waited.
        QTRY_COMPARE(vault.waitingCalls(), 1);
        QTRY_VERIFY(vault.isUnlocking());
        vault.abandon();
        writer.join();
        asker.join();
        QVERIFY(dismissed.load());
        // Abandoning lasts: a later store returns at once, even on the test's own thread. The
        // keychain is still locked, so a call that waited here would hang the test.
        QCOMPARE(vault.storeVaultSecret(QStringLiteral("three"), QStringLiteral("openai_api_key")), SecretsVault::Written::abandoned);
    }

    void failedListingGivesAnEmptyVault()
    {
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->put(service, QStringLiteral("openai_api_key"), "sk-old");
        keychain->setListingFails(true);
        SecretsVault vault(keychain);
        // A failed listing hides the old secret but, unlike a failed read of the vault item, does
        // not make the vault unavailable. Nothing is written and the old item stays.
        QVERIFY(!vault.readVaultSecret(QStringLiteral("openai_api_key")));
        QVERIFY(!vault.isUnavailable());
        QCOMPARE(keychain->writeCount(), 0);
        QCOMPARE(accounts(*keychain), QStringList{"openai_api_key"});
    }
};

PLINDOR_TEST_MAIN(TestSecretsVault)
#include "tst_secretsvault.moc"
