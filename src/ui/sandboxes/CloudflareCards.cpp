/*
 * Builds the Cloudflare page block once and afterwards fills it from a single stored input.
 * setInput replaces that input, connects to the projects' runs and redraws; later run changes lead
 * to a queued refresh, which passes one list of running agents to both the agent rows and the
 * workspace rows. A click on a row goes back through the cards, which clear an old error first.
 * Destroying a workspace goes from the row to a confirmation sheet and then to a coroutine, with
 * m_destroying marking the workspace until the action ends.
 */
#include "ui/sandboxes/CloudflareCards.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/sandboxes/SandboxCards.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Reads the palette at the moment of the call; the returned colour is a copy and does not follow
// later palette changes.
QColor textColor(QWidget *widget)
{
    return widget->palette().color(QPalette::WindowText);
}

QLabel *captionText(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = styledLabel(text, uiFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

// The visible key doubles as the object name, so rewording a key also changes the name by which
// the row can be found. The value starts empty and is filled by showBridge or showRelay.
KeyValueRow *keyValue(const QString &key, bool mono, QWidget *card)
{
    auto *row = new KeyValueRow(key, QString(), mono, card);
    row->setObjectName(key);
    return row;
}

// With an empty tip no tooltip is set and the object name serves as the accessible name. The trash
// button uses this and then sets its own accessible name.
Button *symbolButton(const QString &symbol, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, parent);
    button->setSymbol(symbol);
    button->setObjectName(name);
    if (!tip.isEmpty())
        setPlainToolTip(button, tip);
    button->setAccessibleName(tip.isEmpty() ? name : tip);
    return button;
}

// The key of an agent row: its project and its run.
QString agentKey(const CloudflareAgentRow &run)
{
    // The project id in front keeps runs apart when two projects hold the same issue id.
    // showAgents computes this key twice, for the sync and for the lookup, and both must agree.
    return run.orchestrator->project().id.toString() + QLatin1Char('/') + run.entry->issue().id;
}

} // namespace

// One agent running in Cloudflare; its phase, title and controls follow the run.
class CloudflareCards::AgentRow : public QWidget
{
public:
    // Creates the parts that last as long as the row. The identifier chip and the elapsed label
    // are missing here because they depend on the run; display() inserts them on its first call.
    AgentRow(CloudflareCards *cards, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("agent"));
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(8);
        m_row->addWidget(new StatusDotWidget(Theme::brandMint(), true, 6, this));
        m_title = new ElidedLabel(this);
        m_title->setDataText(true);
        m_row->addWidget(m_title, 1);
        m_project = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), this);
        m_row->addWidget(m_project);
        m_phase = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), this);
        m_phase->setObjectName(QStringLiteral("phase"));
        m_row->addWidget(m_phase);
        m_terminal = symbolButton(QStringLiteral("terminal"), QStringLiteral("Terminal in this sandbox"),
                                  QStringLiteral("terminal"), this);
        m_row->addWidget(m_terminal);
        m_stop = symbolButton(QStringLiteral("stop.fill"), QStringLiteral("Stop this agent"), QStringLiteral("stopAgent"), this);
        m_row->addWidget(m_stop);
        // The handler reads the members at click time, so a row that has been given newer values
        // acts on the run it shows now.
        connect(m_terminal, &QPushButton::clicked, cards, [this, cards] {
            cards->userActed();
            // The orchestrator pointer turns null when its object is destroyed, and calling an
            // empty std::function would throw, so each is tested before the call.
            if (m_orchestrator && m_entry && cards->m_input.terminal)
                cards->m_input.terminal(m_orchestrator, *m_entry);
        });
        connect(m_stop, &QPushButton::clicked, cards, [this, cards] {
            cards->userActed();
            if (m_orchestrator && m_entry)
                m_orchestrator->stopRun(m_entry->issue().id);
        });
    }

    void display(const CloudflareAgentRow &run, bool terminal)
    {
        const Issue &issue = run.entry->issue();
        const QColor color = Theme::projectColor(run.orchestrator->project().colorIndex);
        // The chip is replaced only when its identifier or colour differs, so an ordinary refresh
        // leaves the widget alone. On the first call m_chip is null, and deleting null does
        // nothing. Index 1 places it right after the status dot.
        if (!m_chip || issue.identifier != m_identifier || color != m_color) {
            delete m_chip;
            m_identifier = issue.identifier;
            m_color = color;
            m_chip = new IdentifierChipWidget(issue.identifier, color, this);
            m_row->insertWidget(1, m_chip);
        }
        // A new start time needs a new ticking label. The old one is deleted first, which also
        // takes it out of the layout. With dot, chip, title and project at 0 to 3, the phase is at
        // 4 and the label goes in at 5, ahead of the buttons.
        if (!m_elapsed || run.entry->startedAt() != m_startedAt) {
            delete m_elapsed;
            m_startedAt = run.entry->startedAt();
            m_elapsed = TickingTextLabel::elapsed(m_startedAt, this);
            setUiFont(m_elapsed, uiFont(11, QFont::Normal, true));
            setForeground(m_elapsed, Theme::secondaryForeground());
            m_row->insertWidget(m_row->indexOf(m_phase) + 1, m_elapsed);
        }
        setProperty("issueId", issue.id);
        m_orchestrator = run.orchestrator;
        m_entry = run.entry;
        m_title->setFullText(issue.title);
        m_project->setText(run.orchestrator->project().name);
        m_phase->setText(Theme::runPhaseText(run.entry->phase()));
        m_terminal->setVisible(terminal);
        // Asked again on each display, so the button appears or goes when the right to operate a
        // remote project changes and the cards are refreshed.
        m_stop->setVisible(Cloudflare::canStopRun(run.orchestrator));
    }

