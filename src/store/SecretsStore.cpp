#include "store/SecretsStore.h"

#include "model/JSONRecordReader.h"
#include "model/Text.h"
#include "process/SerialQueue.h"
#include "store/SecretsVault.h"

#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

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

SecretsStore::SecretsStore(SecretsVault &vault, QObject *parent)
    : QObject(parent)
    , m_vault(vault)
    , m_writes(std::make_unique<SerialQueue>())
{
}

SecretsStore::~SecretsStore() = default;

QString SecretsStore::projectVariablesAccount(const QUuid &project)
{
    return QStringLiteral("project_env_") + accountId(project);
}

QString SecretsStore::projectLoginsAccount(const QUuid &project)
{
    return QStringLiteral("project_logins_") + accountId(project);
}

QFuture<SecretsStore::Outcomes> SecretsStore::queueWrite(QList<std::pair<QString, QString>> writes)
{
    auto promise = std::make_shared<QPromise<Outcomes>>();
    QFuture<Outcomes> answered = promise->future();
    promise->start();
    SecretsVault *vault = &m_vault;
    // `this` outlives the job: the destructor runs the queue dry before the object goes.
    m_writes->enqueue([this, vault, promise, writes = std::move(writes)] {
        Outcomes outcomes;
        for (const auto &[account, text] : writes) {
            const bool stored = vault->writeVaultSecret(text, account);
            outcomes.append({account, stored ? Outcome::stored
                                      : vault->isUnavailable() ? Outcome::unavailable
                                                               : Outcome::refused});
        }
        // Posted in the order of the jobs, so the last answer for an account is the one kept.
        QMetaObject::invokeMethod(this, [this, outcomes] { takeOutcomes(outcomes); }, Qt::QueuedConnection);
        promise->addResult(outcomes);
        promise->finish();
    });
    return answered;
}

void SecretsStore::takeOutcomes(const Outcomes &outcomes)
{
    const QSet<QString> before = m_refusedAccounts;
    for (const auto &[account, outcome] : outcomes) {
        if (outcome == Outcome::stored)
            m_refusedAccounts.remove(account);
        else if (outcome == Outcome::refused)
            m_refusedAccounts.insert(account);
    }
    if (m_refusedAccounts != before)
        Q_EMIT storedStateChanged();
}

bool SecretsStore::notStored(Secret secret) const
{
    switch (secret) {
    case Secret::anthropicAPIKey:
        return m_refusedAccounts.contains(anthropicAccount);
    case Secret::claudeOAuthToken:
        return m_refusedAccounts.contains(claudeAccount);
    case Secret::openAIAPIKey:
        return m_refusedAccounts.contains(openAIAccount);
    case Secret::gatewayAPIKey:
        return m_refusedAccounts.contains(gatewayAccount);
    case Secret::cloudflareToken:
        return m_refusedAccounts.contains(cloudflareAccount);
    case Secret::variables:
        return m_refusedAccounts.contains(variablesAccount);
    }
    return false;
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
    QList<std::pair<QString, QString>> writes;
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
        co_await qCoro(self.data(), &SecretsStore::loadedChanged);
    while (self && !self->m_projectSecretsLoaded)
        co_await qCoro(self.data(), &SecretsStore::projectSecretsLoadedChanged);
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
    // Queued even while writes are suppressed: a removed project must not keep its secrets.
    queueWrite({{projectVariablesAccount(project), QString()}, {projectLoginsAccount(project), QString()}});
}

QCoro::Task<> SecretsStore::load()
{
    SecretsVault *vault = &m_vault;
    const QStringList accounts{anthropicAccount, claudeAccount,     openAIAccount,
                               variablesAccount, gatewayAccount, cloudflareAccount};
    QPointer<SecretsStore> self(this);
    // The future is made in its own statement: GCC 12 destroys the captures of a lambda made
    // inside a co_await expression twice.
    struct Read
    {
        QList<std::optional<QString>> texts;
        bool unavailable = false;
    };
    QFuture<Read> reading = QtConcurrent::run([vault, accounts] {
        Read read;
        for (const QString &account : accounts)
            read.texts.append(vault->readVaultSecret(account));
        read.unavailable = vault->isUnavailable();
        return read;
    });
    const Read read = co_await reading;
    if (!self)
        co_return;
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
    if (!m_loaded) {
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
}

QCoro::Task<> SecretsStore::loadProjectSecrets(QList<QUuid> projects)
{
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
