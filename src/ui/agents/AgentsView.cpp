/*
 * Lists running and recent runs beside a detail pane and keeps both in step with the
 * orchestrators. Signals from the model, the remote source, the orchestrators and their running
 * entries ask m_refresh for a refresh, as do row taps. refresh renews the subscriptions, reuses
 * rows by key, lays the list out again only if its order changed, and then has showDetail put up
 * the live session, the replay or the empty state. The selection is split between the model's
 * focused session and m_selectedRun: a tap sets one and clears the other.
 */
#include "ui/agents/AgentsView.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/agents/AgentsStyle.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunExtras.h"
#include "ui/agents/SessionView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {
namespace {
using S = AgentsStyle::Size;

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    QLabel *label = AgentsStyle::label(text, S::caption2, Theme::secondaryForeground(), QFont::Bold, false, parent);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    // font() returned a copy, so the letter spacing takes effect only once the font is set back.
    setUiFont(label, font);
    label->setContentsMargins(6, 0, 6, 0);
    return label;
}

} // namespace

AgentsListRow::AgentsListRow(const QColor &tint, bool selected, qreal radius, QWidget *parent)
    : QWidget(parent), m_tint(tint), m_selected(selected), m_radius(radius)
{
    setCursor(Qt::PointingHandCursor);
    // The inks and their contrast with the wash depend on the colour scheme, so they are worked
    // out again when the palette changes.
    onPaletteChange(this, [this] { tone(); });
}

void AgentsListRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // Text and background are coloured apart: tone handles the labels, while update asks
    // paintEvent to draw or leave out the wash.
    tone();
    update();
}

void AgentsListRow::addTonedLabel(QLabel *label, bool tertiary)
{
    // Kept as a QPointer, so a label deleted before its row leaves a null that tone skips. Toning
    // right away makes a label added to an already selected row come out right.
    m_toned.append({label, tertiary});
    tone();
}

// The tint at 18 percent opacity. paintEvent fills with it and tone adapts the inks to it, so both
// must take the colour from here for the text to match what is painted.
QColor AgentsListRow::wash() const
{
    QColor fill = m_tint;
    fill.setAlphaF(0.18f);
    return fill;
}

void AgentsListRow::tone()
{
    // The kit's tones read on the window and its glass; a project's wash (a pink, a violet) sits
    // darker than those in a light scheme, lighter in a dark one.
    for (const auto &[label, tertiary] : std::as_const(m_toned)) {
        if (!label)
            continue;
        const QColor ink = tertiary ? Theme::tertiaryForeground() : Theme::secondaryForeground();
        // Starts from the theme's ink each time, not from the label's present colour, so repeated
        // calls don't pile one adjustment on another.
        setForeground(label, m_selected ? Theme::readableOnWash(ink, wash()) : ink);
    }
}

void AgentsListRow::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, wash());
}

void AgentsListRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press dragged off the row and let go outside it is not a tap.
    if (rect().contains(event->position().toPoint()))
        Q_EMIT tapped();
}

AgentsView::AgentsView(const AgentsContext &context, Orchestrator *scope, QWidget *parent)
    : QWidget(parent), m_context(context), m_scope(scope), m_scoped(scope != nullptr)
{
    setWindowTitle(title());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(24, m_scoped ? 0 : 24, 24, 24);
    row->setSpacing(16);

    auto *card = new GlassCard(22, 0, std::nullopt, false, this);
    m_listCard = card;
    card->setFixedWidth(300);
    auto *scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    styleScrollBars(scroll, 14);
    scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget(scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(10, 10, 10, 10);
    m_listLayout->setSpacing(8);
    scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false); // setWidget turned it on
    card->contentLayout()->addWidget(scroll);
    row->addWidget(card);

    m_detail = new QWidget(this);
    m_detailLayout = new QVBoxLayout(m_detail);
    m_detailLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_detail, 1);

    m_refresh = new RefreshSchedule(this, [this] { refresh(); });
    onFontChange(this, [this] { fitList(); });
    if (m_context.model) {
        connect(m_context.model, &AppModel::orchestratorsChanged, m_refresh, &RefreshSchedule::request);
        connect(m_context.model, &AppModel::focusedSessionChanged, m_refresh, &RefreshSchedule::request);
    }
    if (m_context.remote)
        connect(m_context.remote, &RemoteSource::changed, m_refresh, &RefreshSchedule::request);
    // Called directly, not through m_refresh, so the rows exist when the constructor returns. It
    // has to come after m_refresh is made, because resubscribe connects signals to it.
    refresh();
}

