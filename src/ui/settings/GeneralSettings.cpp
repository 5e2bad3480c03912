/*
 * Builds the General pane and ties its controls to the application model. The constructor lays out
 * the sections, connects the controls and then fills them from two sources: `load` reads the
 * stored settings into the editable controls, while `refreshServer` shows what the running server
 * reports and runs again on each of four server signals. Edits go the other way, through the
 * model's save calls, and a save that fails comes out as `storeFailed`. The stored port and the
 * port being served are separate values and can differ. The model and the desktop services are
 * held by reference, so both must outlive the pane.
 */
#include "ui/settings/GeneralSettings.h"

#include "app/AppModel.h"
#include "app/AppSettings.h"
#include "git/DataDirectory.h"
#include "platform/Paths.h"
#include "server/CorvaneServer.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvane {

GeneralSettings::GeneralSettings(AppModel &model, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent), m_model(model), m_desktop(desktop)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *form = new SettingsFormPage(this);
    outer->addWidget(form);

    QVBoxLayout *server = form->addSection(QStringLiteral("Roduvize HTTP API & MCP tool server"));
    // The saved port is kept as entered, not clamped: any whole number may be typed, nothing else.
    m_port = new TextField(this);
    m_port->setAccessibleName(QStringLiteral("Port"));
    // The validator has to match the whole text. Eighteen digits stay below the largest qint64,
    // which has nineteen, so whatever can be typed converts without overflow. An empty field and a
    // lone "-" pass here as well and are turned down in `applyAndRestart`.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,18}")), m_port));
    m_port->setFixedWidth(120);
    m_apply = new Button(QStringLiteral("Apply & Restart Server"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_apply->setObjectName(QStringLiteral("apply"));
    QHBoxLayout *portRow = addFormRow(server, QStringLiteral("Port"), m_port);
    portRow->addWidget(m_apply);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::RichText);
    // With this off, QLabel emits `linkActivated` instead of opening the link itself, so a click
    // goes through `m_desktop`.
    m_status->setOpenExternalLinks(false);
    m_status->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    showLinksReadable(m_status);
    addFormRow(server, QStringLiteral("Status"), m_status);
    server->addWidget(formCaption(
        QStringLiteral("Loopback only. Serves /api/v1/state, /api/v1/<issue>, POST /api/v1/refresh, and per-session "
                       "MCP endpoints that let agents update tickets without seeing tracker credentials."),
        this));
    m_requests = plainLabel(QString(), this);
    addFormRow(server, QStringLiteral("Requests served"), m_requests);

    QVBoxLayout *notifications = form->addSection(QStringLiteral("Notifications"));
    m_notifications = new ToggleSwitch(this);
    m_notifications->setAccessibleName(QStringLiteral("Notify when an agent attempt fails"));
    addFormRow(notifications, QStringLiteral("Notify when an agent attempt fails"), m_notifications);

    QVBoxLayout *data = form->addSection(QStringLiteral("Data"));
    m_revealData = new Button(QStringLiteral("Reveal"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    m_revealLogs = new Button(QStringLiteral("Reveal"), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    addFormRow(data, SettingsLogic::dataFolderLabel, m_revealData);
    addFormRow(data, QStringLiteral("Logs"), m_revealLogs);

    connect(m_apply, &QPushButton::clicked, this, &GeneralSettings::applyAndRestart);
    connect(m_notifications, &QAbstractButton::toggled, this, [this](bool on) {
        // `load` also sets the switch from code, which emits `toggled` when the state changes. The
        // model then already holds that value, so the handler leaves without writing.
        if (on == m_model.notificationsEnabled())
            return;
        whenSettingSaved(m_model.saveNotificationsEnabled(on), this,
                         SettingsLogic::unsavedSettingText(QStringLiteral("The notifications switch"),
                                                           m_model.userDefaultsPath()),
                         [this](const QString &message) { Q_EMIT storeFailed(message); });
    });
    // `textEdited` comes only from the user's typing, so the error mark goes at the first
    // correction and is not touched by text set from code.
    connect(m_port, &QLineEdit::textEdited, this, [this] { setFieldError(m_port, false); });
    connect(m_port, &QLineEdit::returnPressed, this, &GeneralSettings::applyAndRestart);
    connect(m_status, &QLabel::linkActivated, this, [this](const QString &link) { openWebLink(QUrl(link), m_desktop); });
    connect(m_revealData, &QPushButton::clicked, this,
            [this] { revealInFileManager(dataDirectory(), m_desktop); });
    connect(m_revealLogs, &QPushButton::clicked, this, &GeneralSettings::revealLogs);

    CorvaneServer &served = m_model.server();
    // One loop can connect all four because the signals share a signature; a signal with other
    // parameters needs a `connect` of its own.
    for (auto signal : {&CorvaneServer::portChanged, &CorvaneServer::lastErrorChanged,
                        &CorvaneServer::requestCountChanged, &CorvaneServer::toolCallCountChanged})
        connect(&served, signal, this, &GeneralSettings::refreshServer);
    // The signals report only later changes, so the present state is fetched once by hand.
    refreshServer();
    load();
}

void GeneralSettings::showEvent(QShowEvent *event)
{
    load();
    QWidget::showEvent(event);
}

void GeneralSettings::load()
{
    // This is the stored port, not the one being served: after 70000 was applied the field shows
    // 70000 again, although the server was started on the clamped 65535.
    m_port->showText(QString::number(m_model.savedServerPort()));
    setFieldError(m_port, false);
    // Writing the loaded value back changes nothing, so the switch may notify.
    m_notifications->setChecked(m_model.notificationsEnabled());
}

void GeneralSettings::refreshServer()
{
    const CorvaneServer &served = m_model.server();
    const SettingsLogic::ServerStatus status =
        SettingsLogic::serverStatus(served.baseURL(), served.port(), served.localToken(), served.lastError());
    QFont font = uiFont(12, QFont::Normal, status.link.has_value());
    setUiFont(m_status, font);
    if (status.link) {
        // The label renders rich text, so link and text are escaped. The three-argument `arg`
        // fills the placeholders in one pass, so a "%1" inside the link is not taken for a
        // placeholder.
        m_status->setText(QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
                              .arg(status.link->toHtmlEscaped(), linkStyle(), status.text.toHtmlEscaped()));
        setForeground(m_status, Theme::linkColor());
    } else {
        // The label stays in rich text mode without a link too, so a "<" in the message must be
        // escaped to show as itself.
        m_status->setText(status.text.toHtmlEscaped());
        setForeground(m_status, Theme::brandCoral());
    }
    m_requests->setText(SettingsLogic::requestsServedText(served.requestCount(), served.toolCallCount()));
}

void GeneralSettings::applyAndRestart()
{
    bool number = false;
    const qint64 port = m_port->text().toLongLong(&number);
    // Only an empty field or a lone "-" gets here from typing. Neither the stored port nor the
    // server is touched.
    if (!number) {
        setFieldError(m_port, true);
        return;
    }
    // The value is stored unclamped: -5 is saved as -5 while the server starts on 0.
    whenSettingSaved(m_model.saveServerPort(port), this,
                     SettingsLogic::unsavedSettingText(QStringLiteral("The port"), m_model.userDefaultsPath()),
                     [this](const QString &message) { Q_EMIT storeFailed(message); });
    // The restart does not depend on the outcome of the save. If the port could not be stored, the
    // server is still started on it and `storeFailed` reports the rest.
    m_model.server().start(AppSettings::clampedPort(port));
}

void GeneralSettings::revealLogs()
{
    // A folder that cannot be made is still handed to the file manager.
    QDir().mkpath(Paths::logsRoot());
    revealInFileManager(Paths::logsRoot(), m_desktop);
}

} // namespace corvane