private:
    QHBoxLayout *m_row;
    QWidget *m_chip = nullptr;
    QString m_identifier;
    QColor m_color;
    ElidedLabel *m_title;
    QLabel *m_project;
    QLabel *m_phase;
    QLabel *m_elapsed = nullptr;
    QDateTime m_startedAt;
    QPushButton *m_terminal;
    QPushButton *m_stop;
    QPointer<Orchestrator> m_orchestrator;
    // Shared ownership keeps the entry alive for the click handlers even after the orchestrator
    // has dropped the run and before the row is removed.
    std::shared_ptr<RunningEntry> m_entry;
};

// One Cloudflare workspace with its destroy control.
class CloudflareCards::WorkspaceRow : public QWidget
{
public:
    WorkspaceRow(CloudflareCards *cards, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("workspace"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(symbolLabel(QStringLiteral("cloud"), 14, Theme::secondaryForeground(), this));
        m_key = styledLabel(QString(), uiFont(13, QFont::Normal, true), textColor(this), this);
        row->addWidget(m_key);
        m_project = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), this);
        row->addWidget(m_project);
        row->addStretch();
        m_modified = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), this);
        row->addWidget(m_modified);
        m_trash = symbolButton(QStringLiteral("trash"), {}, QStringLiteral("destroy"), this);
        m_trash->setAccessibleName(QStringLiteral("Destroy"));
        row->addWidget(m_trash);
        // Passes the workspace stored by the latest display(). requestDestroy makes its own copy
        // for the confirmation, so this member may change while the sheet is open.
        connect(m_trash, &QPushButton::clicked, cards, [this, cards] {
            cards->userActed();
            cards->requestDestroy(m_workspace);
        });
    }

    void display(const CloudflareWorkspaceRow &workspace, bool canDestroy, bool enabled)
    {
        m_workspace = workspace;
        setProperty("identity", workspace.identity());
        m_key->setText(workspace.key);
        m_project->setText(workspace.project);
        // Without a modification time the label is emptied and hidden rather than showing a
        // made-up age.
        m_modified->setText(workspace.modified ? Theme::relativeTimeText(*workspace.modified) : QString());
        m_modified->setVisible(workspace.modified.has_value());
        // Two separate conditions: the button is hidden when destroying is not offered at all, and
        // merely disabled while this workspace is busy or being destroyed.
        m_trash->setVisible(canDestroy);
        m_trash->setEnabled(enabled);
    }