QString AgentsView::title() const { return m_scoped ? QString() : QStringLiteral("Live Agents"); }

QList<Orchestrator *> AgentsView::orchestrators() const
{
    // m_scope turns null when its orchestrator is deleted, while m_scoped still remembers that one
    // was given. A scoped view then lists nothing instead of falling back to every project.
    if (m_scoped)
        return m_scope ? QList<Orchestrator *>{m_scope.data()} : QList<Orchestrator *>{};
    return m_context.allOrchestrators();
}

// Replaces the whole set of connections, since orchestrators and entries come and go between
// refreshes. Without dropping the old ones first, each refresh would add another connection per
// signal, and one change would then make several requests.
void AgentsView::resubscribe()
{
    for (const QMetaObject::Connection &connection : m_subscriptions)
        disconnect(connection);
    m_subscriptions.clear();
    for (Orchestrator *orchestrator : orchestrators()) {
        for (auto signal : {&Orchestrator::runningChanged, &Orchestrator::historyChanged})
            m_subscriptions.append(connect(orchestrator, signal, m_refresh, &RefreshSchedule::request));
        for (const auto &entry : orchestrator->running())
            m_subscriptions.append(connect(entry.get(), &RunningEntry::changed, m_refresh, &RefreshSchedule::request));
    }
}

