/*
 * Keeps the settings read from one server and changes them in two steps: save() checks and stages
 * a change, commit() sends the staged one with a code. load() and commit() suspend on the network,
 * where the model, its connection or the staged change may go away or be replaced, so each is
 * checked again afterwards. An answer from either ends in setSettings(), which signals only a real
 * difference.
 */
#include "ui/servers/ServerSettingsModel.h"

#include "remote/RemoteConnection.h"

namespace corvane {

ServerSettingsModel::ServerSettingsModel(RemoteConnection &connection, QObject *parent)
    : QObject(parent), m_connection(&connection)
{
}

void ServerSettingsModel::setGatewayModels(const QStringList &models)
{
    if (models == m_gatewayModels)
        return;
    m_gatewayModels = models;
    Q_EMIT gatewayModelsChanged();
}

void ServerSettingsModel::setPending(std::optional<PendingSave> pending)
{
    // Emits on every call, without the comparison the other setters make.
    m_pending = std::move(pending);
    Q_EMIT pendingChanged();
}

void ServerSettingsModel::setSettings(const RemoteServerSettings &settings)
{
    if (m_settings == settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
}

void ServerSettingsModel::setLoadError(const std::optional<QString> &error)
{
    if (m_loadError == error)
        return;
    m_loadError = error;
    Q_EMIT loadErrorChanged();
}

QCoro::Task<> ServerSettingsModel::load()
{
    QPointer<ServerSettingsModel> self(this);
    if (!m_connection)
        co_return;
    const quint64 commits = m_commits;
    const RemoteResult<RemoteServerSettings> answer = co_await m_connection->client().settings();
    if (!self)
        co_return;
    if (!answer.ok()) {
        setLoadError(answer.error().description());
        // Checked again because the connection can vanish during the await even when the model
        // survives.
        if (m_connection)
            m_connection->handleError(answer.error());
        co_return;
    }
    // Example: a load starts at count 0 and a commit raises it to 1 before the load answers; 0
    // differs from 1, so the answer is dropped.
    if (commits != m_commits)
        co_return;
    setSettings(answer.value());
    setLoadError(std::nullopt);
}

std::optional<RemoteServerSettings::Variable> ServerSettingsModel::variable(const QString &name) const
{
    if (!m_settings)
        return std::nullopt;
    for (const RemoteServerSettings::Variable &v : m_settings->variables)
        if (v.name == name)
            return v;
    return std::nullopt;
}

std::optional<QString> ServerSettingsModel::save(const QString &title, const RemoteSettingsChange &change)
{
    const QStringList problems = change.problems();
    if (!problems.isEmpty())
        return problems.first();
    // An empty change counts as done: no message, and whatever was staged before stays staged.
    if (change.isEmpty())
        return std::nullopt;
    PendingSave pending;
    pending.title = title;
    pending.change = change;
    pending.change.totp.reset();
    setPending(std::move(pending));
    return std::nullopt;
}

QCoro::Task<std::optional<RemoteError>> ServerSettingsModel::commit(QString code)
{
    // Without a staged change or a connection nothing is sent, yet the result is the same as for
    // success.
    if (!m_pending || !m_connection)
        co_return std::nullopt;
    QPointer<ServerSettingsModel> self(this);
    const QUuid staged = m_pending->id;
    RemoteSettingsChange change = m_pending->change;
    change.totp = code;
    const RemoteResult<RemoteServerSettings> answer = co_await m_connection->client().updateSettings(change);
    // The model is gone, so only the caller learns the outcome and no member is touched.
    if (!self)
        co_return answer.ok() ? std::nullopt : std::optional(answer.error());
    if (!answer.ok()) {
        if (m_connection)
            m_connection->handleError(answer.error());
        co_return answer.error();
    }
    ++m_commits;
    setSettings(answer.value());
    // A change staged while this one was on its way is the user's newer wish: it stays.
    if (m_pending && m_pending->id == staged)
        setPending(std::nullopt);
    co_return std::nullopt;
}

} // namespace corvane
