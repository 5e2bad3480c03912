#include "ui/sandboxes/CloudflareCards.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

QColor textColor(QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QLabel *captionLabel(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = styledLabel(text, uiFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

QHBoxLayout *headerRow(const QString &symbol, const QColor &color, const QString &title, const PillSpec &pill,
                       const QString &pillName, QWidget *card)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, 20, color, card));
    row->addWidget(styledLabel(title, uiFont(14, QFont::DemiBold), textColor(card), card));
    row->addStretch();
    auto *pillWidget = new PillWidget(pill, card);
    pillWidget->setObjectName(pillName);
    row->addWidget(pillWidget);
    return row;
}

KeyValueRow *keyValue(const QString &key, const QString &value, bool mono, QWidget *card)
{
    auto *row = new KeyValueRow(key, value, mono, card);
    row->setObjectName(key);
    return row;
}

QPushButton *iconButton(const QString &symbol, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(Symbols::icon(symbol, Theme::secondaryForeground()), {}, parent);
    button->setObjectName(name);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    styleGlassButton(button, std::nullopt, ControlSize::Small);
    return button;
}

} // namespace

CloudflareCards::CloudflareCards(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cloudflareCards"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto *title = new QWidget(this);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    titleRow->addWidget(symbolLabel(QStringLiteral("cloud.fill"), 20, textColor(this), title));
    titleRow->addWidget(styledLabel(QStringLiteral("Cloudflare"), uiFont(20, QFont::Bold), textColor(this), title));
    titleRow->addStretch();
    column->addWidget(title);
    auto *body = new QWidget(this);
    m_body = new QVBoxLayout(body);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(14);
    column->addWidget(body);
}

void CloudflareCards::setInput(CloudflareCardsInput input)
{
    m_input = std::move(input);
    // Runs come and go and change phase: the agents and busy rows follow them.
    for (Orchestrator *orchestrator : m_input.projects)
        connect(orchestrator, &Orchestrator::runningChanged, this, &CloudflareCards::scheduleRebuild, Qt::UniqueConnection);
    rebuild();
}

void CloudflareCards::scheduleRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void CloudflareCards::rebuild()
{
    m_queued = false;
    clearLayout(m_body);
    const QList<CloudflareAgentRow> running = Cloudflare::runningRows(m_input.projects);
    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(bridgeCard(), 1, Qt::AlignTop);
    top->addWidget(relayCard(), 1, Qt::AlignTop);
    m_body->addLayout(top);
    m_body->addWidget(agentsCard(running));
    if (!m_input.workspaces.isEmpty())
        m_body->addWidget(workspacesCard(running));
    if (!m_error.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandCoral(), this));
        auto *error = captionLabel(m_error, Theme::brandCoral(), this);
        error->setObjectName(QStringLiteral("error"));
        row->addWidget(error, 1);
        m_body->addLayout(row);
    }
}

QWidget *CloudflareCards::bridgeCard()
{
    auto *card = new GlassCard(22, 18, Theme::brandSky(), false, this);
    card->setObjectName(QStringLiteral("bridgeCard"));
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(10);
    column->addLayout(headerRow(QStringLiteral("point.3.connected.trianglepath.dotted"),
                                m_input.health == true ? Theme::brandSky() : Theme::secondaryForeground(),
                                QStringLiteral("Bridge"), Cloudflare::bridgePill(m_input.bridgeURL.has_value(), m_input.health),
                                QStringLiteral("bridgeStatus"), card));
    if (m_input.bridgeURL) {
        column->addWidget(keyValue(QStringLiteral("URL"), *m_input.bridgeURL, true, card));
        column->addWidget(keyValue(QStringLiteral("Token"), m_input.token, false, card));
    } else {
        auto *caption = captionLabel(m_input.notConfigured, Theme::secondaryForeground(), card);
        caption->setObjectName(QStringLiteral("notConfigured"));
        column->addWidget(caption);
    }
    QStringList names;
    for (Orchestrator *orchestrator : m_input.projects)
        names << orchestrator->project().name;
    column->addWidget(keyValue(QStringLiteral("Projects using it"), Cloudflare::projectsLine(names), false, card));
    return card;
}