void AgentsView::refresh()
{
    resubscribe();
    const QList<RunningPair> running = runningPairs(orchestrators());
    const QList<RecentPair> recent = recentPairs(orchestrators());
    QStringList runningIds;
    // Filled in the same order as running, so an index into the ids is also an index into the
    // pairs. The same goes for recentIds and recent; the selection tests and showDetail depend on
    // it.
    for (const RunningPair &pair : running)
        runningIds << pair.entry->id();
    QList<QUuid> recentIds;
    for (const RecentPair &pair : recent)
        recentIds << pair.run.id;
    const std::optional<QString> focused = m_context.model ? m_context.model->focusedSession() : std::nullopt;

    // Made on the first refresh and then kept, as the layout step below only takes them out and
    // puts them back.
    if (!m_runningHeader) {
        m_runningHeader = sectionHeader(QStringLiteral("RUNNING"), m_list);
        m_nothingRunning = AgentsStyle::label(QStringLiteral("Nothing running"), S::callout,
                                              Theme::tertiaryForeground(), QFont::Normal, false, m_list);
        m_nothingRunning->setObjectName(QStringLiteral("nothingRunning"));
        m_nothingRunning->setContentsMargins(6, 6, 6, 6);
        m_recentHeader = sectionHeader(QStringLiteral("RECENT"), m_list);
        m_recentHeader->setObjectName(QStringLiteral("recentHeader"));
        m_recentHeader->setContentsMargins(6, 12, 6, 0);
    }
    // The list's widgets from top to bottom, compared with m_listOrder at the end. With nothing
    // running and two recent runs it holds five: the running header, the nothing-running label,
    // the recent header and the two rows.
    QList<QWidget *> order{m_runningHeader};
    if (running.isEmpty())
        order << m_nothingRunning;

    m_runningRows.clear();
    QHash<QString, RunningRowParts> runningRows;
    for (int i = 0; i < running.size(); ++i) {
        const RunningEntry &entry = *running[i].entry;
        const QColor color = Theme::projectColor(running[i].orchestrator->project().colorIndex);
        const bool selected = isEntrySelected(i, runningIds, focused, m_selectedRun);
        // Another run of the same issue is another row.
        const QString key = entry.id() + QLatin1Char('/') + entry.runToken().toString();
        // take moves a row that is still wanted out of the old map. Whatever is left there after
        // the loop belongs to runs that are no longer listed, and those rows are dropped.
        RunningRowParts parts = m_runningByKey.take(key);
        // The start time and the tap handler are set only here. Selection, title and message are
        // set further down, for new and kept rows alike.
        if (!parts.row) {
            auto *row = new AgentsListRow(color, selected, 12, m_list);
            auto *column = new QVBoxLayout(row);
            column->setContentsMargins(10, 10, 10, 10);
            column->setSpacing(6);
            auto *top = new QHBoxLayout;
            top->setSpacing(6);
            top->addWidget(new StatusDotWidget(Theme::brandMint(), true, 5, row));
            top->addWidget(new IdentifierChipWidget(entry.issue().identifier, color, row));
            top->addStretch();
            TickingTextLabel *elapsed = TickingTextLabel::elapsed(entry.startedAt(), row);
            setUiFont(elapsed, AgentsStyle::font(S::caption2));
            top->addWidget(elapsed);
            column->addLayout(top);
            // The title in two lines at most, the second cut with an ellipsis at any font.
            auto *title = new CrossFadeText(AgentsStyle::font(S::callout, QFont::Medium), AgentsStyle::primaryText(), 2, row);
            title->setObjectName(QStringLiteral("title"));
            column->addWidget(title);
            auto *message = new ElidedLabel(row);
            message->setDataText(true);
            setUiFont(message, AgentsStyle::font(S::caption));
            setForeground(message, Theme::secondaryForeground());
            row->addTonedLabel(message);
            message->setObjectName(QStringLiteral("message"));
            message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            column->addWidget(message);
            // The handler holds its own copy of the issue's id, so a tap doesn't depend on the
            // entry still being there.
            connect(row, &AgentsListRow::tapped, this, [this, id = entry.id()] { focusSession(id); });
            parts = {row, title, message};
        }
        parts.row->setSelected(selected);
        // Left alone when unchanged, so a refresh caused by a new message doesn't touch the title.
        if (parts.title->text() != entry.issue().title)
            parts.title->setText(entry.issue().title);
        // The field is typed QLabel but holds the ElidedLabel made above, so the cast is valid; a
        // change of that widget's type must change this line too. Until the agent has sent a
        // message, the phase's text stands in.
        static_cast<ElidedLabel *>(parts.message)
            ->setFullText(entry.lastMessage().value_or(Theme::runPhaseText(entry.phase())));
        runningRows.insert(key, parts);
        m_runningRows.append(parts.row);
        order << parts.row;
    }
    // A row goes a turn later: a refresh can run from within one of its own events.
    for (const RunningRowParts &gone : std::as_const(m_runningByKey))
        dropRow(m_listLayout, gone.row);
    m_runningByKey = std::move(runningRows);

    if (!recent.isEmpty())
        order << m_recentHeader;
    m_recentRows.clear();
    QHash<QUuid, AgentsListRow *> recentRows;
    for (int i = 0; i < recent.size(); ++i) {
        const RunRecord &run = recent[i].run;
        const bool selected = isRunSelected(i, recentIds, running.isEmpty(), focused, m_selectedRun);
        // Same scheme as for the running rows: reused rows leave the old map, and the rest are
        // dropped after the loop.
        AgentsListRow *row = m_recentById.take(run.id);
        QLabel *when = nullptr;
        if (!row) {
            const QColor color = Theme::projectColor(recent[i].orchestrator->project().colorIndex);
            row = new AgentsListRow(color, selected, 10, m_list);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(8, 8, 8, 8);
            line->setSpacing(8);
            line->addWidget(new StatusDotWidget(outcomeColor(run.outcome), false, 7, row));
            line->addWidget(new IdentifierChipWidget(run.identifier, color, row));
            QLabel *outcome = AgentsStyle::label(outcomeLabel(run.outcome), S::caption, Theme::secondaryForeground(),
                                                 QFont::Normal, false, row);
            outcome->setObjectName(QStringLiteral("outcome"));
            row->addTonedLabel(outcome);
            line->addWidget(outcome);
            line->addStretch();
            when = AgentsStyle::label({}, S::caption2, Theme::tertiaryForeground(), QFont::Normal, false, row);
            when->setObjectName(QStringLiteral("when"));
            row->addTonedLabel(when, true);
            line->addWidget(when);
            connect(row, &AgentsListRow::tapped, this, [this, id = run.id] { selectRun(id); });
        } else {
            // The time label isn't stored with the row but looked up by the object name given
            // above. The two names must stay equal, because the result is used below without a
            // null test.
            when = row->findChild<QLabel *>(QStringLiteral("when"));
        }
        row->setSelected(selected);
        // This text ages with the clock even though the run has ended, so kept rows need it
        // compared at each refresh.
        if (const QString ago = Theme::relativeTimeText(run.endedAt); when->text() != ago)
            when->setText(ago);
        recentRows.insert(run.id, row);
        m_recentRows.append(row);
        order << row;
    }
    for (AgentsListRow *gone : std::as_const(m_recentById))
        dropRow(m_listLayout, gone);
    m_recentById = std::move(recentRows);

    // The layout is touched only when rows come, go or move.
    if (order != m_listOrder) {
        // Deleting an item frees only the layout's own record. The widgets remain children of
        // m_list and are added again below.
        while (QLayoutItem *item = m_listLayout->takeAt(0))
            delete item;
        // Out of the layout but still children of m_list, these two would stay on screen where
        // they last were unless hidden. The running header needs no such step, being part of every
        // order.
        for (QWidget *widget : {static_cast<QWidget *>(m_nothingRunning), static_cast<QWidget *>(m_recentHeader)})
            widget->setVisible(order.contains(widget));
        for (QWidget *widget : std::as_const(order))
            m_listLayout->addWidget(widget);
        m_listLayout->addStretch();
        m_listOrder = order;
    }
    // Comes after the layout step, because the width is measured from the rows now in the list.
    fitList();
    showDetail(running, recent, runningIds, recentIds, focused);
}