private:
    CloudflareWorkspaceRow m_workspace;
    QLabel *m_key;
    QLabel *m_project;
    QLabel *m_modified;
    QPushButton *m_trash;
};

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

    auto *top = new QHBoxLayout;
    top->setSpacing(14);
    auto *bridge = new QVBoxLayout;
    auto *relay = new QVBoxLayout;
    // Equal stretch factors give the bridge and relay cards the same share of the width.
    top->addLayout(bridge, 1);
    top->addLayout(relay, 1);
    column->addLayout(top);
    buildBridgeCard(bridge);
    buildRelayCard(relay);

    auto *agents = new GlassCard(22, 18, std::nullopt, false, this);
    agents->setObjectName(QStringLiteral("agentsCard"));
    agents->contentLayout()->setSpacing(8);
    agents->contentLayout()->addWidget(
        styledLabel(QStringLiteral("Running in Cloudflare"), uiFont(14, QFont::DemiBold), textColor(this), agents));
    m_noAgents = captionText(QStringLiteral("No agents are running in Cloudflare sandboxes right now."),
                             Theme::secondaryForeground(), agents);
    m_noAgents->setObjectName(QStringLiteral("noAgents"));
    agents->contentLayout()->addWidget(m_noAgents);
    m_agentRows = new QVBoxLayout;
    m_agentRows->setSpacing(8);
    agents->contentLayout()->addLayout(m_agentRows);
    column->addWidget(agents);

    m_workspacesCard = new GlassCard(22, 18, std::nullopt, false, this);
    m_workspacesCard->setObjectName(QStringLiteral("workspacesCard"));
    m_workspacesCard->contentLayout()->setSpacing(8);
    m_workspacesCard->contentLayout()->addWidget(
        styledLabel(QStringLiteral("Workspaces in Cloudflare"), uiFont(14, QFont::DemiBold), textColor(this), m_workspacesCard));
    m_workspacesCard->contentLayout()->addWidget(
        captionText(QStringLiteral("Each task keeps a sandbox while it is active. Idle containers stop after 30 minutes; "
                                   "the next attempt rebuilds the workspace from the saved branch."),
                    Theme::secondaryForeground(), m_workspacesCard));
    m_workspaceRows = new QVBoxLayout;
    m_workspaceRows->setSpacing(8);
    m_workspacesCard->contentLayout()->addLayout(m_workspaceRows);
    column->addWidget(m_workspacesCard);

    m_errorRow = new QWidget(this);
    auto *errorRow = new QHBoxLayout(m_errorRow);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandCoral(), m_errorRow),
                        0, Qt::AlignTop);
    m_errorText = captionText(QString(), Theme::brandCoral(), m_errorRow);
    m_errorText->setObjectName(QStringLiteral("error"));
    errorRow->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    // Must stay last: refresh() writes to the labels, slots and row layouts created above, whose
    // pointers have no initial value. It runs on a default input, so the cards start with no
    // projects, no workspaces and no error.
    refresh();
}

void CloudflareCards::buildBridgeCard(QVBoxLayout *column)
{
    auto *card = new GlassCard(22, 18, Theme::brandSky(), false, this);
    card->setObjectName(QStringLiteral("bridgeCard"));
    QVBoxLayout *content = card->contentLayout();
    content->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_bridgeSymbol = new QLabel(card);
    header->addWidget(m_bridgeSymbol);
    header->addWidget(styledLabel(QStringLiteral("Bridge"), uiFont(14, QFont::DemiBold), textColor(card), card));
    header->addStretch();
    m_bridgePillSlot = pillSlot(card);
    header->addWidget(m_bridgePillSlot);
    content->addLayout(header);
    m_url = keyValue(QStringLiteral("URL"), true, card);
    m_token = keyValue(QStringLiteral("Token"), false, card);
    m_notConfigured = captionText(QString(), Theme::secondaryForeground(), card);
    m_notConfigured->setObjectName(QStringLiteral("notConfigured"));
    m_projects = keyValue(QStringLiteral("Projects using it"), false, card);
    for (QWidget *part : {static_cast<QWidget *>(m_url), static_cast<QWidget *>(m_token),
                          static_cast<QWidget *>(m_notConfigured), static_cast<QWidget *>(m_projects)})
        content->addWidget(part);
    // The two top cards share a row and so its height; the stretch takes the spare space and keeps
    // the contents at the top, for example when the URL and token rows are hidden.
    content->addStretch();
    column->addWidget(card);
}

void CloudflareCards::buildRelayCard(QVBoxLayout *column)
{
    auto *card = new GlassCard(22, 18, Theme::brandMint(), false, this);
    card->setObjectName(QStringLiteral("relayCard"));
    QVBoxLayout *content = card->contentLayout();
    content->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_relaySymbol = new QLabel(card);
    header->addWidget(m_relaySymbol);
    header->addWidget(styledLabel(QStringLiteral("Relay"), uiFont(14, QFont::DemiBold), textColor(card), card));
    header->addStretch();
    m_relayPillSlot = pillSlot(card);
    header->addWidget(m_relayPillSlot);
    content->addLayout(header);
    m_routes = keyValue(QStringLiteral("Sandboxes served"), false, card);
    m_relayed = keyValue(QStringLiteral("Requests relayed"), false, card);
    m_hub = keyValue(QStringLiteral("Hub"), true, card);
    m_relayNote = captionText(QString(), Theme::secondaryForeground(), card);
    for (QWidget *part : {static_cast<QWidget *>(m_routes), static_cast<QWidget *>(m_relayed),
                          static_cast<QWidget *>(m_hub), static_cast<QWidget *>(m_relayNote)})
        content->addWidget(part);
    content->addStretch();
    column->addWidget(card);
}

