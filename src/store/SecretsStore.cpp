#include "store/SecretsStore.h"

#include "model/JSONRecordReader.h"
#include "model/StoreFile.h"
#include "model/Text.h"
#include "platform/NextSignal.h"
#include "process/SerialQueue.h"
#include "store/SecretsVault.h"

#include <QFile>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <qcoro/qcorofuture.h>

namespace corvane {

namespace {

const QString anthropicKeyPrefix = QStringLiteral("sk-ant-");
const QString apiKeyPrefix = QStringLiteral("sk-ant-api");
const QString oauthTokenPrefix = QStringLiteral("sk-ant-oat");

const QString anthropicAccount = QStringLiteral("anthropic_api_key");
const QString claudeAccount = QStringLiteral("claude_oauth_token");
const QString openAIAccount = QStringLiteral("openai_api_key");
const QString gatewayAccount = QStringLiteral("gateway_api_key");
const QString cloudflareAccount = QStringLiteral("cloudflare_bridge_token");
const QString variablesAccount = QStringLiteral("env_vars");

const QString &accountOf(SecretsStore::Secret secret)
{
    switch (secret) {
    case SecretsStore::Secret::anthropicAPIKey: return anthropicAccount;
    case SecretsStore::Secret::claudeOAuthToken: return claudeAccount;
    case SecretsStore::Secret::openAIAPIKey: return openAIAccount;
    case SecretsStore::Secret::gatewayAPIKey: return gatewayAccount;
    case SecretsStore::Secret::cloudflareToken: return cloudflareAccount;
    case SecretsStore::Secret::variables: return variablesAccount;
    }
    return variablesAccount;
}

QString accountId(const QUuid &project)
{
    return project.toString(QUuid::WithoutBraces).toUpper();
}

// The compact JSON text of a list of records; the empty text for an empty list.
template<typename T>
QString listJSON(const QList<T> &items)
{
    if (items.isEmpty())
        return QString();
    JSONValue::Array array;
    array.reserve(items.size());
    for (const T &item : items)
        array.append(item.toJson());
    return JSONValue(std::move(array)).jsonText();
}

// A JSON array of records; absent when the text or any element does not decode.
template<typename T>
std::optional<QList<T>> decodeList(const QString &json)
{
    const auto parsed = JSONValue::parse(QStringView(json));
    if (!parsed || !parsed->isArray())
        return std::nullopt;
    QList<T> items;
    for (const JSONValue &element : parsed->toArray()) {
        auto item = T::fromJson(element);
        if (!item)
            return std::nullopt;
        items.append(std::move(item).value());
    }
    return items;
}

QMap<QString, QString> dictionaryOf(const QList<SecretsStore::EnvVar> &variables)
{
    QMap<QString, QString> dictionary;
    for (const auto &variable : variables) {
        const QString name = text::trimmed(variable.name);
        if (!name.isEmpty())
            dictionary.insert(name, variable.value);
    }
    return dictionary;
}

// The project's list, or absent when the map has no entry for it.
template<typename T>
std::optional<QList<T>> entryOf(const QMap<QUuid, QList<T>> &map, const QUuid &project)
{
    const auto found = map.constFind(project);
    if (found == map.constEnd())
        return std::nullopt;
    return *found;
}

// Puts back what the project's entry was before `written`, unless a later change replaced it
// meanwhile (that one stands). True when the entry changed.
template<typename T>
bool restoreEntry(QMap<QUuid, QList<T>> &map, const QUuid &project, const QList<T> &written,
                  const std::optional<QList<T>> &before)
{
    if (entryOf(map, project) != std::optional(written) || entryOf(map, project) == before)
        return false;
    if (before)
        map.insert(project, *before);
    else
        map.remove(project);
    return true;
}

} // namespace

JSONValue SecretsStore::EnvVar::toJson() const
{
    return JSONValue::Object{{QStringLiteral("id"), JSONValue(id.toString(QUuid::WithoutBraces).toUpper())},
                             {QStringLiteral("name"), JSONValue(name)},
                             {QStringLiteral("value"), JSONValue(value)}};
}

Result<SecretsStore::EnvVar, QString> SecretsStore::EnvVar::fromJson(const JSONValue &json)
{
    JSONRecordReader reader(json);
    EnvVar variable;
    const QString id = reader.requiredString(QStringLiteral("id"));
    variable.name = reader.requiredString(QStringLiteral("name"));
    variable.value = reader.requiredString(QStringLiteral("value"));
    if (!reader.ok())
        return reader.error();
    variable.id = QUuid::fromString(id);
    if (variable.id.isNull())
        return QStringLiteral("key \"id\" is not a UUID");
    return variable;
}

SecretsStore::SecretsStore(QObject *parent) : SecretsStore(SecretsVault::shared(), parent) {}

struct SecretsStore::Asides
{
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

template<typename Result>
QFuture<Result> SecretsStore::aside(std::function<Result()> call)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> answered = promise->future();
    promise->start();
    std::shared_ptr<Asides> asides = m_asides;
    {
        const std::lock_guard locker(asides->lock);
        ++asides->running;
    }
    std::thread([asides, promise, call = std::move(call)] {
        promise->addResult(call());
        promise->finish();
        const std::lock_guard locker(asides->lock);
        --asides->running;
        asides->ended.notify_all();
    }).detach();
    return answered;
}

struct SecretsStore::Lost
{
    std::atomic<bool> waiting = false; // the write under way waits for the unlock
    std::mutex lock;
    QStringList writes; // accounts whose value quit kept from the keyring
    QStringList erases; // accounts quit kept from being erased
};

SecretsStore::SecretsStore(SecretsVault &vault, QObject *parent)
    : QObject(parent)
    , m_vault(vault)
    , m_writes(std::make_unique<SerialQueue>())
    , m_asides(std::make_shared<Asides>())
    , m_lost(std::make_shared<Lost>())
{
    QPointer<SecretsStore> self(this);
    m_vault.addListener([self] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self)
                self->syncKeyringState();
        }, Qt::QueuedConnection);
    });
}

