/*
 * Keeps one page in step with the local and the mirrored orchestrators. The constructor builds a
 * fixed skeleton once and connects the signals; a change signal only asks m_batch for a refresh.
 * refreshNow then reads everything again: it renews the watches first and afterwards hands one
 * list of orchestrators to the refresh method of each section. The sections keep the widgets they
 * can match by pointer or key, so that an update alters what is on screen instead of building it
 * anew. While the page is shown, a timer also runs refreshTiles every second, because agent time
 * advances between signals.
 */
#include "ui/dashboard/DashboardView.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "sandbox/docker/DockerMonitor.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/dashboard/DashboardLogic.h"
#include "ui/shell/Motion.h"
#include "ui/dashboard/TokenChart.h"
#include "ui/dashboard/WelcomeView.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using namespace DashboardUi;

namespace {

// A section of the page: its title above its content, `spacing` apart.
QVBoxLayout *section(QVBoxLayout *content, QWidget *parent, int spacing, QWidget **holder = nullptr)
{
    // The section is a widget of its own rather than a bare layout, so that a caller can hide it
    // whole, title included, through `holder`.
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    content->addWidget(box);
    if (holder)
        *holder = box;
    return layout;
}

// Rows keyed by what they show: a row whose key is still listed is kept and updated, a new key
// gets a new row, a row whose key is gone is deleted. The result follows the order of `items`.
template <typename Row, typename Item, typename KeyOfRow, typename KeyOfItem, typename Make, typename Update>
QList<Row *> reuseRows(const QList<Row *> &rows, const QList<Item> &items, KeyOfRow keyOfRow, KeyOfItem keyOfItem,
                       Make make, Update update)
{
    // The call inside decltype only names the key's type and is never run, so an empty `rows` does
    // no harm here. Keys have to differ between rows: insert replaces an earlier row under the
    // same key, and that row would then be neither kept nor deleted.
    QHash<decltype(keyOfRow(rows.value(0))), Row *> byKey;
    for (Row *row : rows)
        byKey.insert(keyOfRow(row), row);
    QList<Row *> result;
    for (const Item &item : items) {
        // take removes the row from the hash, so what remains after the loop is exactly the rows
        // that no item asked for.
        Row *row = byKey.take(keyOfItem(item));
        if (row)
            update(row, item);
        else
            row = make(item);
        result << row;
    }
    // A deleted row also leaves the layout it was in, as Qt drops the layout item of a destroyed
    // child widget. placeRows therefore never meets a deleted row.
    qDeleteAll(byKey);
    return result;
}

// Lays `rows` out in `list`, each followed by one of `dividers` (the last row too with
// `dividerAfterLast`), unless the list already shows them so: an unchanged list is not laid
// out, or painted, again.
template <typename Row>
void placeRows(QVBoxLayout *list, const QList<Row *> &rows, bool dividerAfterLast, QList<QWidget *> &dividers)
{
    // Three rows need 3 dividers with `dividerAfterLast` and 2 without. No rows need none either
    // way; the test for an empty list keeps the count from becoming -1.
    const qsizetype wanted = rows.isEmpty() ? 0 : rows.size() - (dividerAfterLast ? 0 : 1);
    bool same = dividers.size() == wanted && list->count() == rows.size() + wanted;
    // Rows lie at the even positions and dividers at the odd ones, so row i is looked for at item
    // 2 * i. The comparison of the counts comes first and keeps itemAt inside the list.
    for (qsizetype i = 0; same && i < rows.size(); ++i)
        same = list->itemAt(int(i * 2))->widget() == rows[i];
    if (same)
        return;
    while (QLayoutItem *item = list->takeAt(0))
        delete item; // the widgets stay
    // One divider is as good as another, so only the difference in number is deleted or created
    // and the others are placed again.
    while (dividers.size() > wanted)
        delete dividers.takeLast();
    while (dividers.size() < wanted)
        dividers << divider(list->parentWidget());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        list->addWidget(rows[i]);
        if (i < wanted)
            list->addWidget(dividers[i]);
    }
}

} // namespace