QWidget *CloudflareCards::relayCard()
{
    const CloudflareRelayFigures &relay = m_input.relay;
    auto *card = new GlassCard(22, 18, Theme::brandMint(), false, this);
    card->setObjectName(QStringLiteral("relayCard"));
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(10);
    column->addLayout(headerRow(QStringLiteral("arrow.left.arrow.right.circle.fill"),
                                relay.connected ? Theme::brandMint() : Theme::secondaryForeground(), QStringLiteral("Relay"),
                                Cloudflare::relayPill(relay.connected), QStringLiteral("relayStatus"), card));
    column->addWidget(keyValue(QStringLiteral("Sandboxes served"), QString::number(relay.routes), false, card));
    column->addWidget(keyValue(QStringLiteral("Requests relayed"), QString::number(relay.relayed), false, card));
    column->addWidget(keyValue(QStringLiteral("Hub"), relay.hub, true, card));
    column->addWidget(captionLabel(relay.note, Theme::secondaryForeground(), card));
    return card;
}

QWidget *CloudflareCards::agentsCard(const QList<CloudflareAgentRow> &running)
{
    auto *card = new GlassCard(22, 18, std::nullopt, false, this);
    card->setObjectName(QStringLiteral("agentsCard"));
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(8);
    column->addWidget(styledLabel(QStringLiteral("Running in Cloudflare"), uiFont(14, QFont::DemiBold), textColor(card), card));
    if (running.isEmpty()) {
        auto *none = captionLabel(QStringLiteral("No agents are running in Cloudflare sandboxes right now."),
                                  Theme::secondaryForeground(), card);
        none->setObjectName(QStringLiteral("noAgents"));
        column->addWidget(none);
    }
    for (const CloudflareAgentRow &run : running) {
        const Issue &issue = run.entry->issue();
        auto *rowWidget = new QWidget(card);
        rowWidget->setObjectName(QStringLiteral("agent"));
        rowWidget->setProperty("issueId", issue.id);
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new StatusDotWidget(Theme::brandMint(), true, 6, rowWidget));
        row->addWidget(new IdentifierChipWidget(issue.identifier, Theme::projectColor(run.orchestrator->project().colorIndex),
                                                rowWidget));
        auto *title = new ElidedLabel(rowWidget);
        title->setFullText(issue.title);
        row->addWidget(title, 1);
        row->addWidget(styledLabel(run.orchestrator->project().name, uiFont(11), Theme::secondaryForeground(), rowWidget));
        auto *phase = styledLabel(Theme::runPhaseText(run.entry->phase()), uiFont(11), Theme::secondaryForeground(), rowWidget);
        phase->setObjectName(QStringLiteral("phase"));
        row->addWidget(phase);
        auto *elapsed = TickingTextLabel::elapsed(run.entry->startedAt(), rowWidget);
        elapsed->setFont(uiFont(11, QFont::Normal, true));
        setForeground(elapsed, Theme::secondaryForeground());
        row->addWidget(elapsed);
        Orchestrator *orchestrator = run.orchestrator;
        std::shared_ptr<RunningEntry> entry = run.entry;
        if (m_input.terminal) {
            QPushButton *terminal = iconButton(QStringLiteral("terminal"), QStringLiteral("Terminal in this sandbox"),
                                               QStringLiteral("terminal"), rowWidget);
            connect(terminal, &QPushButton::clicked, this, [this, orchestrator, entry] {
                userActed();
                m_input.terminal(orchestrator, *entry);
            });
            row->addWidget(terminal);
        }
        if (Cloudflare::canStopRun(orchestrator)) {
            QPushButton *stop = iconButton(QStringLiteral("stop.fill"), QStringLiteral("Stop this agent"),
                                           QStringLiteral("stopAgent"), rowWidget);
            const QString id = issue.id;
            QPointer<Orchestrator> target(orchestrator);
            connect(stop, &QPushButton::clicked, this, [this, target, id] {
                userActed();
                if (target)
                    target->stopRun(id);
            });
            row->addWidget(stop);
        }
        column->addWidget(rowWidget);
    }
    return card;
}