SecretsStore::~SecretsStore()
{
    // The vault's listener stays: it holds this store weakly, and the vault may be gone already.
    finishWrites();
    // The unlock finishWrites dismissed ends within moments; one the keyring never lets go of is
    // left to the end of the process.
    std::unique_lock locker(m_asides->lock);
    m_asides->ended.wait_for(locker, std::chrono::seconds(2), [this] { return m_asides->running == 0; });
}

QString SecretsStore::lostAtLastQuitText()
{
    return QStringLiteral("Not stored at the last quit: the keyring did not answer. Enter it again.");
}

void SecretsStore::syncKeyringState()
{
    const bool locked = m_vault.isLocked() && !m_vault.isUnavailable();
    if (locked == m_keyringLocked)
        return;
    m_keyringLocked = locked;
    Q_EMIT keyringStateChanged();
    // Opened elsewhere (a write that went through, the user unlocking it in another program):
    // what waited for it goes on.
    if (!locked && (m_held || !m_pendingErases.isEmpty()))
        keyringOpened();
}

std::optional<QUuid> SecretsStore::projectOfAccount(const QString &account)
{
    for (const QString &prefix : {QStringLiteral("project_env_"), QStringLiteral("project_logins_")}) {
        if (account.startsWith(prefix)) {
            const QUuid project = QUuid::fromString(account.mid(prefix.size()));
            if (!project.isNull())
                return project;
        }
    }
    return std::nullopt;
}

void SecretsStore::writeWaits(const QString &account)
{
    if (m_pending.value(account) <= 0 || m_waiting.contains(account))
        return;
    m_waiting.insert(account);
    Q_EMIT writesPendingChanged();
    // A removed project's secrets stay in the keyring meanwhile: said once.
    if (const auto project = projectOfAccount(account); project && m_erasing.value(account) > 0) {
        if (!m_erasesSaid.contains(*project)) {
            m_erasesSaid.insert(*project);
            Q_EMIT projectEraseDeferred(*project, false);
        }
    }
}