// The input is stored first because both calls below read it. The projects are plain pointers that
// later refreshes read again, so they must stay alive until another input replaces them. The
// direct refresh shows the new values before this returns, although watchRuns has also queued one.
void CloudflareCards::setInput(CloudflareCardsInput input)
{
    m_input = std::move(input);
    watchRuns();
    refresh();
}

// Also the slot for runningChanged, so an entry that starts later gets connected when the set of
// runs changes.
void CloudflareCards::watchRuns()
{
    // Runs come and go and change phase: the agents and busy rows follow them.
    for (Orchestrator *orchestrator : std::as_const(m_input.projects)) {
        // Since this method runs repeatedly, the unique connection keeps one signal from calling
        // the slot several times. Qt supports that flag for member functions but not for lambdas,
        // so the slots here must remain methods.
        connect(orchestrator, &Orchestrator::runningChanged, this, &CloudflareCards::watchRuns, Qt::UniqueConnection);
        for (const auto &entry : orchestrator->running())
            connect(entry.get(), &RunningEntry::changed, this, &CloudflareCards::scheduleRefresh, Qt::UniqueConnection);
    }
    scheduleRefresh();
}

// Merges bursts: if three entries change phase before the event loop gets control, the first call
// queues a refresh and the other two return at once.
void CloudflareCards::scheduleRefresh()
{
    if (m_queued)
        return;
    m_queued = true;
    // Having this object as the context drops the queued call if the cards are destroyed before it
    // runs.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void CloudflareCards::refresh()
{
    // Cleared before the work, so a change reported during this pass can queue another one.
    m_queued = false;
    // Computed once for both lists, so a workspace's busy state matches the agents shown in the
    // same pass.
    const QList<CloudflareAgentRow> running = Cloudflare::runningRows(m_input.projects);
    showBridge();
    showRelay();
    showAgents(running);
    showWorkspaces(running);
    m_errorText->setText(m_error);
    m_errorRow->setVisible(!m_error.isEmpty());
}

void CloudflareCards::showBridge()
{
    const bool hasURL = m_input.bridgeURL.has_value();
    // Comparing the optional with true means that an unknown health and a failed one both give the
    // grey symbol; the pill text tells them apart.
    setSymbol(m_bridgeSymbol, QStringLiteral("point.3.connected.trianglepath.dotted"), 20,
              m_input.health == true ? Theme::brandSky() : Theme::secondaryForeground());
    // The returned pointer is kept and handed in again next time, so showPill can compare with or
    // replace the pill now in the slot.
    m_bridgePill = showPill(m_bridgePillSlot, m_bridgePill, Cloudflare::bridgePill(hasURL, m_input.health),
                            QStringLiteral("bridgeStatus"));
    m_url->setVisible(hasURL);
    m_token->setVisible(hasURL);
    setRowValue(m_url, m_input.bridgeURL.value_or(QString()));
    setRowValue(m_token, m_input.token);
    m_notConfigured->setVisible(!hasURL);
    m_notConfigured->setText(m_input.notConfigured);
    QStringList names;
    for (Orchestrator *orchestrator : std::as_const(m_input.projects))
        names << orchestrator->project().name;
    setRowValue(m_projects, Cloudflare::projectsLine(names));
}

void CloudflareCards::showRelay()
{
    const CloudflareRelayFigures &relay = m_input.relay;
    setSymbol(m_relaySymbol, QStringLiteral("arrow.left.arrow.right.circle.fill"), 20,
              relay.connected ? Theme::brandMint() : Theme::secondaryForeground());
    m_relayPill = showPill(m_relayPillSlot, m_relayPill, Cloudflare::relayPill(relay.connected), QStringLiteral("relayStatus"));
    setRowValue(m_routes, QString::number(relay.routes));
    setRowValue(m_relayed, QString::number(relay.relayed));
    setRowValue(m_hub, relay.hub);
    m_relayNote->setText(relay.note);
}

void CloudflareCards::showAgents(const QList<CloudflareAgentRow> &running)
{
    m_noAgents->setVisible(running.isEmpty());
    QList<QString> keys;
    for (const CloudflareAgentRow &run : running)
        keys << agentKey(run);
    // Has to run before the loop below: value() gives null for a missing key and the result is
    // used unchecked. New rows take the agents card as parent, which the nested layout reports as
    // its parent widget.
    syncKeyedRows(m_agentsByKey, keys, m_agentRows, 0, [this](const QString &) { return new AgentRow(this, m_agentRows->parentWidget()); });
    for (const CloudflareAgentRow &run : running)
        m_agentsByKey.value(agentKey(run))->display(run, bool(m_input.terminal));
}

void CloudflareCards::showWorkspaces(const QList<CloudflareAgentRow> &running)
{
    // The whole card disappears when there are no workspaces, whereas the agents card stays and
    // shows a note instead.
    m_workspacesCard->setVisible(!m_input.workspaces.isEmpty());
    QList<QString> keys;
    for (const CloudflareWorkspaceRow &workspace : std::as_const(m_input.workspaces))
        keys << workspace.identity();
    syncKeyedRows(m_workspacesByKey, keys, m_workspaceRows, 0, [this](const QString &) { return new WorkspaceRow(this, m_workspacesCard); });
    for (const CloudflareWorkspaceRow &workspace : std::as_const(m_input.workspaces))
        // Not while an agent works on it, nor while its destroy runs.
        m_workspacesByKey.value(workspace.identity())
            ->display(workspace, m_input.canDestroy, !Cloudflare::workspaceBusy(workspace, running) && !destroying(workspace));
}

// Returns early when there is no error to clear. The redraw is queued rather than direct, so the
// row whose click handler made this call is not changed or deleted while the handler is still
// using its members.
void CloudflareCards::userActed()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    scheduleRefresh();
}

