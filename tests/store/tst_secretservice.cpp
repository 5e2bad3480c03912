// The vault on the desktop keyring. Runs against the private keyring that
// scripts/run-tests.sh starts; skipped where no Secret Service is on the session bus.
#include "store/SecretServiceKeychain.h"
#include "store/SecretsVault.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>
#include <QUuid>

using namespace corvane;

class TestSecretService : public QObject
{
    Q_OBJECT

    // A service name of this run only, so nothing else in the keyring is touched.
    const QString m_service = QStringLiteral("com.velmora.corvane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretServiceKeychain m_keychain;

private Q_SLOTS:
    void initTestCase()
    {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            QSKIP("no Secret Service on the session bus (run through scripts/run-tests.sh)");
    }

    void cleanupTestCase()
    {
        if (const auto left = m_keychain.accounts(m_service)) {
            for (const QString &account : *left)
                m_keychain.remove(m_service, account);
        }
    }

    void itemLifecycle()
    {
        const QString account = QStringLiteral("item");
        QCOMPARE(m_keychain.read(m_service, account).status, KeychainRead::Status::Missing);
        QCOMPARE(m_keychain.update(m_service, account, "x"), KeychainBackend::WriteStatus::Missing);
        QVERIFY(!m_keychain.accounts(m_service));

        const QByteArray data = QStringLiteral(R"({"k":"välue"})").toUtf8();
        QCOMPARE(m_keychain.add(m_service, account, QStringLiteral("Plindor secrets"), data), KeychainBackend::WriteStatus::Written);
        // The throw-away keyring is open: nothing here asks for a prompt.
        QCOMPARE(m_keychain.state(m_service, account), KeyringState::Unlocked);
        QCOMPARE(m_keychain.unlock(m_service, account), KeychainBackend::UnlockResult::Unlocked);
        KeychainRead read = m_keychain.read(m_service, account);
        QCOMPARE(read.status, KeychainRead::Status::Found);
        QCOMPARE(read.data, data);

        QCOMPARE(m_keychain.update(m_service, account, "second"), KeychainBackend::WriteStatus::Written);
        QCOMPARE(m_keychain.read(m_service, account).data, QByteArray("second"));
        QCOMPARE(m_keychain.accounts(m_service), std::optional<QStringList>(QStringList{account}));

        m_keychain.remove(m_service, account);
        QCOMPARE(m_keychain.read(m_service, account).status, KeychainRead::Status::Missing);
    }

    // Quitting: after `abandon` no call reaches the keyring, so none can wait on it.
    void abandonedCallsFailAtOnce()
    {
        SecretServiceKeychain ending;
        const QString account = QStringLiteral("abandoned");
        ending.abandon();
        QCOMPARE(ending.read(m_service, account).status, KeychainRead::Status::Failed);
        QCOMPARE(ending.add(m_service, account, QStringLiteral("x"), "x"), KeychainBackend::WriteStatus::Failed);
        QCOMPARE(ending.state(m_service, account), KeyringState::Unavailable);
        QCOMPARE(ending.unlock(m_service, account), KeychainBackend::UnlockResult::Failed);
        QCOMPARE(m_keychain.read(m_service, account).status, KeychainRead::Status::Missing); // another one answers
    }

    void vaultMigratesAndSurvivesARestart()
    {
        // The vault's own service name is fixed; here it runs on this run's service through a
        // backend that maps it.
        struct Mapped final : KeychainBackend
        {
            SecretServiceKeychain &real;
            QString service;
            Mapped(SecretServiceKeychain &r, QString s) : real(r), service(std::move(s)) {}
            KeychainRead read(const QString &, const QString &a) override { return real.read(service, a); }
            WriteStatus update(const QString &, const QString &a, const QByteArray &d) override
            {
                return real.update(service, a, d);
            }
            WriteStatus add(const QString &, const QString &a, const QString &l, const QByteArray &d) override
            {
                return real.add(service, a, l, d);
            }
            std::optional<QStringList> accounts(const QString &) override { return real.accounts(service); }
            void remove(const QString &, const QString &a) override { real.remove(service, a); }
            KeyringState state(const QString &, const QString &a) override { return real.state(service, a); }
            UnlockResult unlock(const QString &, const QString &a) override { return real.unlock(service, a); }
            void abandon() override { real.abandon(); }
        };
        auto backend = std::make_shared<Mapped>(m_keychain, m_service);
        QCOMPARE(m_keychain.add(m_service, QStringLiteral("openai_api_key"), QStringLiteral("old layout"), "sk-legacy"),
                 KeychainBackend::WriteStatus::Written);

        {
            SecretsVault vault(backend);
            QCOMPARE(vault.readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("sk-legacy"));
            QCOMPARE(m_keychain.accounts(m_service), std::optional<QStringList>(QStringList{"vault"}));
            vault.writeVaultSecret(QStringLiteral("token"), QStringLiteral("remote_token_ABC"));
        }
        SecretsVault restarted(backend);
        QCOMPARE(restarted.readVaultSecret(QStringLiteral("remote_token_ABC")), std::optional<QString>("token"));
        QCOMPARE(restarted.readVaultSecret(QStringLiteral("openai_api_key")), std::optional<QString>("sk-legacy"));
    }
};

PLINDOR_TEST_MAIN(TestSecretService)
#include "tst_secretservice.moc"