QCoro::Task<bool> SecretsStore::unlockKeyring()
{
    QPointer<SecretsStore> self(this);
    if (m_finished)
        co_return false;
    if (m_unlocking) {
        // One prompt: this asker waits for the answer to the one that is open.
        while (self && self->m_unlocking)
            co_await nextSignal(self.data(), &SecretsStore::keyringStateChanged);
        co_return self && !self->m_keyringLocked;
    }
    m_unlocking = true;
    Q_EMIT keyringStateChanged();
    SecretsVault *vault = &m_vault;
    QFuture<KeychainBackend::UnlockResult> asking = aside<KeychainBackend::UnlockResult>([vault] { return vault->unlock(); });
    const KeychainBackend::UnlockResult answer = co_await asking;
    if (!self)
        co_return false;
    const bool opened = answer == KeychainBackend::UnlockResult::Unlocked;
    m_unlocking = false;
    const bool wasLocked = m_keyringLocked;
    m_keyringLocked = m_vault.isLocked() && !m_vault.isUnavailable();
    if (opened && !wasLocked)
        m_keyringLocked = false;
    Q_EMIT keyringStateChanged();
    if (opened) {
        auto going = keyringOpened();
        co_await going;
    }
    co_return self && opened;
}

QCoro::Task<KeyringState> SecretsStore::checkKeyring()
{
    QPointer<SecretsStore> self(this);
    SecretsVault *vault = &m_vault;
    QFuture<KeyringState> asking = aside<KeyringState>([vault] { return vault->keyringState(); });
    const KeyringState state = co_await asking;
    if (self)
        syncKeyringState();
    co_return state;
}

QCoro::Task<> SecretsStore::openKeyringForEditing()
{
    QPointer<SecretsStore> self(this);
    if (m_unlocking || m_opening || m_finished)
        co_return;
    m_opening = true;
    auto checking = checkKeyring();
    const KeyringState state = co_await checking;
    if (!self)
        co_return;
    if (state == KeyringState::Locked || state == KeyringState::Missing) {
        auto asking = unlockKeyring();
        co_await asking;
        if (!self)
            co_return;
    }
    m_opening = false;
}

QCoro::Task<> SecretsStore::keyringOpened()
{
    QPointer<SecretsStore> self(this);
    if (m_held && !m_reading) {
        m_reading = true;
        auto reading = readAndApply(m_heldProjects);
        const bool read = co_await reading;
        if (!self)
            co_return;
        m_reading = false;
        if (read) {
            m_held = false;
            m_heldProjects.clear();
            Q_EMIT keyringStateChanged();
        }
    }
    if (!m_held && !m_pendingErases.isEmpty()) {
        const QStringList erases = QStringList(m_pendingErases.cbegin(), m_pendingErases.cend());
        m_pendingErases.clear();
        queueErases(erases);
    }
}

void SecretsStore::queueErases(const QStringList &accounts)
{
    QList<Write> writes;
    for (const QString &account : accounts)
        writes.append({account, QString(), true});
    if (!writes.isEmpty())
        queueWrite(std::move(writes));
}

bool SecretsStore::writePending(Secret secret) const
{
    return writePending(accountOf(secret));
}

bool SecretsStore::writeWaiting(Secret secret) const
{
    return m_waiting.contains(accountOf(secret));
}

bool SecretsStore::lostAtLastQuit(Secret secret) const
{
    return m_lostAtLastQuit.contains(accountOf(secret));
}

bool SecretsStore::projectSecretsLostAtLastQuit(const QUuid &project) const
{
    return m_lostAtLastQuit.contains(projectVariablesAccount(project))
        || m_lostAtLastQuit.contains(projectLoginsAccount(project));
}

void SecretsStore::finishWrites()
{
    if (std::exchange(m_finished, true))
        return;
    // Writes the keyring is slow to take, or that wait for a prompt the user may still answer,
    // get a while; writes that wait for an unlock nobody asked for would wait for ever.
    const auto deadline = std::chrono::steady_clock::now() + m_quitWait;
    bool drained = false;
    while (!(drained = m_writes->waitUntilDrained(std::chrono::milliseconds(50)))) {
        if (std::chrono::steady_clock::now() >= deadline || (m_lost->waiting && !m_vault.isUnlocking()))
            break;
    }
    if (!drained || m_unlocking) {
        // Our prompt goes with us, and what still waits is given up and recorded.
        m_vault.abandon();
        m_writes->waitUntilDrained();
    }
    writeUnsavedRecord();
}

void SecretsStore::readUnsavedRecord(const QByteArray &bytes)
{
    const auto parsed = JSONValue::parse(QByteArrayView(bytes));
    if (!parsed || !parsed->isObject())
        return;
    const auto names = [&](const char *key) {
        QSet<QString> accounts;
        if (const auto list = parsed->lookup(QString::fromLatin1(key)); list && list->isArray()) {
            for (const JSONValue &name : list->toArray()) {
                if (name.isString())
                    accounts.insert(name.toString());
            }
        }
        return accounts;
    };
    m_lostAtLastQuit.unite(names("not_stored"));
    m_pendingErases.unite(names("not_erased"));
}

