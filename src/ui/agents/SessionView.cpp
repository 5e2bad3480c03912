/*
 * Builds the live pane of one run: a header of chips, title, figures and action buttons over a
 * streaming transcript. Changes of the run, of the orchestrator's configuration and of the three
 * switches go to one refresh schedule, whose callback redraws the parts in turn from the shared
 * run entry. Header, figures and buttons remember what they last showed and are rebuilt only when
 * that differs, so widgets survive a fast stream. The button set comes from facts gathered on the
 * GUI thread, except whether the workspace holds anything, which a pool thread finds out and posts
 * back. Clicks are dispatched by action and check the run's state again.
 */
#include "ui/agents/SessionView.h"

#include "app/AppModel.h"
#include "logging/LogFiles.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "orchestrator/RunningEntry.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/agents/RunExtras.h"
#include "ui/agents/TranscriptView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/FlowLayout.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {
namespace {
using S = AgentsStyle::Size;

} // namespace

// Shares ownership of the entry, so the run's data stays readable for as long as the pane exists.
// The orchestrator may be null: the pane then falls back to the brand colour, shows no turn limit
// and skips the actions that need one.
SessionView::SessionView(std::shared_ptr<RunningEntry> entry, Orchestrator *orchestrator, const AgentsContext &context,
                         QWidget *parent)
    : QWidget(parent), m_entry(std::move(entry)), m_orchestrator(orchestrator), m_context(context)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(24, 0, std::nullopt, false, this);
    outer->addWidget(card);
    QVBoxLayout *content = card->contentLayout();
    content->setSpacing(0);

    auto *headerBlock = new QWidget(card);
    auto *column = new QVBoxLayout(headerBlock);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    // The chips wrap onto a second line rather than squeeze over one another, the switches held
    // at the end; so do the figures, with the actions at the end of their line or below them.
    m_header = new FlowLayout(nullptr, 8, 6);
    m_header->setTrailingAtEnd(true);
    column->addLayout(m_header);
    m_title = AgentsStyle::label({}, S::title3, AgentsStyle::primaryText(), QFont::DemiBold, false, headerBlock);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_stats = new FlowLayout(nullptr, 18, 10);
    m_stats->setTrailingAtEnd(true);
    column->addLayout(m_stats);
    // The boxes for actions and switches belong to the header block and are not yet in a flow
    // layout. The first refresh puts them there, through rebuildStats() and rebuildHeader().
    m_actionsBox = new QWidget(headerBlock);
    m_actions = new QHBoxLayout(m_actionsBox);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(6);
    m_togglesBox = new QWidget(headerBlock);
    auto *toggleRow = new QHBoxLayout(m_togglesBox);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(6);
    content->addWidget(headerBlock);
    content->addWidget(divider(card));
    m_transcript = new TranscriptView(card);
    content->addWidget(m_transcript, 1);

    // The three switches live as long as this view, which the page makes anew for each run.
    const std::tuple<QString, QString, bool *> toggles[] = {
        {QStringLiteral("brain"), QStringLiteral("Show thinking"), &m_showThinking},
        {QStringLiteral("text.alignleft"), QStringLiteral("Show tool output"), &m_showResults},
        {QStringLiteral("arrow.down.to.line"), QStringLiteral("Follow output"), &m_follow},
    };
    // Each switch writes straight into its member flag through the stored pointer, and refresh()
    // hands the flags to the transcript. The checked state is set before the signal is connected,
    // because m_refresh does not exist until after this loop and the slot uses it.
    for (const auto &[symbol, help, flag] : toggles) {
        auto *button = new QToolButton(m_togglesBox);
        button->setObjectName(symbol);
        button->setCheckable(true);
        button->setChecked(*flag);
        button->setToolTip(help);
        styleGlassButton(button);
        setButtonSymbol(button, symbol);
        connect(button, &QToolButton::toggled, this, [this, flag = flag](bool on) {
            *flag = on;
            m_refresh->request();
        });
        m_toggles.append(button);
        toggleRow->addWidget(button);
    }

    // The schedule is the receiver of these connections, so they end with it, and the shared entry
    // can outlive the pane without signalling into it.
    m_refresh = new RefreshSchedule(this, [this] { refresh(); });
    connect(m_entry.get(), &RunningEntry::changed, m_refresh, &RefreshSchedule::request);
    if (orchestrator)
        connect(orchestrator, &Orchestrator::configChanged, m_refresh, &RefreshSchedule::request);
    // Called directly rather than requested, so that the pane is filled by the time the
    // constructor returns.
    refresh();
}