QWidget *CloudflareCards::workspacesCard(const QList<CloudflareAgentRow> &running)
{
    auto *card = new GlassCard(22, 18, std::nullopt, false, this);
    card->setObjectName(QStringLiteral("workspacesCard"));
    QVBoxLayout *column = card->contentLayout();
    column->setSpacing(8);
    column->addWidget(styledLabel(QStringLiteral("Workspaces in Cloudflare"), uiFont(14, QFont::DemiBold), textColor(card), card));
    column->addWidget(captionLabel(QStringLiteral("Each task keeps a sandbox while it is active. Idle containers stop after "
                                                  "30 minutes; the next attempt rebuilds the workspace from the saved branch."),
                                   Theme::secondaryForeground(), card));
    for (const CloudflareWorkspaceRow &workspace : m_input.workspaces) {
        auto *rowWidget = new QWidget(card);
        rowWidget->setObjectName(QStringLiteral("workspace"));
        rowWidget->setProperty("identity", workspace.identity());
        auto *row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("cloud"), 14, Theme::secondaryForeground(), rowWidget));
        row->addWidget(styledLabel(workspace.key, uiFont(13, QFont::Normal, true), textColor(card), rowWidget));
        row->addWidget(styledLabel(workspace.project, uiFont(11), Theme::secondaryForeground(), rowWidget));
        row->addStretch();
        if (workspace.modified)
            row->addWidget(styledLabel(Theme::relativeTimeText(*workspace.modified), uiFont(11), Theme::tertiaryForeground(), rowWidget));
        if (m_input.canDestroy) {
            QPushButton *trash = iconButton(QStringLiteral("trash"), {}, QStringLiteral("destroy"), rowWidget);
            // Not while an agent works on it, nor while its destroy runs.
            trash->setEnabled(!Cloudflare::workspaceBusy(workspace, running) && !destroying(workspace));
            connect(trash, &QPushButton::clicked, this, [this, workspace] {
                userActed();
                requestDestroy(workspace);
            });
            row->addWidget(trash);
        }
        column->addWidget(rowWidget);
    }
    return card;
}

void CloudflareCards::userActed()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void CloudflareCards::requestDestroy(const CloudflareWorkspaceRow &row)
{
    if (!m_input.canDestroy || !m_input.destroy || destroying(row))
        return;
    if (m_confirm)
        m_confirm->close();
    auto *sheet = new Sheet(this);
    sheet->setObjectName(QStringLiteral("confirmDestroy"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(460);
    auto *title = styledLabel(QStringLiteral("Destroy this Cloudflare sandbox?"), uiFont(15, QFont::Bold), textColor(this), sheet);
    sheet->contentLayout()->addWidget(title);
    auto *message = captionLabel(QStringLiteral("The task branch is saved into the project repository first; the sandbox "
                                                "and its container are then removed."),
                                 Theme::secondaryForeground(), sheet);
    message->setFont(uiFont(13));
    sheet->contentLayout()->addWidget(message);
    sheet->addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *confirm =
        sheet->addCloseButton(QStringLiteral("Save branch and destroy ") + row.key, QStringLiteral("confirm"), true);
    connect(confirm, &QPushButton::clicked, this, [this, row] { destroy(row); });
    m_confirm = sheet;
    sheet->open();
}

QCoro::Task<> CloudflareCards::destroy(CloudflareWorkspaceRow row)
{
    // One destroy per row: a second confirmation while the first runs does nothing.
    if (destroying(row) || !m_input.destroy)
        co_return;
    QPointer<CloudflareCards> self(this);
    m_destroying.insert(row.identity());
    rebuild();
    auto action = m_input.destroy;
    auto request = action(row);
    const std::optional<QString> error = co_await request;
    if (!self)
        co_return;
    self->m_destroying.remove(row.identity());
    if (error)
        self->m_error = *error;
    self->rebuild();
    Q_EMIT self->destroyFinished(row.identity());
}

} // namespace corvane