void SecretsStore::writeUnsavedRecord()
{
    if (m_recordPath.isEmpty())
        return;
    QSet<QString> notStored = m_lostAtLastQuit;
    QSet<QString> notErased = m_pendingErases;
    {
        const std::lock_guard locker(m_lost->lock);
        notStored.unite(QSet<QString>(m_lost->writes.cbegin(), m_lost->writes.cend()));
        notErased.unite(QSet<QString>(m_lost->erases.cbegin(), m_lost->erases.cend()));
    }
    const StoreFileRead how{QStringLiteral("keyring record"), 1024 * 1024, false, QStringLiteral("what the keyring did not take")};
    if (notStored.isEmpty() && notErased.isEmpty()) {
        QFile::remove(m_recordPath);
        return;
    }
    // Account names only: what a user typed is never written anywhere but the keyring.
    const auto sorted = [](const QSet<QString> &accounts) {
        QStringList names(accounts.cbegin(), accounts.cend());
        names.sort();
        JSONValue::Array array;
        for (const QString &name : names)
            array.append(JSONValue(name));
        return JSONValue(std::move(array));
    };
    const JSONValue record(JSONValue::Object{{QStringLiteral("not_stored"), sorted(notStored)},
                                             {QStringLiteral("not_erased"), sorted(notErased)}});
    if (auto written = writeStoreFile(m_recordPath, record.jsonData(), how, StoreFileMode::Private); !written)
        qWarning("action=keyring_record outcome=failed reason=%s", qUtf8Printable(written.error().message));
}

QString SecretsStore::projectVariablesAccount(const QUuid &project)
{
    return QStringLiteral("project_env_") + accountId(project);
}

QString SecretsStore::projectLoginsAccount(const QUuid &project)
{
    return QStringLiteral("project_logins_") + accountId(project);
}

QFuture<SecretsStore::Outcomes> SecretsStore::queueWrite(QList<Write> writes)
{
    auto promise = std::make_shared<QPromise<Outcomes>>();
    QFuture<Outcomes> answered = promise->future();
    promise->start();
    for (const Write &write : std::as_const(writes)) {
        ++m_pending[write.account];
        if (write.erase)
            ++m_erasing[write.account];
    }
    Q_EMIT writesPendingChanged();
    SecretsVault *vault = &m_vault;
    std::shared_ptr<Lost> lost = m_lost;
    QPointer<SecretsStore> self(this);
    // `this` outlives the job: the destructor runs the queue dry before the object goes.
    m_writes->enqueue([self, vault, lost, promise, writes = std::move(writes)] {
        Outcomes outcomes;
        for (const Write &write : writes) {
            const auto waits = [self, lost, account = write.account] {
                lost->waiting = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [self, account] {
                    if (self)
                        self->writeWaits(account);
                }, Qt::QueuedConnection);
            };
            const SecretsVault::Written written = vault->storeVaultSecret(write.text, write.account, waits);
            lost->waiting = false;
            Outcome outcome = Outcome::stored;
            switch (written) {
            case SecretsVault::Written::stored: outcome = Outcome::stored; break;
            case SecretsVault::Written::refused: outcome = Outcome::refused; break;
            case SecretsVault::Written::unavailable: outcome = Outcome::unavailable; break;
            case SecretsVault::Written::abandoned: {
                // Quitting: said at the next start (the GUI thread no longer hears of it).
                outcome = Outcome::abandoned;
                const std::lock_guard locker(lost->lock);
                (write.erase ? lost->erases : lost->writes).append(write.account);
                break;
            }
            }
            outcomes.append({write.account, outcome});
        }
        // Posted in the order of the jobs, so the last answer for an account is the one kept.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, writes, outcomes] {
            if (self)
                self->takeOutcomes(writes, outcomes);
        }, Qt::QueuedConnection);
        promise->addResult(outcomes);
        promise->finish();
    });
    return answered;
}