// The three rebuild steps return early when nothing they show has changed. Title and transcript
// have no such check here and are set on each pass, which is also how a flipped switch reaches the
// transcript.
void SessionView::refresh()
{
    rebuildHeader();
    m_title->setText(m_entry->issue().title);
    rebuildStats();
    rebuildActions();
    const QColor accent = m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    m_transcript->setItems(m_entry->transcript(), m_follow, m_showThinking, m_showResults, accent, true);
}

void SessionView::rebuildHeader()
{
    // Whatever a chip below takes from the entry has to be part of this signature too, or a change
    // to it would leave the old chip standing. Absent optional values count as empty strings.
    const RunningEntry &shown = *m_entry;
    const QStringList signature{shown.issue().identifier, shown.issue().state, Theme::runPhaseText(shown.phase()),
                                QString::number(int(shown.runner())), QString::number(int(shown.provider())),
                                shown.gatewayHost().value_or(QString()), shown.model().value_or(QString())};
    // Rebuilt only when what it shows changed: a streaming run redraws many times a second.
    if (signature == m_headerSignature)
        return;
    m_headerSignature = signature;
    // The switches' box is taken out before the layout is cleared and added again last. The same
    // buttons thus serve every rebuild, keep their checked state and stay valid in m_toggles, and
    // being last makes the box the trailing item.
    m_header->removeWidget(m_togglesBox);
    AgentsStyle::clearLayout(m_header);
    const RunningEntry &entry = *m_entry;
    const QColor color = m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    m_header->addWidget(new IdentifierChipWidget(entry.issue().identifier, color, this));
    m_header->addWidget(new PillWidget({entry.issue().state, Theme::stateColor(entry.issue().state), {}, false, {}}, this));
    m_header->addWidget(new PillWidget(
        {Theme::runPhaseText(entry.phase()), Theme::brandMint(), QStringLiteral("bolt.fill"), false, {}}, this));
    m_header->addWidget(new RunnerBadgeWidget(entry.runner(), entry.provider(), entry.gatewayHost(), this));
    if (entry.model())
        m_header->addWidget(
            new PillWidget({*entry.model(), Theme::secondaryForeground(), QStringLiteral("cpu"), false, {}}, this));
    m_header->addWidget(m_togglesBox);
}

// Works in two ways: while the session text stays the same, the new numbers are written into the
// existing labels; otherwise all blocks are made again. The first way finds a block by its object
// name, which must equal the title, and its label by the name "value".
void SessionView::rebuildStats()
{
    const RunningEntry &entry = *m_entry;
    const ServiceConfig *config = m_orchestrator ? m_orchestrator->config() : nullptr;
    // Elapsed moves on whenever the pane redraws; it has no timer of its own.
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("Elapsed"), Theme::durationText(entry.startedAt().secsTo(QDateTime::currentDateTimeUtc()))},
        {QStringLiteral("Turn"),
         turnText(entry.turnCount(), config ? std::optional(config->agent.maxTurns) : std::nullopt)},
        {QStringLiteral("Input"), Theme::tokenCountText(entry.tokens().input)},
        {QStringLiteral("Output"), Theme::tokenCountText(entry.tokens().output)},
        {QStringLiteral("Cost"), Theme::costText(entry.costUSD())},
    };
    // Empty until the run has a thread id. As the session id ends in the turn number, a new turn
    // changes this text and leads to a full rebuild, the only place where the Session block gets
    // its text.
    const QString session = entry.threadId() ? entry.sessionId() : QString();
    // The flag covers the first pass, when an empty session could pass for unchanged although no
    // block has been built.
    if (m_statsBuilt && session == m_shownSession) {
        // Same blocks as before: only the numbers change, in place.
        for (const auto &[title, value] : values)
            for (QWidget *box : findChildren<QWidget *>(title))
                if (!box->isHidden())
                    if (auto *label = box->findChild<QLabel *>(QStringLiteral("value")))
                        label->setText(value);
        return;
    }
    m_statsBuilt = true;
    m_shownSession = session;
    m_stats->removeWidget(m_actionsBox);
    AgentsStyle::clearLayout(m_stats);
    for (const auto &[title, value] : values)
        m_stats->addWidget(miniStat(title, value, this));
    // Made by hand because the id needs a label that can be cut. It keeps to the same naming,
    // title on the block and "value" on the label, so that stat() can read it like the others.
    if (entry.threadId()) {
        auto *block = new QWidget(this);
        block->setObjectName(QStringLiteral("Session"));
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(
            AgentsStyle::label(QStringLiteral("Session"), S::caption2, Theme::secondaryForeground(), QFont::Normal, false, block));
        // Cut before its end, which carries the turn number.
        auto *id = new ElidedLabel(block);
        id->setDataText(true);
        setUiFont(id, AgentsStyle::font(S::caption, QFont::Normal, true));
        setForeground(id, AgentsStyle::primaryText());
        id->setObjectName(QStringLiteral("value"));
        id->setMaximumWidth(180);
        const QString session = entry.sessionId();
        // For "abc-turn-12" the marker is found at 3 of 11 characters, so the last 8, "-turn-12",
        // are kept. Without a marker the index is -1 and nothing is held back from cutting.
        const qsizetype turn = session.lastIndexOf(QStringLiteral("-turn-"));
        id->setKeptEnd(turn > 0 ? session.size() - turn : 0);
        id->setFullText(session);
        column->addWidget(id);
        m_stats->addWidget(block);
    }
    m_stats->addWidget(m_actionsBox);
}

