#include "ui/settings/GeneralSettings.h"

#include "app/AppModel.h"
#include "app/AppSettings.h"
#include "git/DataDirectory.h"
#include "platform/Paths.h"
#include "server/CorvaneServer.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace corvane {

GeneralSettings::GeneralSettings(AppModel &model, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent), m_model(model), m_desktop(desktop)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *form = new SettingsFormPage(this);
    outer->addWidget(form);

    QVBoxLayout *server = form->addSection(QStringLiteral("Roduvize HTTP API & MCP tool server"));
    // Wide enough for any value a user types: the saved port is kept as entered, not clamped.
    m_port = new QSpinBox(this);
    m_port->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    m_port->setGroupSeparatorShown(false);
    m_port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_port->setFixedWidth(120);
    m_port->setValue(AppSettings::defaultServerPort);
    m_apply = new QPushButton(QStringLiteral("Apply && Restart Server"), this);
    styleGlassButton(m_apply, std::nullopt, ControlSize::Small);
    QHBoxLayout *portRow = addFormRow(server, QStringLiteral("Port"), m_port);
    portRow->addWidget(m_apply);

    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::RichText);
    m_status->setOpenExternalLinks(false);
    m_status->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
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
    m_revealData = new QPushButton(QStringLiteral("Reveal"), this);
    m_revealLogs = new QPushButton(QStringLiteral("Reveal"), this);
    styleGlassButton(m_revealData, std::nullopt, ControlSize::Small);
    styleGlassButton(m_revealLogs, std::nullopt, ControlSize::Small);
    addFormRow(data, QStringLiteral("Application Support"), m_revealData);
    addFormRow(data, QStringLiteral("Logs"), m_revealLogs);

    connect(m_apply, &QPushButton::clicked, this, &GeneralSettings::applyAndRestart);
    connect(m_notifications, &QAbstractButton::toggled, this,
            [this](bool on) { m_model.setNotificationsEnabled(on); });
    connect(m_status, &QLabel::linkActivated, this, [this](const QString &link) { openWebLink(QUrl(link), m_desktop); });
    connect(m_revealData, &QPushButton::clicked, this,
            [this] { revealInFileManager(dataDirectory(), m_desktop); });
    connect(m_revealLogs, &QPushButton::clicked, this, &GeneralSettings::revealLogs);

    CorvaneServer &served = m_model.server();
    for (auto signal : {&CorvaneServer::portChanged, &CorvaneServer::lastErrorChanged,
                        &CorvaneServer::requestCountChanged, &CorvaneServer::toolCallCountChanged})
        connect(&served, signal, this, &GeneralSettings::refreshServer);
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
    const qint64 saved = m_model.savedServerPort();
    const QSignalBlocker portBlocker(m_port);
    m_port->setValue(int(std::clamp<qint64>(saved, m_port->minimum(), m_port->maximum())));
    // Writing the loaded value back changes nothing, so the switch may notify.
    m_notifications->setChecked(m_model.notificationsEnabled());
}

void GeneralSettings::refreshServer()
{
    const CorvaneServer &served = m_model.server();
    const SettingsLogic::ServerStatus status =
        SettingsLogic::serverStatus(served.baseURL(), served.port(), served.localToken(), served.lastError());
    QFont font = uiFont(12, QFont::Normal, status.link.has_value());
    m_status->setFont(font);
    if (status.link) {
        m_status->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(status.link->toHtmlEscaped(), status.text.toHtmlEscaped()));
        setForeground(m_status, Theme::brandViolet());
    } else {
        m_status->setText(status.text.toHtmlEscaped());
        setForeground(m_status, Theme::brandCoral());
    }
    m_requests->setText(SettingsLogic::requestsServedText(served.requestCount(), served.toolCallCount()));
}

void GeneralSettings::applyAndRestart()
{
    m_port->interpretText();
    const qint64 port = m_port->value();
    m_model.setSavedServerPort(port);
    m_model.server().start(AppSettings::clampedPort(port));
}

void GeneralSettings::revealLogs()
{
    // A folder that cannot be made is still handed to the file manager.
    QDir().mkpath(Paths::logsRoot());
    revealInFileManager(Paths::logsRoot(), m_desktop);
}

} // namespace corvane