void SecretsStore::takeOutcomes(const QList<Write> &writes, const Outcomes &outcomes)
{
    const QSet<QString> refusedBefore = m_refusedAccounts;
    const QSet<QString> lostBefore = m_lostAtLastQuit;
    QSet<QUuid> refusedErases;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const auto &[account, outcome] = outcomes.at(i);
        const bool erase = i < writes.size() && writes.at(i).erase;
        if (--m_pending[account] <= 0) {
            m_pending.remove(account);
            m_waiting.remove(account);
        }
        if (erase && --m_erasing[account] <= 0)
            m_erasing.remove(account);
        if (outcome == Outcome::stored) {
            m_refusedAccounts.remove(account);
            m_lostAtLastQuit.remove(account);
            m_pendingErases.remove(account);
        } else if (outcome == Outcome::refused && erase) {
            // Tried again at the next unlock.
            m_pendingErases.insert(account);
            if (const auto project = projectOfAccount(account))
                refusedErases.insert(*project);
        } else if (outcome == Outcome::refused) {
            m_refusedAccounts.insert(account);
        }
    }
    for (const QUuid &project : std::as_const(refusedErases))
        Q_EMIT projectEraseDeferred(project, true);
    Q_EMIT writesPendingChanged();
    if (m_refusedAccounts != refusedBefore || m_lostAtLastQuit != lostBefore)
        Q_EMIT storedStateChanged();
}

bool SecretsStore::notStored(Secret secret) const
{
    return m_refusedAccounts.contains(accountOf(secret));
}

QString SecretsStore::refusedWriteText()
{
    return QStringLiteral("The keyring refused the write: it may be locked, or its unlock prompt was dismissed.");
}

QCoro::Task<> SecretsStore::whenWritten()
{
    // Answered from the GUI thread, after the outcomes of every earlier job were taken in.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> answered = promise->future();
    promise->start();
    m_writes->enqueue([this, promise] {
        QMetaObject::invokeMethod(this, [promise] { promise->finish(); }, Qt::QueuedConnection);
    });
    co_await answered;
}

void SecretsStore::waitForWrites()
{
    m_writes->waitUntilDrained();
}

void SecretsStore::setCredential(QString &field, const QString &value, const QString &account,
                                 void (SecretsStore::*changed)())
{
    const bool differs = field != value;
    field = value;
    if (differs)
        Q_EMIT(this->*changed)();
    if (!m_suppressWrites)
        queueWrite({{account, value}});
}

void SecretsStore::setAnthropicAPIKey(const QString &value)
{
    setCredential(m_anthropicAPIKey, value, anthropicAccount, &SecretsStore::anthropicAPIKeyChanged);
}

void SecretsStore::setClaudeOAuthToken(const QString &value)
{
    setCredential(m_claudeOAuthToken, value, claudeAccount, &SecretsStore::claudeOAuthTokenChanged);
}

void SecretsStore::setOpenAIAPIKey(const QString &value)
{
    setCredential(m_openAIAPIKey, value, openAIAccount, &SecretsStore::openAIAPIKeyChanged);
}

void SecretsStore::setGatewayAPIKey(const QString &value)
{
    setCredential(m_gatewayAPIKey, value, gatewayAccount, &SecretsStore::gatewayAPIKeyChanged);
}

void SecretsStore::setCloudflareToken(const QString &value)
{
    setCredential(m_cloudflareToken, value, cloudflareAccount, &SecretsStore::cloudflareTokenChanged);
}

void SecretsStore::setVariables(const QList<EnvVar> &variables)
{
    const bool differs = m_variables != variables;
    m_variables = variables;
    if (differs)
        Q_EMIT variablesChanged();
    persistVariables();
}

void SecretsStore::editVariables(const std::function<void(QList<EnvVar> &)> &edit)
{
    edit(m_variables);
    Q_EMIT variablesChanged();
    persistVariables();
}

QString SecretsStore::anthropicAPIKeyPrefix()
{
    return apiKeyPrefix;
}

QString SecretsStore::claudeOAuthTokenPrefix()
{
    return oauthTokenPrefix;
}

void SecretsStore::persistVariables()
{
    if (!m_suppressWrites)
        queueWrite({{variablesAccount, variablesJSON(m_variables)}});
}

void SecretsStore::setProjectVariablesMap(const QMap<QUuid, QList<EnvVar>> &map)
{
    if (m_projectVariables == map)
        return;
    m_projectVariables = map;
    Q_EMIT projectVariablesChanged();
}