void AgentsView::fitList()
{
    // 300 wide, or what the widest row needs at the desktop's font (a chip, an outcome and a time
    // side by side), the scroll bar's room included.
    const int needs = m_list->minimumSizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With a 14 pixel scroll bar, a list needing 270 gives 284 and the card stays at 300; one
    // needing 310 gives 324 and the card widens.
    const int width = std::max(300, needs);
    if (m_listCard->width() != width || m_listCard->minimumWidth() != width)
        m_listCard->setFixedWidth(width);
}

void AgentsView::showDetail(const QList<RunningPair> &running, const QList<RecentPair> &recent,
                            const QStringList &runningIds, const QList<QUuid> &recentIds,
                            const std::optional<QString> &focused)
{
    // The index in the choice counts into the running or the recent list, depending on its kind,
    // and is used only in the matching case below.
    const DetailChoice choice = chooseDetail(runningIds, recentIds, focused, m_selectedRun);

    // Clears the pane of each detail widget except keep; null clears them all. Widgets already
    // deleted read as null through their QPointers and are skipped.
    auto drop = [this](QWidget *keep) {
        for (QPointer<QWidget> widget : {QPointer<QWidget>(m_session.data()), QPointer<QWidget>(m_past.data()), m_empty})
            if (widget && widget != keep) {
                m_detailLayout->removeWidget(widget);
                // deleteLater waits for the event loop, so the widget is hidden now to keep it
                // from showing beside its successor. Deleting it on the spot could destroy a
                // widget whose own event led to this refresh.
                widget->hide();
                widget->deleteLater();
            }
    };
    switch (choice.kind) {
    case DetailChoice::Kind::session: {
        const RunningPair &pair = running.at(choice.index);
        // Another run, even of the same issue, gets a fresh view with its switches reset.
        if (!m_session || m_sessionToken != pair.entry->runToken()) {
            // Has to run before m_session is assigned, as the old view could not be reached
            // through it afterwards.
            drop(nullptr);
            m_session = new SessionView(pair.entry, pair.orchestrator, m_context, m_detail);
            m_sessionToken = pair.entry->runToken();
            m_detailLayout->addWidget(m_session);
        }
        drop(m_session);
        break;
    }
    case DetailChoice::Kind::pastRun: {
        const RecentPair &pair = recent.at(choice.index);
        if (m_past) {
            // Unlike a session view, a replay is reused for another run. setRun returns early when
            // nothing it shows has changed, so calling it on each refresh is cheap.
            m_past->setRun(pair.run, pair.orchestrator);
        } else {
            m_past = new PastRunView(pair.run, pair.orchestrator, m_context, m_detail);
            m_detailLayout->addWidget(m_past);
        }
        drop(m_past);
        break;
    }
    case DetailChoice::Kind::empty:
        if (!m_empty) {
            m_empty = new EmptyState(QStringLiteral("waveform.slash"), QStringLiteral("No live sessions"),
                                     QStringLiteral("Agents appear here as soon as they're dispatched. Pick a past run "
                                                    "on the left to replay its transcript."),
                                     {}, {}, m_detail);
            m_detailLayout->addWidget(m_empty);
        }
        drop(m_empty);
        break;
    }
    // The QPointer would stay set until the deferred deletion happens. Clearing it now keeps
    // sessionView() from returning a view already dropped, and makes a quick return to the same
    // run build a new one.
    if (!m_session.isNull() && choice.kind != DetailChoice::Kind::session)
        m_session = nullptr;
}