// Const, yet not free of effects: it may start a workspace probe, whose result arrives later and
// not in the facts returned now.
SessionFacts SessionView::facts() const
{
    SessionFacts facts;
    const RunningEntry &entry = *m_entry;
    Orchestrator *orchestrator = m_orchestrator.data();
    facts.browserAvailable = m_context.liveBrowserAvailable && orchestrator
                             && m_context.liveBrowserAvailable(orchestrator, entry.id());
    facts.previewURL = entry.previewURL();
    facts.workspacePath = entry.workspacePath();
    facts.provider = entry.provider();
    // Once the workspace has something, it keeps it. Until then a worker looks (a slow or network
    // disk never holds up the window), at most once a second while the run streams.
    if (entry.workspacePath() && m_filledWorkspace != entry.workspacePath())
        probeWorkspace(*entry.workspacePath());
    // Compared with the current path, so a workspace that has moved counts as empty until a probe
    // of the new path finds something.
    facts.workspaceHasContent = entry.workspacePath() && m_filledWorkspace == entry.workspacePath();
    facts.remote = orchestrator && orchestrator->remote;
    // A callback in the context overrides the link's own answer. The test of facts.remote comes
    // first because the link is dereferenced here and is null for a local project.
    facts.remoteCanOperate = facts.remote
                             && (m_context.remoteCanOperate ? m_context.remoteCanOperate(orchestrator)
                                                            : orchestrator->remote->canOperate());
    return facts;
}

// One probe runs at a time. For the same path the next may start 1000 ms after the last one began:
// a call at 400 ms is dropped, one at 1000 ms goes through. A new path skips that pause but still
// waits for a running probe to finish. Dropped calls are not queued; a later refresh asks again.
void SessionView::probeWorkspace(const QString &path) const
{
    if (m_probing || (m_lastProbe.isValid() && m_lastProbe.elapsed() < 1000 && m_probedPath == path))
        return;
    m_probing = true;
    m_probedPath = path;
    m_lastProbe.start();
    // The pane may be gone before the disk answers. The worker only carries this pointer along; it
    // is tested and used in the call posted to the application object, on the GUI thread where
    // widgets are destroyed.
    QPointer<const SessionView> self(this);
    QThreadPool::globalInstance()->start([self, path] {
        // A replacement set in workspaceProbe also runs on the pool thread, so it must not touch
        // widgets.
        const bool filled = workspaceProbe ? workspaceProbe(path) : directoryHasContents(path);
        QMetaObject::invokeMethod(qApp, [self, path, filled] {
            if (!self)
                return;
            auto *view = const_cast<SessionView *>(self.data());
            // Cleared whatever the result, since a flag left set would block all later probes.
            view->m_probing = false;
            // The run may have changed its workspace meanwhile, and an answer for the old path
            // must not count for the new one. The path is stored before the buttons are rebuilt,
            // because facts() reads it there.
            if (filled && view->m_entry->workspacePath() == path) {
                view->m_filledWorkspace = path;
                view->rebuildActions();
            }
        });
    });
}