// The raw pointer members have no initial value in the header, so each one has to be set here
// before the refreshNow at the end reads it.
DashboardView::DashboardView(AppModel &model, RemoteSource &remote, QWidget *parent)
    : QWidget(parent), m_model(model), m_remote(remote)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    styleScrollBars(scroll, 4);
    // The style sheet below selects by this name and by that of the canvas; a name changed in one
    // place only would lose the transparent background.
    scroll->setObjectName(QStringLiteral("dashboardScroll"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // The content is at most 1500 wide and centred.
    auto *canvas = new QWidget;
    canvas->setObjectName(QStringLiteral("dashboardCanvas"));
    // The window's aurora shows through the page.
    scroll->setStyleSheet(QStringLiteral("#dashboardScroll, #dashboardScroll > QWidget, #dashboardCanvas "
                                         "{ background: transparent; }"));
    auto *centre = new QHBoxLayout(canvas);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *page = new QWidget(canvas);
    page->setMaximumWidth(1500);
    centre->addWidget(page);
    scroll->setWidget(canvas);

    auto *content = new QVBoxLayout(page);
    content->setContentsMargins(28, 28, 28, 28);
    content->setSpacing(26);
    buildHeader(content);

    m_welcome = new WelcomeView(model, page);
    content->addWidget(m_welcome, 0, Qt::AlignHCenter);
    connect(m_welcome->systemCheck(), &SystemCheckCard::settingsRequested, this, &DashboardView::settingsRequested);

    // The welcome page and the sections share the column, and refreshNow shows one of the two,
    // depending on whether a local project exists.
    m_sections = new QWidget(page);
    auto *sections = new QVBoxLayout(m_sections);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(26);
    content->addWidget(m_sections);
    // Takes up the spare height, so that a short page stays at the top instead of being spread
    // over the window.
    content->addStretch();

    // Metric tiles.
    m_tiles = new AdaptiveGrid(175, 14, m_sections);
    sections->addWidget(m_tiles);

    // The chart beside the project column.
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    m_chart = new TokenChart(m_sections);
    // The chart takes all the width left beside the fixed 340 of the project column. Both are
    // aligned to the top, so the shorter one keeps its own height instead of being stretched to
    // the taller.
    row->addWidget(m_chart, 1, Qt::AlignTop);
    auto *column = new QWidget(m_sections);
    column->setFixedWidth(340);
    m_projectColumn = new QVBoxLayout(column);
    m_projectColumn->setContentsMargins(0, 0, 0, 0);
    m_projectColumn->setSpacing(12);
    // The title stays at index 0 and the stretch stays last; refreshProjects puts the cards
    // between them, starting at index 1.
    m_projectColumn->addWidget(new SectionTitle(QStringLiteral("Projects"), std::nullopt,
                                                QStringLiteral("square.stack.3d.up"), column));
    m_projectColumn->addStretch();
    row->addWidget(column, 0, Qt::AlignTop);
    sections->addLayout(row);

    // Live agents.
    m_agentsSection = section(sections, m_sections, 14);
    // refreshAgents makes the title, since the title contains the count. It also adds the grid and
    // the empty card to this section on its first run, after the title.
    m_agentsTitle = nullptr;
    // Each cell holds a card and the room it grows into on hover: the card itself stays at least
    // 340 wide and the gap between two cards 14.
    m_agents = new AdaptiveGrid(340 + 2 * AgentCard::hoverRoom, 14 - 2 * AgentCard::hoverRoom, m_sections);
    auto *empty = new GlassCard(24, 18, std::nullopt, false, m_sections);
    auto *noAgents = new EmptyState(
        QStringLiteral("moon.zzz"), QStringLiteral("No agents running"),
        QStringLiteral("When an orchestrator finds an eligible issue in an active state, an agent spins up here in its own workspace."),
        {}, {}, empty);
    // With Ignored the width of the text sets no minimum for the page, which can then become
    // narrower than the sentence.
    noAgents->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    empty->contentLayout()->addWidget(noAgents);
    m_noAgents = empty;

    // Retry queue.
    QVBoxLayout *retries = section(sections, m_sections, 12, &m_retrySection);
    retries->addWidget(new SectionTitle(QStringLiteral("Retry queue"), std::nullopt,
                                        QStringLiteral("arrow.triangle.2.circlepath"), m_retrySection));
    auto *retryCard = new GlassCard(20, 8, std::nullopt, false, m_retrySection);
    // The card's own layout serves as the list; refreshRetries gets the parent for new rows back
    // from it with parentWidget.
    m_retryList = retryCard->contentLayout();
    m_retryList->setSpacing(0);
    retries->addWidget(retryCard);

    // Recent runs.
    QVBoxLayout *runs = section(sections, m_sections, 12);
    runs->addWidget(new SectionTitle(QStringLiteral("Recent runs"), std::nullopt,
                                     QStringLiteral("clock.arrow.circlepath"), m_sections));
    auto *noRuns = new GlassCard(20, 18, std::nullopt, false, m_sections);
    auto *noRunsText = styledLabel(QStringLiteral("Completed attempts appear here with their outcome, tokens and cost."),
                                   uiFont(14), Theme::secondaryForeground(), noRuns);
    noRunsText->setWordWrap(true);
    noRuns->contentLayout()->addWidget(noRunsText);
    // Both this card and the one for the rows stay in the layout, and refreshRuns makes one of
    // them visible.
    m_noRuns = noRuns;
    runs->addWidget(m_noRuns);
    auto *runCard = new GlassCard(20, 8, std::nullopt, false, m_sections);
    m_runCard = runCard;
    m_runList = runCard->contentLayout();
    m_runList->setSpacing(0);
    runs->addWidget(m_runCard);

    // Only the interval is set here. showEvent starts the timer and hideEvent stops it, so a
    // hidden page does no work every second.
    m_agentTime.setInterval(1000);
    connect(&m_agentTime, &QTimer::timeout, this, &DashboardView::refreshTiles);

    // m_scheduleRefresh and m_batch get their values from initialisers in the header, so they are
    // ready for these connections although nothing in this constructor sets them.
    for (auto signal : {&AppModel::projectsChanged, &AppModel::orchestratorsChanged, &AppModel::lifetimeChanged})
        connect(&m_model, signal, this, m_scheduleRefresh);
    connect(&m_remote, &RemoteSource::changed, this, m_scheduleRefresh);
    refreshNow();
}

// Builds the greeting, the title and the buttons as one row and puts the summary in a line of its
// own below that row.
void DashboardView::buildHeader(QVBoxLayout *content)
{
    auto *header = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_greeting = styledLabel({}, uiFont(11, QFont::Bold), Theme::secondaryForeground(), this);
    QFont greetingFont = m_greeting->font();
    greetingFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    setUiFont(m_greeting, greetingFont);
    texts->addWidget(m_greeting);
    texts->addWidget(new GradientTitle(QStringLiteral("Mission Control"), 38, this));
    // It runs under the buttons too, so that the longest sentence reads on one line down to the
    // narrowest window at the body size, and the page under it does not move as the counts
    // change. At a larger desktop font it wraps onto the lines it needs rather than lose its end:
    // it says what to do next.
    m_summary = plainLabel(QString(), this);
    m_summary->setObjectName(QStringLiteral("summary"));
    setUiFont(m_summary, uiFont(20));
    setForeground(m_summary, Theme::secondaryForeground());
    m_summary->setWordWrap(true);
    // The callback writes the sentence again from shownSummary, which blends m_summaryFrom and
    // m_summaryTo by the animation's current value. refreshNow sets both of them before it starts
    // the animation.
    m_summaryCount = new Animation(m_summary, [this] { m_summary->setText(Dashboard::summary(shownSummary())); });
    header->addLayout(texts, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_stopAll = glassButton(QStringLiteral("stop.fill"), QStringLiteral("Stop All"), std::nullopt, ControlSize::Large, this);
    m_startAll = glassButton(QStringLiteral("play.fill"), QStringLiteral("Start All"), Theme::brandViolet(), ControlSize::Large, this);
    m_refresh = new QToolButton(this);
    setButtonSymbol(m_refresh, QStringLiteral("arrow.clockwise"));
    m_refresh->setText(QStringLiteral("Refresh"));
    m_refresh->setToolTip(QStringLiteral("Poll trackers and reconcile now (Ctrl+R)"));
    m_refresh->setAutoRaise(true);
    buttons->addWidget(m_stopAll);
    buttons->addWidget(m_startAll);
    buttons->addWidget(m_refresh);
    header->addLayout(buttons);
    header->setAlignment(buttons, Qt::AlignBottom);
    auto *headerColumn = new QVBoxLayout;
    headerColumn->setSpacing(6);
    headerColumn->addLayout(header);
    headerColumn->addWidget(m_summary);
    content->addLayout(headerColumn);

    connect(m_startAll, &QPushButton::clicked, this, &DashboardView::startAll);
    connect(m_stopAll, &QPushButton::clicked, this, &DashboardView::stopAll);
    connect(m_refresh, &QToolButton::clicked, this, &DashboardView::refreshAll);
}

// Builds a new list on each call. Code that uses positions in it, such as refreshRuns, has to stay
// with one copy for the whole pass.
QList<Orchestrator *> DashboardView::allOrchestrators() const
{
    return m_model.orchestrators() + m_remote.remoteOrchestrators();
}

// Reaches the local orchestrators only, as stopAll does; the servers' mirrors are neither started
// nor stopped from this page, while refreshAll asks them as well.
void DashboardView::startAll()
{
    for (Orchestrator *orchestrator : m_model.orchestrators())
        orchestrator->start();
}

void DashboardView::stopAll()
{
    for (Orchestrator *orchestrator : m_model.orchestrators())
        orchestrator->stop();
}

void DashboardView::refreshAll()
{
    for (Orchestrator *orchestrator : allOrchestrators())
        orchestrator->requestRefresh();
}

// Drops the connections of the last pass and makes new ones, so that a repeated refresh does not
// pile up several connections for one signal. The handles are stored because the receiving end is
// a function object, which offers no slot to name when disconnecting.
void DashboardView::watchOrchestrators(const QList<Orchestrator *> &orchestrators)
{
    QList<QPointer<Orchestrator>> now(orchestrators.cbegin(), orchestrators.cend());
    bool same = now.size() == m_watched.size();
    for (int i = 0; same && i < now.size(); ++i)
        same = now[i] == m_watched[i];
    // Running entries are watched anew on every refresh: the set changes with the runs.
    for (const QMetaObject::Connection &connection : std::as_const(m_watches))
        disconnect(connection);
    m_watches.clear();
    m_watched = now;
    for (Orchestrator *o : orchestrators) {
        for (auto signal : {&Orchestrator::projectChanged, &Orchestrator::statusChanged, &Orchestrator::runningChanged,
                            &Orchestrator::retryAttemptsChanged, &Orchestrator::historyChanged,
                            &Orchestrator::tokenSeriesChanged, &Orchestrator::totalsChanged,
                            &Orchestrator::configChanged, &Orchestrator::configErrorsChanged,
                            &Orchestrator::boardIssuesChanged, &Orchestrator::trackerScopeChanged,
                            &Orchestrator::totalCostUSDChanged, &Orchestrator::endedSecondsChanged})
            m_watches << connect(o, signal, this, m_scheduleRefresh);
        // The connection does not keep the entry alive. When an entry is destroyed Qt ends its
        // connections, and disconnecting such a handle on the next pass does nothing.
        for (const auto &entry : o->running())
            m_watches << connect(entry.get(), &RunningEntry::changed, this, m_scheduleRefresh);
    }
}

// Brings the whole page up to date from one list of orchestrators, so that positions in the
// derived lists keep pointing at the same project until the end of the pass.
void DashboardView::refreshNow()
{
    // Comes before anything is read, so that a request made while this pass is running is made
    // after the clear.
    m_batch->clear();
    const QList<Orchestrator *> all = allOrchestrators();
    watchOrchestrators(all);

    const bool hasLocal = !m_model.projects().isEmpty();
    int running = 0;
    // Projects are counted by id, so a project that appears twice counts once. With 2 agents in
    // one project, 3 in another and none in a third, `running` is 5 and the set holds 2.
    QSet<QUuid> runningProjects;
    for (Orchestrator *o : all) {
        running += int(o->running().size());
        if (!o->running().isEmpty())
            runningProjects.insert(o->project().id);
    }
    const int active = m_model.activeProjectCount();
    // The hour is read only here, so the greeting changes with the first refresh after the hour
    // has passed.
    m_greeting->setText(Dashboard::greeting(QTime::currentTime().hour()).toUpper());
    const Dashboard::SummaryFacts summary{hasLocal, running, int(runningProjects.size()), active};
    if (!m_summaryTo || summary != *m_summaryTo) {
        // Counts from what shows now, also when an earlier count is still under way.
        m_summaryFrom = shownSummary();
        // Replaced only after shownSummary has run, because that still blends towards the old
        // target. On the first pass there is no target, and the count starts from default facts.
        m_summaryTo = summary;
        m_summaryCount->start(0, 1, Motion::easeInOutMs, Motion::easeInOut());
    }
    m_startAll->setVisible(Dashboard::showsStartStop(hasLocal));
    m_stopAll->setVisible(Dashboard::showsStartStop(hasLocal));
    m_stopAll->setEnabled(Dashboard::stopAllEnabled(active));

    m_welcome->setVisible(!hasLocal);
    m_sections->setVisible(hasLocal);
    // Mirrored projects alone do not bring up the sections. While these are hidden this pass
    // leaves them as they are, and the first pass with a local project catches up.
    if (!hasLocal)
        return;

    refreshTiles();
    // Live runs change many times between two poll ticks; the chart only with the samples.
    QList<ChartInput> inputs;
    // One entry per orchestrator in the order of `all`, so that inputs[i] and all[i] belong
    // together below. The revision stands in for the samples, which spares copying and comparing
    // whole series on each refresh.
    for (Orchestrator *o : all)
        inputs.append({o->project().id, o->project().name, Theme::projectColor(o->project().colorIndex),
                       o->remote != nullptr, o->tokenSeriesRevision()});
    // There are two filters: equal inputs skip the calculation, and equal results skip the chart.
    // A new revision that leads to the same figures passes the first and stops at the second.
    if (inputs != m_chartInputs) {
        QList<Dashboard::ChartProject> chart;
        for (qsizetype i = 0; i < all.size(); ++i)
            chart.append({inputs[i].project, inputs[i].name, inputs[i].color, inputs[i].server, all[i]->tokenSeries()});
        Dashboard::ChartData data = Dashboard::tokenChartData(chart);
        if (!m_chartData || *m_chartData != data) {
            // The chart stores a copy of its own, so `data` may be moved away after this call but
            // not before it.
            m_chart->setData(data);
            m_chartData = std::move(data);
        }
        m_chartInputs = std::move(inputs);
    }
    refreshProjects(all);
    refreshAgents(all);
    refreshRetries(all);
    refreshRuns(all);
}

// Adds up its figures afresh, since the timer and showEvent call it without refreshNow. It then
// does the least that is needed: nothing when the texts are equal, new values in the same tiles,
// or a new set of tiles.
void DashboardView::refreshTiles()
{
    const QList<Orchestrator *> all = allOrchestrators();
    Dashboard::TileFacts facts;
    for (Orchestrator *o : all) {
        facts.runningCount += int(o->running().size());
        facts.retryCount += int(o->retryAttempts().size());
        facts.totalTokens += o->totals().total;
        facts.totalCostUSD += o->liveCostUSD();
    }
    facts.totalAgentSeconds = m_model.totalAgentSeconds();
    facts.activeProjectCount = m_model.activeProjectCount();
    facts.lifetime = m_model.lifetime();
    // The grid springs into its new shape when the number of running agents changes.
    const int springMs = m_tilesRunning >= 0 && facts.runningCount != m_tilesRunning ? Motion::springDurationMs(0.5) : 0;
    // Stored only after the comparison above. It starts at -1, so the first pass does not animate;
    // later a step from 2 to 3 running agents gives the spring's duration and 3 to 3 gives 0.
    m_tilesRunning = facts.runningCount;
    const QList<Dashboard::TileSpec> tiles = Dashboard::metricTiles(facts);
    QStringList texts;
    // Each tile is reduced to one text, with a fourth part when it is live, so that two states can
    // be compared as plain string lists.
    for (const Dashboard::TileSpec &tile : tiles)
        texts << tile.title + QLatin1Char('|') + tile.value + QLatin1Char('|') + tile.footnote
                + (tile.live ? QStringLiteral("|live") : QString());
    if (texts == m_tileTexts)
        return;
    // Values change in place; a new footnote or live state builds the tiles again.
    bool onlyValues = m_tileWidgets.size() == tiles.size();
    // m_tileWidgets and m_tileTexts are filled in the same pass, so equal sizes here also make
    // m_tileTexts[i] valid.
    for (int i = 0; onlyValues && i < tiles.size(); ++i) {
        const QStringList before = m_tileTexts[i].split(QLatin1Char('|'));
        const QStringList after = texts[i].split(QLatin1Char('|'));
        // Part 2 is the footnote, and a differing number of parts means that the live state was
        // switched. "A|2|x" to "A|3|x" changes a value only, while "A|0|x" to "A|1|x|live" has 3
        // parts against 4 and leads to new tiles. The title is not compared, so metricTiles has to
        // list its tiles in a fixed order.
        onlyValues = before.size() == after.size() && before[2] == after[2];
    }
    if (onlyValues) {
        for (int i = 0; i < tiles.size(); ++i)
            m_tileWidgets[i]->setValue(tiles[i].value);
    } else {
        m_tileWidgets.clear();
        QList<QWidget *> widgets;
        for (const Dashboard::TileSpec &tile : tiles) {
            // Created without a parent and handed to the grid. m_tileWidgets keeps the pointers
            // for later value changes and deletes nothing itself.
            auto *widget = new StatTile(tile.title, tile.value, tile.symbol, tile.tint, tile.footnote, tile.live);
            m_tileWidgets << widget;
            widgets << widget;
        }
        m_tiles->setWidgets(widgets, springMs);
    }
    m_tileTexts = texts;
}

// Matches cards to orchestrators by pointer: a card is kept and refreshed as long as its
// orchestrator is listed, and a new orchestrator gets a new card.
void DashboardView::refreshProjects(const QList<Orchestrator *> &all)
{
    QList<ProjectStatusCard *> cards;
    for (Orchestrator *o : all) {
        ProjectStatusCard *card = nullptr;
        for (ProjectStatusCard *existing : std::as_const(m_projectCards))
            if (existing->orchestrator() == o)
                card = existing;
        if (!card) {
            card = new ProjectStatusCard(o, m_projectColumn->parentWidget());
            // The handler holds the project's id instead of the orchestrator, so a click never
            // depends on an object that may be gone by then.
            connect(card, &QAbstractButton::clicked, this,
                    [this, id = o->project().id] { m_model.setSelection(SidebarItem::project(id)); });
        } else {
            card->refresh();
        }
        cards << card;
    }
    // The lookup above searches m_projectCards, so old cards can be deleted only once the new list
    // is complete.
    for (ProjectStatusCard *old : std::as_const(m_projectCards))
        if (!cards.contains(old))
            delete old;
    // Index 0 is the title, so card i goes to 1 + i. Inserting a widget that is already in the
    // layout moves it: cards standing as B, A become A, B, and the stretch remains last.
    for (int i = 0; i < cards.size(); ++i)
        m_projectColumn->insertWidget(1 + i, cards[i]);
    m_projectCards = cards;
}

QList<AgentCard *> DashboardView::agentCards() const
{
    QList<AgentCard *> cards;
    // The grid is the only place where the agent cards are kept. The cast relies on refreshAgents
    // putting nothing but AgentCard objects into it.
    for (QWidget *widget : m_agents->widgets())
        cards << static_cast<AgentCard *>(widget);
    return cards;
}

// Lists the agents by project and, within a project, by start. A card is found again by its
// running entry, so it stays the same widget for as long as that entry runs and the project keeps
// its colour.
void DashboardView::refreshAgents(const QList<Orchestrator *> &all)
{
    QList<QWidget *> cards;
    const QList<AgentCard *> existing = agentCards();
    int running = 0;
    for (Orchestrator *o : all) {
        QList<std::shared_ptr<RunningEntry>> entries = o->running().values();
        // values() follows the order of the container, not of time, so the entries are sorted by
        // start here; entries that compare equal keep the container's order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return RunningEntry::startedBefore(*a, *b); });
        const qint64 maxTurns = Dashboard::agentTurnLimit(o->config());
        for (const auto &entry : entries) {
            ++running;
            AgentCard *card = nullptr;
            // A card takes its project's colour when built: a recoloured project gets new cards.
            for (AgentCard *c : existing)
                if (c->entry() == entry && c->project().colorIndex == o->project().colorIndex)
                    card = c;
            if (card) {
                // The limit is read from the project's config, which can change during a run, so a
                // kept card is given it again.
                card->setMaxTurns(maxTurns);
            } else {
                card = new AgentCard(entry, o->project(), maxTurns);
                connect(card, &AgentCard::clicked, this, [this, id = entry->id()] {
                    // Set before the selection, so that the focused session is already in the
                    // model when the page changes.
                    m_model.setFocusedSession(id);
                    m_model.setSelection(SidebarItem::of(SidebarItem::Kind::agents));
                });
            }
            cards << card;
        }
    }
    // The title carries the count, so it is made again when the count changes.
    if (!m_agentsTitle || running != m_agentsTitleCount) {
        // On the first pass the pointer is null and delete does nothing. Later the old title
        // leaves the layout as it is deleted, and the new one takes index 0.
        delete m_agentsTitle;
        auto *title = new SectionTitle(QStringLiteral("Live agents"),
                                       running > 0 ? std::optional<QString>(QStringLiteral("%1 running").arg(running))
                                                   : std::nullopt,
                                       QStringLiteral("waveform"), m_sections);
        m_agentsTitle = title;
        m_agentsTitleCount = running;
        m_agentsSection->insertWidget(0, title);
    }
    // True on the first pass only, so both widgets are added once; afterwards their visibility
    // alone decides which of them shows.
    if (m_agentsSection->indexOf(m_agents) < 0) {
        m_agentsSection->addWidget(m_agents);
        m_agentsSection->addWidget(m_noAgents);
    }
    m_agents->setWidgets(cards);
    m_agents->setVisible(!cards.isEmpty());
    m_noAgents->setVisible(cards.isEmpty());
}

void DashboardView::refreshRetries(const QList<Orchestrator *> &all)
{
    QList<Dashboard::QueuedRetrySource> sources;
    for (Orchestrator *o : all)
        sources.append({o, o->retryAttempts().values()});
    const QList<Dashboard::QueuedRetry> queue = Dashboard::retryQueue(sources);
    m_retrySection->setVisible(!queue.isEmpty());
    QWidget *card = m_retryList->parentWidget();
    // Issue ids are the tracker's, so two projects may share one: the orchestrator is part of the key.
    m_retryRows = reuseRows(
        m_retryRows, queue, [](RetryRow *row) { return qMakePair(row->orchestrator(), row->retry().issueId); },
        [](const Dashboard::QueuedRetry &item) { return qMakePair(item.orchestrator, item.retry.issueId); },
        [card](const Dashboard::QueuedRetry &item) { return new RetryRow(item.orchestrator, item.retry, card); },
        [](RetryRow *row, const Dashboard::QueuedRetry &item) { row->setRetry(item.orchestrator, item.retry); });
    placeRows(m_retryList, m_retryRows, true, m_retryLines);
}

void DashboardView::refreshRuns(const QList<Orchestrator *> &all)
{
    // The histories are in the order of `all`. The `source` of a recent run is a position in them,
    // and so finds the run's project in `all` as well.
    QList<QList<RunRecord>> histories;
    for (Orchestrator *o : all)
        histories << o->history();
    const QList<Dashboard::RecentRun> runs = Dashboard::recentRuns(histories, Dashboard::recentRunLimit);
    m_noRuns->setVisible(runs.isEmpty());
    m_runCard->setVisible(!runs.isEmpty());
    // The lambdas may capture by reference because reuseRows calls them before it returns and
    // keeps none of them.
    m_runRows = reuseRows(
        m_runRows, runs, [](RunRow *row) { return row->run().id; },
        [](const Dashboard::RecentRun &item) { return item.run.id; },
        [&](const Dashboard::RecentRun &item) { return new RunRow(all[item.source]->project(), item.run, m_runCard); },
        [&](RunRow *row, const Dashboard::RecentRun &item) { row->setRun(all[item.source]->project(), item.run); });
    placeRows(m_runList, m_runRows, false, m_runLines);
}

Dashboard::SummaryFacts DashboardView::shownSummary() const
{
    if (!m_summaryTo)
        return {};
    return Dashboard::countingFacts(m_summaryFrom, *m_summaryTo, m_summaryCount->value());
}

QString DashboardView::greetingText() const
{
    return m_greeting->text();
}

QString DashboardView::summaryText() const
{
    return m_summary->text();
}

QStringList DashboardView::tileTexts() const
{
    return m_tileTexts;
}

void DashboardView::showEvent(QShowEvent *)
{
    m_agentTime.start();
    // The timer stood still while the page was hidden, so the tiles are read at once rather than
    // after the first second.
    refreshTiles();
    if (DockerMonitor *monitor = m_model.dockerMonitor())
        monitor->refresh(); // runs on by itself; the page does not wait for it
}

// Stops only the tick. Signals still lead to refreshes while the page is hidden, so it is up to
// date when it comes back.
void DashboardView::hideEvent(QHideEvent *)
{
    m_agentTime.stop();
}

} // namespace corvane
