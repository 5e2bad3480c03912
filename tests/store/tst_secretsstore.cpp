#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace corvane;

namespace {

using EnvVar = SecretsStore::EnvVar;
using Vars = QList<EnvVar>;

const QString service = SecretsVault::service;
const QUuid projectA = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

EnvVar var(const QString &name, const QString &value)
{
    return EnvVar{QUuid::createUuid(), name, value};
}

// A store on an in-memory keyring, loaded so that changes are written through.
struct Fixture
{
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    SecretsVault vault{keychain};
    SecretsStore store{vault};

    void load() { QCoro::waitFor(store.load()); }
    // What the keyring holds for an account, read by a fresh process.
    std::optional<QString> stored(const QString &account)
    {
        store.waitForWrites();
        return SecretsVault(keychain).readVaultSecret(account);
    }
};

// The keyring's unlock prompt, answered by the test: `ask` waits (on the unlocking thread) until
// `answer`, as the desktop's prompt waits for the user.
struct Prompt
{
    std::mutex lock;
    std::condition_variable answered;
    int asked = 0;
    std::optional<KeychainBackend::UnlockResult> answer;

    explicit Prompt(MemoryKeychain &keychain)
    {
        keychain.setUnlockHandler([this] {
            std::unique_lock locker(lock);
            ++asked;
            answered.wait(locker, [&] { return answer.has_value(); });
            return *std::exchange(answer, std::nullopt);
        });
        // Quitting dismisses it.
        keychain.setAbandonHandler([this] { reply(KeychainBackend::UnlockResult::Dismissed); });
    }
    void reply(KeychainBackend::UnlockResult result)
    {
        const std::lock_guard locker(lock);
        answer = result;
        answered.notify_all();
    }
    int prompts()
    {
        const std::lock_guard locker(lock);
        return asked;
    }
};

} // namespace

class TestSecretsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesBeforeLoadAreSuppressedAndReplaced()
    {
        Fixture f;
        f.keychain->put(service, QStringLiteral("vault"),
                        R"({"version":1,"groups":{"credentials":{"openai_api_key":"sk-stored"}}})");
        QVERIFY(f.store.suppressWrites());
        f.store.setOpenAIAPIKey(QStringLiteral("typed early"));
        f.store.setVariables({var("A", "1")});
        f.store.waitForWrites();
        QCOMPARE(f.keychain->writeCount(), 0);

        QSignalSpy loaded(&f.store, &SecretsStore::loadedChanged);
        f.load();
        QCOMPARE(loaded.count(), 1);
        QVERIFY(f.store.loaded());
        QVERIFY(!f.store.suppressWrites());
        QCOMPARE(f.store.openAIAPIKey(), QStringLiteral("sk-stored"));
        QVERIFY(f.store.variables().isEmpty());
        QCOMPARE(f.keychain->writeCount(), 0); // applying the stored values writes nothing back
    }

    void writesGoThroughInOrder()
    {
        Fixture f;
        f.load();
        for (const char *value : {"one", "", "three", "four"})
            f.store.setCloudflareToken(QString::fromLatin1(value));
        QCOMPARE(f.stored(QStringLiteral("cloudflare_bridge_token")), std::optional<QString>("four"));

        f.store.setCloudflareToken(QString()); // clearing deletes the entry
        QCOMPARE(f.stored(QStringLiteral("cloudflare_bridge_token")), std::nullopt);

        f.store.setVariables({var("A", "1"), var("B", "2")});
        f.store.editVariables([](Vars &rows) { rows.removeFirst(); });
        const auto decoded = SecretsStore::decodeVariables(*f.stored(QStringLiteral("env_vars")));
        QCOMPARE(decoded, std::optional<Vars>(f.store.variables()));
        f.store.editVariables([](Vars &rows) { rows.clear(); }); // the last variable removes the entry
        QCOMPARE(f.stored(QStringLiteral("env_vars")), std::nullopt);
    }

    void sameValueNotifiesNothingAndChangesNothing()
    {
        Fixture f;
        f.load();
        f.store.setAnthropicAPIKey(QStringLiteral("sk-ant-x"));
        f.store.waitForWrites();
        const int writes = f.keychain->writeCount();
        QSignalSpy changed(&f.store, &SecretsStore::anthropicAPIKeyChanged);
        QSignalSpy variablesChanged(&f.store, &SecretsStore::variablesChanged);
        f.store.setAnthropicAPIKey(QStringLiteral("sk-ant-x"));
        f.store.setVariables({});
        f.store.waitForWrites();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(variablesChanged.count(), 0);
        QCOMPARE(f.keychain->writeCount(), writes);
        f.store.editVariables([](Vars &) {}); // an edit in place always notifies
        QCOMPARE(variablesChanged.count(), 1);
    }

    void projectSecrets()
    {
        Fixture f;
        f.load();
        TestLogin login;
        login.name = QStringLiteral("admin");
        login.origins = {QStringLiteral("http://localhost:3000")};
        login.username = QStringLiteral("a@example.test");
        login.password = QStringLiteral("pw");
        f.store.setProjectVariables({var("TOKEN", "t")}, projectA);
        f.store.setProjectLogins({login}, projectA);
        const QString id = projectA.toString(QUuid::WithoutBraces).toUpper();
        QVERIFY(f.stored(QStringLiteral("project_env_") + id));
        QVERIFY(f.stored(QStringLiteral("project_logins_") + id));

        // A fresh store reads them back.
        SecretsVault restartedVault(f.keychain);
        SecretsStore restarted(restartedVault);
        const QUuid unknown = QUuid::createUuid();
        QCoro::waitFor(restarted.loadProjectSecrets({projectA, unknown}));
        QCOMPARE(restarted.projectVariableDictionary(projectA), (QMap<QString, QString>{{"TOKEN", "t"}}));
        QCOMPARE(restarted.projectLogins().value(projectA), QList<TestLogin>{login});
        QVERIFY(restarted.projectVariables().contains(unknown));
        QVERIFY(restarted.projectLogins().value(unknown).isEmpty());

        f.store.removeProject(projectA);
        QVERIFY(!f.store.projectVariables().contains(projectA));
        f.store.waitForWrites();
        QCOMPARE(SecretVault::fromJson(*JSONValue::parse(QByteArrayView(
                     f.keychain->item(service, QStringLiteral("vault"))->data))).value().groups.size(),
                 size_t(0)); // the project's group left the vault
    }

    void removeProjectWritesEvenWhileSuppressed()
    {
        Fixture f;
        f.keychain->put(service, QStringLiteral("vault"),
                        QStringLiteral(R"({"version":1,"groups":{"project/%1":{"variables":"[]"}}})")
                            .arg(projectA.toString(QUuid::WithoutBraces).toUpper())
                            .toUtf8());
        f.store.removeProject(projectA);
        QCOMPARE(f.stored(QStringLiteral("project_env_") + projectA.toString(QUuid::WithoutBraces).toUpper()),
                 std::nullopt);
    }

    void undecodableListsReadAsEmpty()
    {
        Fixture f;
        const QString id = projectA.toString(QUuid::WithoutBraces).toUpper();
        f.keychain->put(service, QStringLiteral("vault"),
                        QStringLiteral("{\"version\":1,\"groups\":{\"environment\":{\"variables\":"
                                       "\"[{\\\"name\\\":\\\"A\\\"}]\"},\"project/%1\":{\"logins\":\"not json\"}}}")
                            .arg(id)
                            .toUtf8());
        f.load();
        QCoro::waitFor(f.store.loadProjectSecrets({projectA}));
        QVERIFY(f.store.variables().isEmpty());
        QVERIFY(f.store.projectLogins().value(projectA).isEmpty());
        // The stored text stays until the list is changed.
        QCOMPARE(f.stored(QStringLiteral("env_vars")), std::optional<QString>(R"([{"name":"A"}])"));
    }

    void unavailableKeyringLosesNothingStored()
    {
        Fixture f;
        const QByteArray original = "not a vault";
        f.keychain->put(service, QStringLiteral("vault"), original);
        f.load();
        QVERIFY(f.store.loaded());
        QVERIFY(f.store.anthropicAPIKey().isEmpty());
        f.store.setAnthropicAPIKey(QStringLiteral("sk-ant-new"));
        f.store.setVariables({var("A", "1")});
        f.store.waitForWrites();
        QCOMPARE(f.store.anthropicAPIKey(), QStringLiteral("sk-ant-new")); // kept in memory
        QCOMPARE(f.keychain->item(service, QStringLiteral("vault"))->data, original);
        QCOMPARE(f.keychain->writeCount(), 0);
    }

    // The keyring read fine, then refuses writes: the value stays in memory, marked as not
    // stored, until a write the keyring takes. An unavailable keyring marks nothing (the views
    // say that for every value).
    void refusedWritesAreMarkedUntilOneIsTaken()
    {
        Fixture f;
        f.load();
        QSignalSpy changed(&f.store, &SecretsStore::storedStateChanged);
        f.keychain->setWritesFail(true);
        f.store.setOpenAIAPIKey(QStringLiteral("sk-new"));
        QCoro::waitFor(f.store.whenWritten());
        QVERIFY(f.store.notStored(SecretsStore::Secret::openAIAPIKey));
        QVERIFY(!f.store.notStored(SecretsStore::Secret::anthropicAPIKey));
        QCOMPARE(f.store.openAIAPIKey(), QStringLiteral("sk-new"));
        QCOMPARE(changed.count(), 1);
        f.store.setOpenAIAPIKey(QStringLiteral("sk-newer")); // refused again: nothing new to say
        QCoro::waitFor(f.store.whenWritten());
        QCOMPARE(changed.count(), 1);

        f.keychain->setWritesFail(false);
        f.store.setOpenAIAPIKey(QStringLiteral("sk-newer"));
        QCoro::waitFor(f.store.whenWritten());
        QVERIFY(!f.store.notStored(SecretsStore::Secret::openAIAPIKey));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(f.stored(QStringLiteral("openai_api_key")), std::optional<QString>("sk-newer"));

        Fixture unavailable;
        unavailable.keychain->setReadsFail(true);
        unavailable.load();
        unavailable.store.setOpenAIAPIKey(QStringLiteral("sk-new"));
        QCoro::waitFor(unavailable.store.whenWritten());
        QVERIFY(!unavailable.store.notStored(SecretsStore::Secret::openAIAPIKey));
    }

    // A project's lists the keyring refused go back to what it holds; one changed meanwhile stands.
    void refusedProjectSecretsAreRestored()
    {
        Fixture f;
        f.load();
        QCoro::waitFor(f.store.loadProjectSecrets({projectA}));
        const Vars kept{var("KEPT", "k")};
        QVERIFY(QCoro::waitFor(f.store.storeProjectSecrets(projectA, kept, std::nullopt)).ok());
        f.keychain->setWritesFail(true);
        QSignalSpy variablesChanged(&f.store, &SecretsStore::projectVariablesChanged);
        const auto refused = QCoro::waitFor(f.store.storeProjectSecrets(projectA, Vars{var("NEW", "n")}, QList<TestLogin>{}));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error(), SecretsStore::refusedWriteText());
        QCOMPARE(f.store.projectVariables().value(projectA), kept);
        QCOMPARE(variablesChanged.count(), 2); // set, then put back
        QCOMPARE(f.stored(SecretsStore::projectVariablesAccount(projectA)), SecretsStore::variablesJSON(kept));

        // A list set while the refused write was on its way is not undone by its answer.
        const Vars later{var("LATER", "l")};
        auto storing = f.store.storeProjectSecrets(projectA, Vars{var("NEW", "n")}, std::nullopt);
        f.store.setProjectVariablesMap({{projectA, later}});
        QVERIFY(!QCoro::waitFor(std::move(storing)).ok());
        QCOMPARE(f.store.projectVariables().value(projectA), later);

        // Nothing is written before the stored lists were read.
        Fixture early;
        early.load();
        QVERIFY(!QCoro::waitFor(early.store.storeProjectSecrets(projectA, kept, std::nullopt)).ok());
        QVERIFY(early.store.projectVariables().isEmpty());
    }

    // Locked at the start: nothing is taken for empty. The store is held, asks once, and reads the
    // vault when the keyring opens; a cancelled prompt keeps it held, and the next unlock reads it.
    void aStoreLockedAtTheStartIsHeldUntilTheUnlockReadsIt()
    {
        Fixture f;
        f.keychain->put(service, QStringLiteral("vault"),
                        R"({"version":1,"groups":{"credentials":{"anthropic_api_key":"sk-ant-stored"}}})");
        f.keychain->setLocked(true);
        Prompt prompt(*f.keychain);
        f.load();
        QVERIFY(f.store.held());
        QVERIFY(f.store.keyringLocked());
        QVERIFY(!f.store.loaded());
        QVERIFY(f.store.anthropicAPIKey().isEmpty());
        QCoro::waitFor(f.store.loadProjectSecrets({projectA})); // read with the rest, later
        QVERIFY(!f.store.projectSecretsLoaded());
        QTRY_COMPARE(prompt.prompts(), 1); // the start-up's one prompt
        QVERIFY(f.store.unlocking());
        // Asked again meanwhile: the same prompt answers both.
        auto again = f.store.unlockKeyring();
        prompt.reply(KeychainBackend::UnlockResult::Dismissed);
        QVERIFY(!QCoro::waitFor(std::move(again)));
        QCOMPARE(prompt.prompts(), 1);
        QVERIFY(f.store.held());
        QVERIFY(!f.store.unlocking());

        auto unlocking = f.store.unlockKeyring();
        QTRY_COMPARE(prompt.prompts(), 2);
        prompt.reply(KeychainBackend::UnlockResult::Unlocked);
        QVERIFY(QCoro::waitFor(std::move(unlocking)));
        QTRY_VERIFY(f.store.loaded());
        QVERIFY(!f.store.held());
        QVERIFY(!f.store.keyringLocked());
        QVERIFY(f.store.projectSecretsLoaded());
        QCOMPARE(f.store.anthropicAPIKey(), QStringLiteral("sk-ant-stored"));
        QCOMPARE(f.keychain->writeCount(), 0);
    }

    // A keyring that locks again after the load: writes find it so, wait without asking for a
    // prompt, and go once each, in order, after the unlock.
    void writesWaitForTheUnlockAndGoInOrder()
    {
        Fixture f;
        f.load();
        f.keychain->setLocked(true);
        Prompt prompt(*f.keychain);
        QSignalSpy pending(&f.store, &SecretsStore::writesPendingChanged);
        f.store.setAnthropicAPIKey(QStringLiteral("sk-ant-first"));
        f.store.setVariables({var("A", "1")});
        f.store.setAnthropicAPIKey(QStringLiteral("sk-ant-second"));
        QTRY_VERIFY(f.store.keyringLocked());
        QVERIFY(f.store.writePending(SecretsStore::Secret::anthropicAPIKey));
        QVERIFY(f.store.writePending(SecretsStore::Secret::variables));
        QCOMPARE(prompt.prompts(), 0); // no write asks
        QCOMPARE(f.keychain->unlockCount(), 0);
        QVERIFY(!f.store.notStored(SecretsStore::Secret::anthropicAPIKey)); // waiting, not refused

        auto unlocking = f.store.unlockKeyring();
        QTRY_COMPARE(prompt.prompts(), 1);
        prompt.reply(KeychainBackend::UnlockResult::Unlocked);
        QVERIFY(QCoro::waitFor(std::move(unlocking)));
        QCoro::waitFor(f.store.whenWritten());
        QVERIFY(!f.store.writePending(SecretsStore::Secret::anthropicAPIKey));
        QVERIFY(!f.store.keyringLocked());
        QCOMPARE(f.stored(QStringLiteral("anthropic_api_key")), std::optional<QString>("sk-ant-second"));
        QVERIFY(f.stored(QStringLiteral("env_vars")));
        QVERIFY(pending.count() >= 2);
    }

    // Quit with a write waiting for a prompt nobody answers: the wait is bounded, the prompt is
    // dismissed, and what was not stored is recorded by account name only; the next start says
    // so until a value is stored, and does a lost erase itself.
    void quitRecordsWhatTheKeyringDidNotTake()
    {
        QTemporaryDir data;
        const QString record = QDir(data.path()).filePath(QStringLiteral("keyring-unsaved.json"));
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->put(service, QStringLiteral("vault"),
                      QStringLiteral(R"({"version":1,"groups":{"credentials":{"openai_api_key":"sk-old"},"project/%1":{"variables":"[]"}}})")
                          .arg(projectA.toString(QUuid::WithoutBraces).toUpper())
                          .toUtf8());
        {
            SecretsVault vault(keychain);
            SecretsStore store(vault);
            store.setUnsavedRecordPath(record);
            store.setQuitWait(std::chrono::milliseconds(200));
            QCoro::waitFor(store.load());
            keychain->setLocked(true);
            Prompt prompt(*keychain);
            store.setOpenAIAPIKey(QStringLiteral("sk-typed-secret"));
            store.removeProject(projectA);
            QTRY_VERIFY(store.keyringLocked());
            store.unlockKeyring();
            QTRY_COMPARE(prompt.prompts(), 1);
            store.finishWrites(); // the prompt is dismissed; the store goes
        }
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY(!written.contains("sk-typed-secret"));
        QCOMPARE(QFile::permissions(record) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QVERIFY(written.contains("openai_api_key"));

        keychain->startAgain();
        QCOMPARE(SecretsVault(keychain).readVaultSecret(QStringLiteral("openai_api_key")), std::nullopt); // still locked
        keychain->setLocked(false);
        SecretsVault vault(keychain);
        SecretsStore next(vault);
        next.setUnsavedRecordPath(record);
        QCoro::waitFor(next.load());
        QVERIFY(next.lostAtLastQuit(SecretsStore::Secret::openAIAPIKey));
        QVERIFY(!next.lostAtLastQuit(SecretsStore::Secret::anthropicAPIKey));
        QCOMPARE(next.openAIAPIKey(), QStringLiteral("sk-old"));
        next.waitForWrites();
        QCOMPARE(SecretsVault(keychain).readVaultSecret(SecretsStore::projectVariablesAccount(projectA)), std::nullopt);
        next.setOpenAIAPIKey(QStringLiteral("sk-again"));
        QCoro::waitFor(next.whenWritten());
        QVERIFY(!next.lostAtLastQuit(SecretsStore::Secret::openAIAPIKey));
        next.finishWrites();
        QVERIFY(!QFile::exists(record)); // nothing left to say
    }

    // A removed project's erase is said when it waits for the unlock and done after it; one the
    // keyring refuses is said and tried again at the next unlock.
    void aRemovedProjectsEraseWaitsOrIsTriedAgain()
    {
        Fixture f;
        f.keychain->put(service, QStringLiteral("vault"),
                        QStringLiteral(R"({"version":1,"groups":{"project/%1":{"variables":"[]"}}})")
                            .arg(projectA.toString(QUuid::WithoutBraces).toUpper())
                            .toUtf8());
        f.load();
        const QString account = SecretsStore::projectVariablesAccount(projectA);
        QSignalSpy deferred(&f.store, &SecretsStore::projectEraseDeferred);
        f.keychain->setLocked(true);
        f.store.removeProject(projectA);
        QTRY_COMPARE(deferred.count(), 1);
        QCOMPARE(deferred.first().at(1).toBool(), false);
        QVERIFY(QCoro::waitFor(f.store.unlockKeyring())); // no handler: it opens at once
        QCOMPARE(f.stored(account), std::nullopt);

        Fixture refusing;
        refusing.keychain->put(service, QStringLiteral("vault"),
                               QStringLiteral(R"({"version":1,"groups":{"project/%1":{"variables":"[]"}}})")
                                   .arg(projectA.toString(QUuid::WithoutBraces).toUpper())
                                   .toUtf8());
        refusing.load();
        QSignalSpy refused(&refusing.store, &SecretsStore::projectEraseDeferred);
        refusing.keychain->setWritesFail(true);
        refusing.store.removeProject(projectA);
        QTRY_COMPARE(refused.count(), 1);
        QCOMPARE(refused.first().at(1).toBool(), true);
        QVERIFY(refusing.stored(account));
        refusing.keychain->setWritesFail(false);
        QVERIFY(QCoro::waitFor(refusing.store.unlockKeyring()));
        QTRY_COMPARE(refusing.stored(account), std::nullopt);
    }

    void dictionaries()
    {
        Fixture f;
        f.store.setVariables({var("  KEY ", "first"), var("", "blank"), var("\t", "blank too"), var("KEY", " second ")});
        QCOMPARE(f.store.variableDictionary(), (QMap<QString, QString>{{"KEY", " second "}}));
        QVERIFY(f.store.projectVariableDictionary(projectA).isEmpty());
    }

    void agentCredentials_data()
    {
        QTest::addColumn<QString>("anthropic");
        QTest::addColumn<QString>("claude");
        QTest::addColumn<QString>("openai");
        QTest::addColumn<Vars>("variables");
        QTest::addColumn<AgentCredentials>("expected");
        QTest::addColumn<std::optional<QString>>("source");

        const auto none = std::optional<QString>();
        const auto s = [](const char *v) { return std::optional<QString>(QString::fromUtf8(v)); };
        QTest::newRow("settings first, trimmed")
            << " sk-ant-api-set " << "tok" << "oa" << Vars{var("ANTHROPIC_API_KEY", "other")}
            << AgentCredentials{s("sk-ant-api-set"), s("tok"), s("oa")} << s("Settings → Credentials");
        QTest::newRow("variables by name")
            << "" << "" << "" << Vars{var("ANTHROPIC_API_KEY", " k "), var("OPENAI_API_KEY", "")}
            << AgentCredentials{s("k"), none, none} << s("Settings → Environment");
        QTest::newRow("variables by prefix")
            << "" << "" << "" << Vars{var("MY_KEY", " sk-ant-api03-x "), var("TOKEN", "sk-ant-oat01-y")}
            << AgentCredentials{s("sk-ant-api03-x"), s("sk-ant-oat01-y"), none} << s("Settings → Environment");
        QTest::newRow("blank setting counts as none")
            << "   " << "" << "" << Vars{} << AgentCredentials{} << none;
        QTest::newRow("no prefix search for OpenAI")
            << "" << "" << "" << Vars{var("KEY", "sk-proj-abc")} << AgentCredentials{} << none;
    }

    void agentCredentials()
    {
        QFETCH(QString, anthropic);
        QFETCH(QString, claude);
        QFETCH(QString, openai);
        QFETCH(Vars, variables);
        QFETCH(AgentCredentials, expected);
        QFETCH(std::optional<QString>, source);
        Fixture f;
        f.store.setAnthropicAPIKey(anthropic);
        f.store.setClaudeOAuthToken(claude);
        f.store.setOpenAIAPIKey(openai);
        f.store.setVariables(variables);
        QCOMPARE(f.store.agentCredentials(), expected);
        QCOMPARE(f.store.claudeCredentialSource(), source);
    }

    void misplacedCredentials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("misplaced");
        QTest::newRow("lower-case name, no prefix") << "claude_code_oauth_token" << "abc" << true;
        QTest::newRow("lower-case name, prefix") << "claude_code_oauth_token" << " sk-ant-oat01-x" << false;
        QTest::newRow("exact name") << "ANTHROPIC_API_KEY" << "abc" << false;
        QTest::newRow("exact name with spaces") << " CLAUDE_CODE_OAUTH_TOKEN " << "abc" << false;
        QTest::newRow("other anthropic name") << "MY_ANTHROPIC" << "abc" << true;
        QTest::newRow("unrelated") << "OPENAI_API_KEY" << "abc" << false;
    }

    void misplacedCredentials()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, misplaced);
        Fixture f;
        f.store.setVariables({var(name, value), var("OTHER", "x")});
        QCOMPARE(f.store.misplacedCredentialVariables(), misplaced ? QStringList{name} : QStringList{});
    }

    void variableAndLoginForms()
    {
        const EnvVar row = var("N", "v");
        const QString json = SecretsStore::variablesJSON({row});
        QVERIFY(json.contains(row.id.toString(QUuid::WithoutBraces).toUpper()));
        QCOMPARE(SecretsStore::decodeVariables(json), std::optional<Vars>(Vars{row}));
        QCOMPARE(SecretsStore::variablesJSON({}), QString());
        QVERIFY(!SecretsStore::decodeVariables(QStringLiteral(R"([{"id":"x","name":"a","value":"b"}])")));

        const auto login = TestLogin::fromJson(*JSONValue::parse(QStringView(
            uR"({"name":"n","username":"u","password":"p","totpSecret":"JBSWY3DP","extra":1})")));
        QVERIFY(login.ok());
        QVERIFY(!login->id.isNull());
        QVERIFY(login->origins.isEmpty());
        QCOMPARE(login->totpSecret, std::optional<QString>("JBSWY3DP"));
        QCOMPARE(login->toJson().lookup(QStringLiteral("totp_secret"))->toString(), QStringLiteral("JBSWY3DP"));
        QVERIFY(!login->toJson().lookup(QStringLiteral("totpSecret")));
        QCOMPARE(TestLogin::fromJson(login->toJson()).value(), login.value());
        const auto missing = TestLogin::fromJson(*JSONValue::parse(QStringView(uR"({"name":"n","username":"u"})")));
        QCOMPARE(missing.error(), QStringLiteral("a test login needs name, username and password"));
    }
};

PLINDOR_TEST_MAIN(TestSecretsStore)
#include "tst_secretsstore.moc"