void SecretsStore::setProjectLoginsMap(const QMap<QUuid, QList<TestLogin>> &map)
{
    if (m_projectLogins == map)
        return;
    m_projectLogins = map;
    Q_EMIT projectLoginsChanged();
}

void SecretsStore::setProjectVariables(const QList<EnvVar> &variables, const QUuid &project)
{
    m_projectVariables.insert(project, variables);
    Q_EMIT projectVariablesChanged();
    if (!m_suppressWrites)
        queueWrite({{projectVariablesAccount(project), variablesJSON(variables)}});
}

QCoro::Task<Result<void, QString>> SecretsStore::storeProjectSecrets(QUuid project, std::optional<QList<EnvVar>> variables,
                                                                   std::optional<QList<TestLogin>> logins)
{
    using Stored = Result<void, QString>;
    if (m_suppressWrites || !m_projectSecretsLoaded)
        co_return Stored(QStringLiteral("The stored variables and test logins have not been read yet."));
    const auto beforeVariables = entryOf(m_projectVariables, project);
    const auto beforeLogins = entryOf(m_projectLogins, project);
    QList<Write> writes;
    if (variables) {
        m_projectVariables.insert(project, *variables);
        Q_EMIT projectVariablesChanged();
        writes.append({projectVariablesAccount(project), variablesJSON(*variables)});
    }
    if (logins) {
        m_projectLogins.insert(project, *logins);
        Q_EMIT projectLoginsChanged();
        writes.append({projectLoginsAccount(project), listJSON(*logins)});
    }
    if (writes.isEmpty())
        co_return Stored();
    QPointer<SecretsStore> self(this);
    QFuture<Outcomes> writing = queueWrite(std::move(writes));
    const Outcomes outcomes = co_await writing;
    bool refused = false;
    for (const auto &[account, outcome] : outcomes) {
        // Without a keyring the lists live in memory until quit, as the views say.
        if (outcome != Outcome::refused)
            continue;
        refused = true;
        if (!self)
            continue;
        if (account == projectVariablesAccount(project) && restoreEntry(self->m_projectVariables, project, *variables, beforeVariables))
            Q_EMIT self->projectVariablesChanged();
        if (account == projectLoginsAccount(project) && restoreEntry(self->m_projectLogins, project, *logins, beforeLogins))
            Q_EMIT self->projectLoginsChanged();
    }
    if (refused)
        co_return Stored(refusedWriteText());
    co_return Stored();
}

QCoro::Task<> SecretsStore::whenLoaded()
{
    QPointer<SecretsStore> self(this);
    while (self && !self->m_loaded)
        co_await nextSignal(self.data(), &SecretsStore::loadedChanged);
    while (self && !self->m_projectSecretsLoaded)
        co_await nextSignal(self.data(), &SecretsStore::projectSecretsLoadedChanged);
}

void SecretsStore::setProjectLogins(const QList<TestLogin> &logins, const QUuid &project)
{
    m_projectLogins.insert(project, logins);
    Q_EMIT projectLoginsChanged();
    if (!m_suppressWrites)
        queueWrite({{projectLoginsAccount(project), listJSON(logins)}});
}

void SecretsStore::removeProject(const QUuid &project)
{
    if (m_projectVariables.remove(project) > 0)
        Q_EMIT projectVariablesChanged();
    if (m_projectLogins.remove(project) > 0)
        Q_EMIT projectLoginsChanged();
    m_heldProjects.removeAll(project);
    // Queued even while writes are suppressed: a removed project must not keep its secrets.
    const QString variables = projectVariablesAccount(project);
    const QString logins = projectLoginsAccount(project);
    m_lostAtLastQuit.remove(variables);
    m_lostAtLastQuit.remove(logins);
    // Said once the erase finds the keyring locked: one with nothing to erase waits for nothing.
    queueWrite({{variables, QString(), true}, {logins, QString(), true}});
}

