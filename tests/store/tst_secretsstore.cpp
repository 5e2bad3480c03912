#include "store/MemoryKeychain.h"
#include "store/SecretsStore.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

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
