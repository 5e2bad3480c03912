#pragma once

#include "remote/RemotePayloads.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class RemoteConnection;
struct RemoteError;

// The settings of one connected server as last read from it, and at most one change waiting
// for the user's authenticator code. Nothing reaches the server without such a code; nothing
// is kept on disk. Main thread.
class ServerSettingsModel : public QObject
{
    Q_OBJECT
public:
    struct PendingSave
    {
        QUuid id = QUuid::createUuid(); // new at every staging, so each staging shows a fresh sheet
        QString title;
        RemoteSettingsChange change; // its totp stays absent while staged
    };

    explicit ServerSettingsModel(RemoteConnection &connection, QObject *parent = nullptr);

    // Only while hasConnection(): a removed server takes its connection along.
    RemoteConnection &connection() const { return *m_connection; }
    bool hasConnection() const { return !m_connection.isNull(); }
    const std::optional<RemoteServerSettings> &settings() const { return m_settings; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const QStringList &gatewayModels() const { return m_gatewayModels; }
    void setGatewayModels(const QStringList &models);
    const std::optional<PendingSave> &pending() const { return m_pending; }
    // Dropping the staged change sends nothing.
    void setPending(std::optional<PendingSave> pending);
    // Whether the loaded settings let this account change them.
    bool canEdit() const { return m_settings && m_settings->canEdit; }

    // Never fails: a failure's description goes into loadError and loaded settings stay.
    QCoro::Task<> load();
    // The first variable of the loaded settings with exactly this name.
    std::optional<RemoteServerSettings::Variable> variable(const QString &name) const;
    // Validates and stages; the message to show beside the tab's Save button, or nothing.
    std::optional<QString> save(const QString &title, const RemoteSettingsChange &change);
    // Sends the staged change with `code`; on failure the change stays staged as it was.
    QCoro::Task<std::optional<RemoteError>> commit(QString code);

Q_SIGNALS:
    void settingsChanged();
    void loadErrorChanged();
    void gatewayModelsChanged();
    void pendingChanged();

private:
    void setSettings(const RemoteServerSettings &settings);
    void setLoadError(const std::optional<QString> &error);

    QPointer<RemoteConnection> m_connection;
    std::optional<RemoteServerSettings> m_settings;
    std::optional<QString> m_loadError;
    QStringList m_gatewayModels;
    std::optional<PendingSave> m_pending;
    // Counts committed changes: a load that was asked before the latest commit answers with
    // settings older than the commit's answer and must not replace them.
    quint64 m_commits = 0;
};

} // namespace corvane
