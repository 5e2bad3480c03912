#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "workflow/AgentCredentials.h"
#include "store/TestLogin.h"

#include <QList>
#include <QMap>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvane {

class SerialQueue;
class SecretsVault;

// The application's one live copy of its secrets: the five credentials of the settings, the
// global variables, and each project's variables and test logins. Lives on the GUI thread;
// every change is written through to the vault by a background queue, in the order made.
// Setters notify only when the value changes; in-place edits always notify. A value set here
// that the keyring refuses stays in memory marked `notStored`; project lists stored through
// `storeProjectSecrets` are put back instead, and the caller hears why.
class SecretsStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString anthropicAPIKey READ anthropicAPIKey WRITE setAnthropicAPIKey NOTIFY anthropicAPIKeyChanged)
    Q_PROPERTY(QString claudeOAuthToken READ claudeOAuthToken WRITE setClaudeOAuthToken NOTIFY claudeOAuthTokenChanged)
    Q_PROPERTY(QString openAIAPIKey READ openAIAPIKey WRITE setOpenAIAPIKey NOTIFY openAIAPIKeyChanged)
    Q_PROPERTY(QString gatewayAPIKey READ gatewayAPIKey WRITE setGatewayAPIKey NOTIFY gatewayAPIKeyChanged)
    Q_PROPERTY(QString cloudflareToken READ cloudflareToken WRITE setCloudflareToken NOTIFY cloudflareTokenChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    // The values of the settings whose keyring write can be refused on its own.
    enum class Secret { anthropicAPIKey, claudeOAuthToken, openAIAPIKey, gatewayAPIKey, cloudflareToken, variables };

    // One variable row, as typed.
    struct EnvVar
    {
        QUuid id = QUuid::createUuid();
        QString name;
        QString value;

        // {"id": canonical upper-case UUID, "name", "value"}; all three are required.
        JSONValue toJson() const;
        static Result<EnvVar, QString> fromJson(const JSONValue &json);

        friend bool operator==(const EnvVar &, const EnvVar &) = default;
    };

    // On the application's vault (the desktop keyring).
    explicit SecretsStore(QObject *parent = nullptr);
    explicit SecretsStore(SecretsVault &vault, QObject *parent = nullptr);
    // Finishes the writes still queued.
    ~SecretsStore() override;

    QString anthropicAPIKey() const { return m_anthropicAPIKey; }
    QString claudeOAuthToken() const { return m_claudeOAuthToken; }
    QString openAIAPIKey() const { return m_openAIAPIKey; }
    QString gatewayAPIKey() const { return m_gatewayAPIKey; }
    QString cloudflareToken() const { return m_cloudflareToken; }
    // Each assignment is written through, changed or not (an unchanged value changes nothing
    // in the vault); an empty text removes the stored credential.
    void setAnthropicAPIKey(const QString &value);
    void setClaudeOAuthToken(const QString &value);
    void setOpenAIAPIKey(const QString &value);
    void setGatewayAPIKey(const QString &value);
    void setCloudflareToken(const QString &value);

    const QList<EnvVar> &variables() const { return m_variables; }
    // A whole new list; written through in any case.
    void setVariables(const QList<EnvVar> &variables);
    // An edit in place (a row added, removed or changed): always notifies and writes through.
    void editVariables(const std::function<void(QList<EnvVar> &)> &edit);
    // Writes the whole list of global variables to the vault.
    void persistVariables();

    // The project maps. Assigning them changes only the copy in memory; the vault is reached
    // through setProjectVariables, setProjectLogins and removeProject.
    const QMap<QUuid, QList<EnvVar>> &projectVariables() const { return m_projectVariables; }
    const QMap<QUuid, QList<TestLogin>> &projectLogins() const { return m_projectLogins; }
    void setProjectVariablesMap(const QMap<QUuid, QList<EnvVar>> &map);
    void setProjectLoginsMap(const QMap<QUuid, QList<TestLogin>> &map);

    void setProjectVariables(const QList<EnvVar> &variables, const QUuid &project);
    void setProjectLogins(const QList<TestLogin> &logins, const QUuid &project);
    // Replaces the project's variables and test logins (an absent list stays as it is) and
    // answers once the keyring has written them. A list the keyring refused goes back in memory
    // to what it was, and the error says why. Fails while the stored secrets are not loaded.
    // While no keyring answered the load, the lists are kept in memory until quit (as the views
    // say) and this succeeds.
    QCoro::Task<Result<void, QString>> storeProjectSecrets(QUuid project, std::optional<QList<EnvVar>> variables,
                                                           std::optional<QList<TestLogin>> logins);
    // Forgets the project's variables and logins, in memory and in the vault (even while
    // writes are suppressed).
    void removeProject(const QUuid &project);

    bool loaded() const { return m_loaded; }
    // After the load: no keyring answered (or its item could not be read), so nothing set here
    // outlives the run. Settled before `loadedChanged`.
    bool keyringUnavailable() const { return m_keyringUnavailable; }
    // The projects' variables and logins have been read (after `loadProjectSecrets`); until then
    // the per-project maps are empty for every project, whatever is stored.
    bool projectSecretsLoaded() const { return m_projectSecretsLoaded; }
    bool suppressWrites() const { return m_suppressWrites; }

    // The value in memory is not what the keyring holds: the keyring, though it read fine,
    // refused its last write (a locked collection, a dismissed unlock prompt). The value holds
    // until quit; the next write the keyring takes clears this. Never set while the keyring is
    // unavailable (`keyringUnavailable` says that for every value).
    bool notStored(Secret secret) const;
    // Why a write was refused, for the views to say.
    static QString refusedWriteText();
    // Resumes once every write queued so far has been answered and `notStored` reflects it.
    QCoro::Task<> whenWritten();

    // Resumes once both `load` and `loadProjectSecrets` have finished: a list built before then
    // would replace variables not yet read.
    QCoro::Task<> whenLoaded();

    // Reads the stored global values in the background and applies them; opens write-through.
    QCoro::Task<> load();
    // Reads the variables and logins of the given projects and fills both maps (every project
    // named gets an entry); writes nothing back.
    QCoro::Task<> loadProjectSecrets(QList<QUuid> projects);

    // Trimmed, non-blank names to values as stored; a later row wins over an earlier one.
    QMap<QString, QString> variableDictionary() const;
    QMap<QString, QString> projectVariableDictionary(const QUuid &project) const;

    // The model credentials agents get: the settings first, else the global variables (by
    // name, and for the Anthropic ones also by their key prefixes).
    AgentCredentials agentCredentials() const;
    // "Settings → Credentials", "Settings → Environment", or absent.
    std::optional<QString> claudeCredentialSource() const;
    // Global variables that look meant as Claude credentials but that agents never receive.
    QStringList misplacedCredentialVariables() const;

    // What Anthropic API keys and Claude OAuth tokens begin with.
    static QString anthropicAPIKeyPrefix();
    static QString claudeOAuthTokenPrefix();

    static std::optional<QList<EnvVar>> decodeVariables(const QString &json);
    // The compact JSON text of the list; the empty text for an empty list.
    static QString variablesJSON(const QList<EnvVar> &variables);
    static bool isMisplacedCredential(const EnvVar &variable);

    // Blocks until every write queued so far has reached the vault (tests, shutdown).
    void waitForWrites();

    static QString projectVariablesAccount(const QUuid &project);
    static QString projectLoginsAccount(const QUuid &project);

Q_SIGNALS:
    void anthropicAPIKeyChanged();
    void claudeOAuthTokenChanged();
    void openAIAPIKeyChanged();
    void gatewayAPIKeyChanged();
    void cloudflareTokenChanged();
    void variablesChanged();
    void projectVariablesChanged();
    void projectLoginsChanged();
    void loadedChanged();
    void projectSecretsLoadedChanged();
    // A write was refused, or a later write of a value that was refused went through.
    void storedStateChanged();

private:
    void markProjectSecretsLoaded();
    void setCredential(QString &field, const QString &value, const QString &account,
                       void (SecretsStore::*changed)());
    // How the vault answered the writes of one job, account by account.
    enum class Outcome { stored, refused, unavailable };
    using Outcomes = QList<std::pair<QString, Outcome>>;
    // (account, text) pairs, one job; answers once the job has run, after `notStored` has taken
    // its outcomes in.
    QFuture<Outcomes> queueWrite(QList<std::pair<QString, QString>> writes);
    void takeOutcomes(const Outcomes &outcomes);

    SecretsVault &m_vault;
    std::unique_ptr<SerialQueue> m_writes;
    QString m_anthropicAPIKey;
    QString m_claudeOAuthToken;
    QString m_openAIAPIKey;
    QString m_gatewayAPIKey;
    QString m_cloudflareToken;
    QList<EnvVar> m_variables;
    QMap<QUuid, QList<EnvVar>> m_projectVariables;
    QMap<QUuid, QList<TestLogin>> m_projectLogins;
    bool m_projectSecretsLoaded = false;
    bool m_loaded = false;
    bool m_keyringUnavailable = false;
    bool m_suppressWrites = true;
    QSet<QString> m_refusedAccounts;
};

} // namespace corvane