void CloudflareCards::requestDestroy(const CloudflareWorkspaceRow &row)
{
    // Checked again here because the method is public and can be called without going through a
    // row's button.
    if (!m_input.canDestroy || !m_input.destroy || destroying(row))
        return;
    // At most one confirmation is kept open; asking about a second workspace closes the sheet for
    // the first. The guarded pointer becomes null once a closed sheet has deleted itself.
    if (m_confirm)
        m_confirm->close();
    auto *sheet = new Sheet(this);
    sheet->setObjectName(QStringLiteral("confirmDestroy"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setSheetWidth(460);
    auto *title = styledLabel(QStringLiteral("Destroy this Cloudflare sandbox?"), uiFont(15, QFont::Bold), textColor(this), sheet);
    sheet->contentLayout()->addWidget(title);
    auto *message = captionText(QStringLiteral("The task branch is saved into the project repository first; the sandbox "
                                               "and its container are then removed."),
                                Theme::secondaryForeground(), sheet);
    setUiFont(message, uiFont(13));
    sheet->contentLayout()->addWidget(message);
    sheet->addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    QPushButton *confirm =
        sheet->addCloseButton(QStringLiteral("Save branch and destroy ") + row.key, QStringLiteral("confirm"), true);
    // The row is captured by value, since the reference may belong to a widget that is updated or
    // removed while the sheet waits. The returned task can be dropped because a QCoro coroutine
    // starts at once and runs on without it.
    connect(confirm, &QPushButton::clicked, this, [this, row] { destroy(row); });
    m_confirm = sheet;
    sheet->open();
}

// Takes the row by value so it stays valid across the wait. The mark in m_destroying goes in
// before the wait and comes out after it, which is what keeps the button disabled in between.
QCoro::Task<> CloudflareCards::destroy(CloudflareWorkspaceRow row)
{
    // One destroy per row: a second confirmation while the first runs does nothing.
    if (destroying(row) || !m_input.destroy)
        co_return;
    // The widget may be destroyed while the action runs. After the wait, members are reached
    // through this pointer, and if it is null the coroutine ends without a signal.
    QPointer<CloudflareCards> self(this);
    m_destroying.insert(row.identity());
    refresh();
    // A copy, because setInput may replace m_input.destroy during the wait, and a coroutine made
    // from a lambda still needs that lambda's captures until it finishes.
    auto action = m_input.destroy;
    auto request = action(row);
    const std::optional<QString> error = co_await request;
    if (!self)
        co_return;
    self->m_destroying.remove(row.identity());
    // Success leaves m_error untouched, so when two workspaces are being destroyed, the one that
    // succeeds does not wipe out the other's error.
    if (error)
        self->m_error = *error;
    self->refresh();
    // Sent last, after the mark is removed and the cards redrawn, so receivers find the row and
    // error() in their final state. It is sent after failure as well as success.
    Q_EMIT self->destroyFinished(row.identity());
}

} // namespace corvane