void AgentsView::focusSession(const QString &issueId)
{
    if (m_context.model)
        m_context.model->setFocusedSession(issueId);
    m_selectedRun.reset();
    // Requested here as well because there may be no model to signal the change, and resetting
    // m_selectedRun sends no signal.
    m_refresh->request();
}

void AgentsView::selectRun(const QUuid &run)
{
    m_selectedRun = run;
    // With no session focused, the choice of detail has the selected run to go by.
    if (m_context.model)
        m_context.model->setFocusedSession(std::nullopt);
    m_refresh->request();
}

namespace {
bool showsLabel(const QWidget *list, const QString &name)
{
    const QList<QLabel *> labels = list->findChildren<QLabel *>(name);
    // isHidden reads the label's own state, so the answer holds even while the page is not on
    // screen, when isVisible would be false.
    return std::any_of(labels.begin(), labels.end(), [](const QLabel *label) { return !label->isHidden(); });
}
} // namespace

bool AgentsView::showsNothingRunning() const { return showsLabel(m_list, QStringLiteral("nothingRunning")); }

bool AgentsView::showsRecentHeader() const { return showsLabel(m_list, QStringLiteral("recentHeader")); }

// A dropped empty state is hidden at once but not null until it is deleted, so both tests are
// needed.
bool AgentsView::showsEmptyState() const { return m_empty && !m_empty->isHidden(); }

} // namespace corvane

#include "ui/shell/Routing.h"

namespace corvane {
QWidget *agentsPage(const Route &route, const AgentsContext &context, QWidget *parent)
{
    // The null scope makes an unscoped view, which covers the orchestrators of all projects and
    // carries the page title.
    return route.page == Route::Page::agents ? new AgentsView(context, nullptr, parent) : nullptr;
}
} // namespace corvane
