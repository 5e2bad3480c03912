#pragma once

#include "remote/RemoteConnection.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/servers/ServerSettingsModel.h"
#include "ui/settings/SettingsTab.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace corvane {

class DesktopServices;
class PillWidget;
class RemoteStore;
class SettingsTabBar;
class SignInPanel;
class SymbolCaption;
struct Route;

// The General tab: a read-only overview of the server from its description and the
// connection, with Sign Out.
class ServerGeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit ServerGeneralSettings(ServerSettingsModel &model, QWidget *parent = nullptr);
    const std::optional<JSONValue> &info() const { return m_info; }
    // The value label of a row, by its title ("toolsAddress" for the tool server's address).
    QLabel *value(const QString &title) const { return m_values.value(title); }
    SymbolCaption *feedErrorLabel() const { return m_feedError; }

Q_SIGNALS:
    // The server's description arrived (or failed).
    void infoFetched();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> fetchInfo();
    void refresh();
    void setValue(const QString &key, const QString &text);

    QPointer<ServerSettingsModel> m_model;
    std::optional<JSONValue> m_info;
    QHash<QString, QLabel *> m_values;
    SymbolCaption *m_feedError;
    quint64 m_fetches = 0;
};

// The page of one saved server in the main window: who and where it is, and below, by the
// state of its connection, "Connecting…", the sign-in panel, or the server's settings in the
// same tabs as the application's Settings window.
class ServerView : public QWidget
{
    Q_OBJECT
public:
    ServerView(RemoteConnection &connection, DesktopServices &desktop, QString versionText, QWidget *parent = nullptr);
    ~ServerView() override;

    RemoteConnection *connection() const { return m_connection; }
    ServerSettingsModel *model() const { return m_model; }
    SettingsTab tab() const { return m_tab; }
    void showTab(SettingsTab tab);

    // What the page shows below its header, for tests.
    SignInPanel *signInPanel() const { return m_signIn; }
    SettingsTabBar *tabBar() const { return m_tabBar; }
    QWidget *tabContent() const { return m_content; }
    StepUpSheet *stepUpSheet() const { return m_sheet; }
    PillWidget *rolePill() const { return m_role; }
    SymbolCaption *trustLabel() const { return m_trust; }
    QLabel *stateLabel() const { return m_stateLabel; }
    // Says, while it is so, that the saved servers could not be written.
    void watchSaves(RemoteStore &store);
    SymbolCaption *unsavedLabel() const { return m_unsaved; }
    // Says, while signed in, that the keyring did not keep the session token.
    SymbolCaption *sessionNotKeptLabel() const { return m_sessionNotKept; }

Q_SIGNALS:
    // The model finished a load of the server's settings.
    void settingsLoaded();

private:
    void statusChanged();
    void rebuildBody();
    void rebuildContent();
    void refreshHeader();
    void pendingChanged();
    QCoro::Task<> load();

    QPointer<RemoteConnection> m_connection;
    DesktopServices &m_desktop;
    QString m_versionText;
    QPointer<ServerSettingsModel> m_model;
    SettingsTab m_tab = SettingsTab::general;
    QWidget *m_headerTrailing;
    PillWidget *m_role = nullptr;
    SymbolCaption *m_trust;
    SymbolCaption *m_unsaved;
    SymbolCaption *m_sessionNotKept;
    QVBoxLayout *m_body;
    enum class BodyState { none, connecting, waiting, tabs, signIn };
    BodyState m_bodyState = BodyState::none;
    QWidget *m_bodyWidget = nullptr;
    QLabel *m_stateLabel = nullptr;
    SignInPanel *m_signIn = nullptr;
    SettingsTabBar *m_tabBar = nullptr;
    QVBoxLayout *m_contentHolder = nullptr;
    QWidget *m_content = nullptr;
    enum class ContentState { none, loading, failed, tab };
    ContentState m_contentState = ContentState::none;
    QPointer<StepUpSheet> m_sheet;
    QUuid m_sheetFor;
};

// The main window's page for a server route whose server has a connection; null for any other
// route.
QWidget *serverPage(const Route &route, RemoteStore &store, DesktopServices &desktop, const QString &versionText,
                    QWidget *parent);

} // namespace corvane