void SessionView::rebuildActions()
{
    // The facts are gathered even when the buttons turn out the same; this is what keeps the probe
    // being retried while the workspace is empty.
    const QList<SessionButton> buttons = sessionButtons(facts());
    if (buttons == m_shownButtons)
        return; // keeps hover and focus on the buttons while the run streams
    m_shownButtons = buttons;
    AgentsStyle::clearLayout(m_actions);
    const QColor projectColor =
        m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    for (const SessionButton &spec : buttons) {
        auto *button = new QToolButton(m_actionsBox);
        // The action's number serves as the name by which action() finds the button.
        button->setObjectName(QString::number(int(spec.action)));
        if (!spec.label.isEmpty()) {
            button->setText(spec.label);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        button->setToolTip(spec.help);
        std::optional<QColor> tint;
        if (spec.action == SessionButton::Action::preview)
            tint = projectColor;
        else if (spec.action == SessionButton::Action::stop)
            tint = Theme::brandCoral();
        styleGlassButton(button, tint);
        setButtonSymbol(button, spec.symbol);
        // The action is copied into the slot, as the list that spec refers to ends with this
        // function.
        connect(button, &QToolButton::clicked, this, [this, action = spec.action] { run(action); });
        m_actions->addWidget(button);
    }
}

// Buttons can be older than the state they act on, so paths, address and orchestrator are tested
// again here. A preview address that is missing or not a web URL gives a beep; the other cases do
// nothing when what they need is absent.
void SessionView::run(SessionButton::Action action)
{
    const RunningEntry &entry = *m_entry;
    Orchestrator *orchestrator = m_orchestrator.data();
    DesktopServices &desktop = m_context.desktopServices();
    switch (action) {
    case SessionButton::Action::browser:
        if (m_context.openBrowser && orchestrator)
            m_context.openBrowser(orchestrator, entry);
        break;
    case SessionButton::Action::preview:
        if (entry.previewURL() && isWebURL(*entry.previewURL()))
            openWebLink(*entry.previewURL(), desktop);
        else
            QApplication::beep();
        break;
    case SessionButton::Action::reveal:
        if (entry.workspacePath())
            revealInFileManager(*entry.workspacePath(), desktop);
        break;
    case SessionButton::Action::editor:
        if (entry.workspacePath())
            openInEditor(*entry.workspacePath(), desktop);
        break;
    case SessionButton::Action::terminal:
        if (m_context.model && orchestrator)
            m_context.model->setTerminalTarget(TerminalTarget{orchestrator->project().id, entry.issue().identifier});
        break;
    case SessionButton::Action::rawLog:
        if (orchestrator)
            desktop.openUrl(QUrl::fromLocalFile(agentLogURL(orchestrator->project().name, entry.issue().identifier)));
        break;
    case SessionButton::Action::stop:
        if (orchestrator)
            orchestrator->stopRun(entry.id());
        break;
    }
}

// Reads the layout itself, so the order is the one on screen; items that hold no tool button are
// passed over.
QList<QToolButton *> SessionView::actionButtons() const
{
    QList<QToolButton *> buttons;
    for (int i = 0; i < m_actions->count(); ++i)
        if (auto *button = qobject_cast<QToolButton *>(m_actions->itemAt(i)->widget()))
            buttons.append(button);
    return buttons;
}

// Null when the action is not offered at present. Look the button up again after a refresh, since
// a changed set replaces all of them.
QToolButton *SessionView::action(SessionButton::Action action) const
{
    for (QToolButton *button : actionButtons())
        if (button->objectName() == QString::number(int(action)))
            return button;
    return nullptr;
}

QToolButton *SessionView::toggle(const QString &symbol) const
{
    for (QToolButton *button : m_toggles)
        if (button->objectName() == symbol)
            return button;
    return nullptr;
}

// Reads what is displayed, not the entry. The elided label is tried first so that a session id
// comes back whole even when it is drawn cut. An unknown title gives an empty string.
QString SessionView::stat(const QString &title) const
{
    for (int i = 0; i < m_stats->count(); ++i) {
        QWidget *box = m_stats->itemAt(i)->widget();
        if (box && box->objectName() == title) {
            if (auto *elided = box->findChild<ElidedLabel *>(QStringLiteral("value")))
                return elided->fullText();
            if (auto *value = box->findChild<QLabel *>(QStringLiteral("value")))
                return value->text();
        }
    }
    return {};
}

// True once the figures have been built with a non-empty session id; until that rebuild it stays
// false, even if the entry already has a thread.
bool SessionView::showsSession() const { return !stat(QStringLiteral("Session")).isEmpty(); }

} // namespace corvane