QCoro::Task<bool> SecretsStore::readAndApply(QList<QUuid> projects)
{
    SecretsVault *vault = &m_vault;
    const QStringList accounts{anthropicAccount, claudeAccount,     openAIAccount,
                               variablesAccount, gatewayAccount, cloudflareAccount};
    QPointer<SecretsStore> self(this);
    const QString recordPath = m_loaded || m_held ? QString() : m_recordPath;
    struct Read
    {
        QList<std::optional<QString>> texts;
        QList<std::pair<std::optional<QString>, std::optional<QString>>> projects;
        bool unavailable = false;
        bool locked = false; // not read: the keyring is locked
        QByteArray record;
    };
    // The future is made in its own statement: GCC 12 destroys the captures of a lambda made
    // inside a co_await expression twice.
    QFuture<Read> reading = QtConcurrent::run([vault, accounts, projects, recordPath] {
        Read read;
        for (const QString &account : accounts)
            read.texts.append(vault->readVaultSecret(account));
        for (const QUuid &project : projects)
            read.projects.append({vault->readVaultSecret(projectVariablesAccount(project)),
                                  vault->readVaultSecret(projectLoginsAccount(project))});
        read.unavailable = vault->isUnavailable();
        read.locked = !read.unavailable && !vault->isRead();
        if (!recordPath.isEmpty()) {
            if (auto contents = readStoreFile(recordPath, StoreFileRead{QStringLiteral("keyring record"), 1024 * 1024, false, {}}))
                read.record = contents.value().bytes;
        }
        return read;
    });
    const Read read = co_await reading;
    if (!self)
        co_return false;
    if (!read.record.isEmpty())
        readUnsavedRecord(read.record);
    if (read.locked) {
        syncKeyringState();
        co_return false;
    }
    const QList<std::optional<QString>> &stored = read.texts;
    m_keyringUnavailable = read.unavailable;
    m_suppressWrites = true;
    setAnthropicAPIKey(stored[0].value_or(QString()));
    setClaudeOAuthToken(stored[1].value_or(QString()));
    setOpenAIAPIKey(stored[2].value_or(QString()));
    setVariables(decodeVariables(stored[3].value_or(QString())).value_or(QList<EnvVar>()));
    setGatewayAPIKey(stored[4].value_or(QString()));
    setCloudflareToken(stored[5].value_or(QString()));
    m_suppressWrites = false;
    for (qsizetype i = 0; i < projects.size() && i < read.projects.size(); ++i) {
        m_projectVariables.insert(projects[i], decodeVariables(read.projects[i].first.value_or(QString())).value_or(QList<EnvVar>()));
        m_projectLogins.insert(projects[i], decodeList<TestLogin>(read.projects[i].second.value_or(QString()))
                                                .value_or(QList<TestLogin>()));
    }
    if (!projects.isEmpty()) {
        Q_EMIT projectVariablesChanged();
        Q_EMIT projectLoginsChanged();
    }
    syncKeyringState();
    if (!m_loaded) {
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
    if (!projects.isEmpty() || (m_held && m_heldProjectsAsked))
        markProjectSecretsLoaded();
    Q_EMIT storedStateChanged();
    co_return true;
}

QCoro::Task<> SecretsStore::load()
{
    QPointer<SecretsStore> self(this);
    auto reading = readAndApply({});
    const bool read = co_await reading;
    if (!self || read) {
        if (self && !self->m_pendingErases.isEmpty() && !self->m_keyringUnavailable) {
            const QStringList erases(self->m_pendingErases.cbegin(), self->m_pendingErases.cend());
            self->m_pendingErases.clear();
            self->queueErases(erases);
        }
        co_return;
    }
    // Locked at the start: nothing is taken for empty. The start-up asks once; until the
    // keyring opens the store is held.
    m_held = true;
    Q_EMIT keyringStateChanged();
    unlockKeyring();
}

QCoro::Task<> SecretsStore::loadProjectSecrets(QList<QUuid> projects)
{
    if (m_held) {
        // Read with the rest once the keyring opens.
        m_heldProjectsAsked = true;
        for (const QUuid &project : std::as_const(projects)) {
            if (!m_heldProjects.contains(project))
                m_heldProjects.append(project);
        }
        co_return;
    }
    if (projects.isEmpty()) {
        markProjectSecretsLoaded();
        co_return;
    }
    struct Stored
    {
        QUuid project;
        std::optional<QString> variables;
        std::optional<QString> logins;
    };
    SecretsVault *vault = &m_vault;
    QPointer<SecretsStore> self(this);
    QFuture<QList<Stored>> reading = QtConcurrent::run([vault, projects] {
        QList<Stored> texts;
        for (const QUuid &project : projects) {
            texts.append({project, vault->readVaultSecret(projectVariablesAccount(project)),
                          vault->readVaultSecret(projectLoginsAccount(project))});
        }
        return texts;
    });
    const QList<Stored> stored = co_await reading;
    if (!self)
        co_return;
    for (const Stored &entry : stored) {
        m_projectVariables.insert(entry.project,
                                  decodeVariables(entry.variables.value_or(QString())).value_or(QList<EnvVar>()));
        m_projectLogins.insert(entry.project,
                               decodeList<TestLogin>(entry.logins.value_or(QString())).value_or(QList<TestLogin>()));
    }
    Q_EMIT projectVariablesChanged();
    Q_EMIT projectLoginsChanged();
    markProjectSecretsLoaded();
}

void SecretsStore::markProjectSecretsLoaded()
{
    if (m_projectSecretsLoaded)
        return;
    m_projectSecretsLoaded = true;
    Q_EMIT projectSecretsLoadedChanged();
}

QMap<QString, QString> SecretsStore::variableDictionary() const
{
    return dictionaryOf(m_variables);
}

QMap<QString, QString> SecretsStore::projectVariableDictionary(const QUuid &project) const
{
    return dictionaryOf(m_projectVariables.value(project));
}

AgentCredentials SecretsStore::agentCredentials() const
{
    QMap<QString, QString> dictionary = variableDictionary();
    for (QString &value : dictionary)
        value = text::trimmed(value);
    const auto named = [&](const char *name) -> std::optional<QString> {
        return text::nonBlank(dictionary.value(QString::fromLatin1(name)));
    };
    // The first row, in list order, whose value begins with the prefix.
    const auto withPrefix = [&](const QString &prefix) -> std::optional<QString> {
        for (const EnvVar &variable : m_variables) {
            const QString value = dictionary.value(text::trimmed(variable.name));
            if (value.startsWith(prefix))
                return value;
        }
        return std::nullopt;
    };
    const auto setting = [](const QString &field) { return text::nonBlank(text::trimmed(field)); };

    AgentCredentials credentials;
    credentials.anthropicAPIKey = setting(m_anthropicAPIKey);
    if (!credentials.anthropicAPIKey)
        credentials.anthropicAPIKey = named("ANTHROPIC_API_KEY");
    if (!credentials.anthropicAPIKey)
        credentials.anthropicAPIKey = withPrefix(apiKeyPrefix);
    credentials.claudeOAuthToken = setting(m_claudeOAuthToken);
    if (!credentials.claudeOAuthToken)
        credentials.claudeOAuthToken = named("CLAUDE_CODE_OAUTH_TOKEN");
    if (!credentials.claudeOAuthToken)
        credentials.claudeOAuthToken = withPrefix(oauthTokenPrefix);
    credentials.openAIAPIKey = setting(m_openAIAPIKey);
    if (!credentials.openAIAPIKey)
        credentials.openAIAPIKey = named("OPENAI_API_KEY");
    return credentials;
}

std::optional<QString> SecretsStore::claudeCredentialSource() const
{
    if (!text::isBlank(m_anthropicAPIKey) || !text::isBlank(m_claudeOAuthToken))
        return QStringLiteral("Settings → Credentials");
    const AgentCredentials credentials = agentCredentials();
    if (credentials.anthropicAPIKey || credentials.claudeOAuthToken)
        return QStringLiteral("Settings → Environment");
    return std::nullopt;
}

QStringList SecretsStore::misplacedCredentialVariables() const
{
    QStringList names;
    for (const EnvVar &variable : m_variables) {
        if (isMisplacedCredential(variable))
            names.append(variable.name);
    }
    return names;
}

bool SecretsStore::isMisplacedCredential(const EnvVar &variable)
{
    const QString upperName = text::upper(variable.name);
    if (!upperName.contains(QLatin1String("CLAUDE")) && !upperName.contains(QLatin1String("ANTHROPIC")))
        return false;
    const QString name = text::trimmed(variable.name);
    if (name == QLatin1String("ANTHROPIC_API_KEY") || name == QLatin1String("CLAUDE_CODE_OAUTH_TOKEN"))
        return false;
    return !text::trimmed(variable.value).startsWith(anthropicKeyPrefix);
}

std::optional<QList<SecretsStore::EnvVar>> SecretsStore::decodeVariables(const QString &json)
{
    return decodeList<EnvVar>(json);
}

QString SecretsStore::variablesJSON(const QList<EnvVar> &variables)
{
    return listJSON(variables);
}

} // namespace corvane
