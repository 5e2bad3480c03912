#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"
#include "workflow/AgentCredentials.h"
#include "store/TestLogin.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class SerialQueue;
class SecretsVault;
enum class KeyringState;

// The application's one live copy of its secrets: the five credentials of the settings, the
// global variables, and each project's variables and test logins. Lives on the GUI thread;
// every change is written through to the vault by a background queue, in the order made.
// Setters notify only when the value changes; in-place edits always notify. A value set here
// that the keyring refuses stays in memory marked `notStored`; project lists stored through
// `storeProjectSecrets` are put back instead, and the caller hears why.
//
// No write opens an unlock prompt: while the keyring is locked the writes wait, in order, and go
// once it is unlocked, which only `unlockKeyring` asks the user for (a window with a secret field
// when it opens, an Unlock button, the start-up). A vault the start-up found locked is not read
// and not taken for empty: the store is `held` until an unlock reads it.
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
    // writes are suppressed). An erase that waits for the unlock, or that the keyring refused, is
    // said by `projectEraseDeferred`; a refused one is tried again at the next unlock, and one
    // left at quit at the next start.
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
    // Resumes once every write queued so far has been answered and `notStored` reflects it
    // (a write that waits for the unlock, only once it went).
    QCoro::Task<> whenWritten();

    // The keyring is locked (or not made yet): the store was not read, or a write waits for the
    // unlock. Never while no keyring answered at all (`keyringUnavailable`).
    bool keyringLocked() const { return m_keyringLocked; }
    // The load found the keyring locked: nothing here is what is stored, and nothing is written,
    // until an unlock reads it. Runs that need its keys wait meanwhile.
    bool held() const { return m_held; }
    // An unlock prompt asked for by this store is open.
    bool unlocking() const { return m_unlocking; }
    // A window's ask to open the keyring as it shows is under way (a look at it, then the unlock).
    bool openingForEditing() const { return m_opening; }
    // Asks the user to unlock the keyring (or to make one); one prompt however many ask, the
    // others waiting for its answer. Once it opens, a held store is read and the writes that
    // waited go. Answers whether it is open.
    QCoro::Task<bool> unlockKeyring();
    // Asks the keyring, without a prompt, whether it is open (the user may have unlocked it
    // elsewhere): open, a held store is read and the writes that waited go.
    QCoro::Task<KeyringState> checkKeyring();
    // For a window with a secret field that opens: the keyring is asked to unlock (or be made)
    // now, when the user expects it, and not later at a write while they type.
    QCoro::Task<> openKeyringForEditing();
    // A write of the value is queued and not answered yet (it may wait for the unlock).
    bool writePending(Secret secret) const;
    bool writePending(const QString &account) const { return m_pending.value(account) > 0; }
    // A write of the value waits for the keyring to be unlocked.
    bool writeWaiting(Secret secret) const;
    // Some write waits for the keyring to be unlocked.
    bool writesWaiting() const { return !m_waiting.isEmpty(); }
    // Typed in the last run, that run quit before the keyring took it: the keyring holds what it
    // held before (or nothing). Cleared when a value is stored for it.
    bool lostAtLastQuit(Secret secret) const;
    bool projectSecretsLostAtLastQuit(const QUuid &project) const;
    static QString lostAtLastQuitText();
    // Where the record of what quit left unstored is kept between runs (names of accounts, never
    // a value); none: nothing is recorded.
    void setUnsavedRecordPath(const QString &path) { m_recordPath = path; }
    // How long the end of the store (quitting) waits for writes the keyring has not answered.
    void setQuitWait(std::chrono::milliseconds wait) { m_quitWait = wait; }
    // Quitting: waits at most the quit wait for the writes still queued, then dismisses an
    // unlock prompt still open (so that none outlives the application), gives up the writes
    // that still wait and records which they were. Once; the destructor does it too.
    void finishWrites();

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
    // A write was refused, or a later write of a value that was refused (or lost at the last
    // quit) went through.
    void storedStateChanged();
    // A write was queued or answered, or began to wait for the unlock (`writePending`).
    void writesPendingChanged();
    // `keyringLocked`, `held` or `unlocking` changed.
    void keyringStateChanged();
    // The project's erase waits for the keyring to be unlocked (`refused` false) or the keyring
    // refused it; it is done at the next unlock.
    void projectEraseDeferred(const QUuid &project, bool refused);

private:
    void markProjectSecretsLoaded();
    void setCredential(QString &field, const QString &value, const QString &account,
                       void (SecretsStore::*changed)());
    // How the vault answered the writes of one job, account by account.
    enum class Outcome { stored, refused, unavailable, abandoned };
    using Outcomes = QList<std::pair<QString, Outcome>>;
    // One write of a job: an erase leaves nothing to enter again when it is lost.
    struct Write
    {
        QString account;
        QString text;
        bool erase = false;
    };
    // One job; answers once the job has run, after `notStored` has taken its outcomes in.
    QFuture<Outcomes> queueWrite(QList<Write> writes);
    void takeOutcomes(const QList<Write> &writes, const Outcomes &outcomes);
    void writeWaits(const QString &account);
    // The project whose variables or logins the account holds, if it is one of those.
    static std::optional<QUuid> projectOfAccount(const QString &account);
    // Mirrors the vault's lock on this thread.
    void syncKeyringState();
    // The keyring opened: a held store is read, and the erases left over are done.
    QCoro::Task<> keyringOpened();
    // Reads the global values (and the projects' of `projects`) and applies them.
    QCoro::Task<bool> readAndApply(QList<QUuid> projects);
    void queueErases(const QStringList &accounts);
    void readUnsavedRecord(const QByteArray &bytes);
    void writeUnsavedRecord();

    SecretsVault &m_vault;
    std::unique_ptr<SerialQueue> m_writes;
    // Probes and unlocks, each on a thread of its own, apart from the writes that wait for them.
    // A keyring that never answers (a prompt whose dismissal it ignores) is left behind at quit
    // after a while instead of holding the application up.
    struct Asides;
    std::shared_ptr<Asides> m_asides;
    template<typename Result>
    QFuture<Result> aside(std::function<Result()> call);
    // What the writing thread hands over: the writes that quit cut short.
    struct Lost;
    std::shared_ptr<Lost> m_lost;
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
    bool m_keyringLocked = false;
    bool m_held = false;
    bool m_unlocking = false;
    // A window that shows asks the keyring to open while another window's ask is under way: they
    // are one ask, and one prompt at the most.
    bool m_opening = false;
    bool m_reading = false; // a held store is being read after the unlock
    bool m_finished = false;
    QList<QUuid> m_heldProjects; // whose secrets the held store reads once it opens
    bool m_heldProjectsAsked = false;
    QHash<QString, int> m_pending; // account -> writes queued and not answered
    QSet<QString> m_waiting;       // accounts whose write waits for the unlock
    QHash<QString, int> m_erasing; // account -> erases queued and not answered
    QSet<QUuid> m_erasesSaid;      // removed projects whose waiting erase was said
    QSet<QString> m_lostAtLastQuit;
    QSet<QString> m_pendingErases; // refused or left at quit: done at the next unlock
    QString m_recordPath;
    std::chrono::milliseconds m_quitWait{5000};
};

} // namespace corvane
