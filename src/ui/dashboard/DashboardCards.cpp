/*
 * Builds the dashboard's widgets for running agents, projects, pending retries and finished runs.
 * The two cards make their parts once in the constructor and fill them in `refresh()`, which
 * compares what is costly to remake with what was last shown. An agent card refreshes itself
 * through `m_batch` when its entry reports a change, while a project card waits for its owner to
 * call. The two rows keep their layout but remake its contents in `build()` when the setter gets
 * different data. Clicks go out as signals, or straight to the orchestrator for the project switch
 * and the retry buttons.
 */
#include "ui/dashboard/DashboardCards.h"
#include "ui/shell/PageWidgets.h"

#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/dashboard/DashboardLogic.h"
#include "ui/shell/Motion.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ChipEditor.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace DashboardUi {
} // namespace DashboardUi

using namespace DashboardUi;

namespace {

// The text is handed over uncut, so callers need not know whether it fits; they give the label a
// stretch factor or a maximum width instead.
ElidedLabel *elided(const QString &text, const QFont &f, const QColor &color, QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    label->setDataText(true);
    setUiFont(label, f);
    setForeground(label, color);
    label->setFullText(text);
    return label;
}

// Symbol and value of the agent card's bottom row.
QWidget *metricItem(const QString &symbol, QLabel *value, QWidget *parent)
{
    auto *item = new QWidget(parent);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(symbolLabel(symbol, 12, Theme::tertiaryForeground(), item));
    // The value label comes in with another parent and is taken over by the item, so hiding the
    // item hides symbol and value together. The cost item relies on this.
    value->setParent(item);
    row->addWidget(value);
    return item;
}

} // namespace

namespace {

// Lays its one widget out scaled about its centre by `scale()`.
class ScaledCardLayout : public QVBoxLayout
{
public:
    using QVBoxLayout::QVBoxLayout;
    // Asked again on each layout pass, so the card follows a running animation. Left unset, it
    // counts as 1.
    std::function<double()> scale;

    // The base class places the card at its resting size first, and the scaled rectangle then
    // replaces that. The size is worked out from `rect` and not from the card's present geometry,
    // so successive animation frames do not multiply up.
    void setGeometry(const QRect &rect) override
    {
        QVBoxLayout::setGeometry(rect);
        QWidget *card = count() > 0 ? itemAt(0)->widget() : nullptr;
        if (!card)
            return;
        const double factor = scale ? scale() : 1.0;
        const QRectF rest = QRectF(rect).marginsRemoved(QMarginsF(contentsMargins()));
        const QSizeF size = rest.size() * factor;
        // Example with margins of 3 and a resting width of 300, from 3 to 303: at 1.01 the width
        // is 303 about the centre 153, so 1.5 to 304.5. Rounding outwards to whole pixels gives 1
        // to 305, still inside the widget.
        card->setGeometry(
            QRectF(rest.center() - QPointF(size.width() / 2, size.height() / 2), size).toAlignedRect());
    }
};

} // namespace

// ---- AgentCard ----

AgentCard::AgentCard(std::shared_ptr<RunningEntry> entry, const Project &project, qint64 maxTurns, QWidget *parent)
    : QWidget(parent), m_entry(std::move(entry)), m_project(project), m_maxTurns(maxTurns)
{
    const QColor color = Theme::projectColor(project.colorIndex);
    // Room for the card to grow into while hovered (1 % of a card stays under three pixels).
    auto *outer = new ScaledCardLayout(this);
    // `m_scale` is read when the layout runs, not here, which is why the function can be set
    // before the animation is made.
    outer->scale = [this] { return m_scale->value(); };
    outer->setContentsMargins(AgentCard::hoverRoom, AgentCard::hoverRoom, AgentCard::hoverRoom, AgentCard::hoverRoom);
    // Each step of the animation lays the card out again through `placeCard()`, which needs the
    // layout made above. Until the card is added below, the layout has nothing to scale and
    // returns early.
    m_scale = new Animation(this, [this] { placeCard(); });
    m_scale->start(1, 1, 0, Motion::spring()); // at rest
    m_card = new GlassCard(22, 16, color, true, this);
    m_card->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    outer->addWidget(m_card);
    auto *stack = m_card->contentLayout();
    stack->setSpacing(12);

    m_header = new QHBoxLayout;
    m_header->setSpacing(8);
    m_header->addWidget(new IdentifierChipWidget(m_entry->issue().identifier, color, m_card));
    // The pills take the room between the chip and the time, and go on under each other when
    // both do not fit (a narrow card): each shows whole, the hand-off too.
    m_pillArea = new QWidget(m_card);
    m_pillFlow = new FlowLayout(m_pillArea, 8);
    // Ignored horizontally, the area's own width hint does not widen the card; the stretch gives
    // it what the chip and the time leave. Height for width lets the header grow taller when the
    // pills wrap.
    QSizePolicy pillPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pillPolicy.setHeightForWidth(true);
    m_pillArea->setSizePolicy(pillPolicy);
    m_header->addWidget(m_pillArea, 1);
    auto *elapsedRow = new QHBoxLayout;
    elapsedRow->setSpacing(4);
    elapsedRow->addWidget(symbolLabel(QStringLiteral("timer"), 11, Theme::secondaryForeground(), m_card));
    auto *elapsed = TickingTextLabel::elapsed(m_entry->startedAt(), m_card);
    setUiFont(elapsed, uiFont(12, QFont::Medium, true));
    setForeground(elapsed, Theme::secondaryForeground());
    elapsedRow->addWidget(elapsed);
    m_header->addLayout(elapsedRow);
    stack->addLayout(m_header);

    m_title = styledLabel({}, uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), m_card);
    m_title->setWordWrap(true);
    stack->addWidget(m_title);
    stack->addWidget(new WorkingShimmerWidget(color, m_card));

    auto *activityRow = new QHBoxLayout;
    activityRow->setSpacing(8);
    m_phaseIcon = new PulsingSymbol(14, m_card);
    activityRow->addWidget(m_phaseIcon, 0, Qt::AlignTop);
    m_activity = new CrossFadeText(uiFont(13), Theme::secondaryForeground(), 2, m_card);
    activityRow->addWidget(m_activity, 1, Qt::AlignTop);
    auto *activityBox = new QWidget(m_card);
    activityBox->setLayout(activityRow);
    activityRow->setContentsMargins(0, 0, 0, 0);
    // A floor under the row's height, so that a short activity text does not pull the numbers
    // below it upwards.
    activityBox->setMinimumHeight(36);
    stack->addWidget(activityBox);

    m_numbers = new QHBoxLayout;
    m_numbers->setSpacing(14);
    m_turn = styledLabel({}, uiFont(12, QFont::Normal, true), Theme::secondaryForeground(), m_card);
    m_tokens = styledLabel({}, uiFont(12, QFont::Normal, true), Theme::secondaryForeground(), m_card);
    m_cost = styledLabel({}, uiFont(12, QFont::Normal, true), Theme::secondaryForeground(), m_card);
    m_numbers->addWidget(metricItem(QStringLiteral("arrow.triangle.turn.up.right.circle"), m_turn, m_card));
    m_numbers->addWidget(metricItem(QStringLiteral("text.word.spacing"), m_tokens, m_card));
    m_costItem = metricItem(QStringLiteral("dollarsign.circle"), m_cost, m_card);
    m_numbers->addWidget(m_costItem);
    m_numbers->addStretch();
    stack->addLayout(m_numbers);
    // An empty row but for its stretch until `placeBadge()` finds the numbers row too narrow. The
    // stretch pushes the badge to the right, as the one in the numbers row does.
    m_badgeRow = new QHBoxLayout;
    m_badgeRow->addStretch();
    stack->addLayout(m_badgeRow);

    setCursor(Qt::PointingHandCursor);
    // The card shares ownership of the entry, so the sender lives at least as long as the card.
    // With `this` as context, the connection ends when the card is destroyed. Changes ask the
    // batch for a refresh instead of running one each.
    connect(m_entry.get(), &RunningEntry::changed, this, [this] { m_batch->request(); });
    // The labels were made empty; this first call fills them and makes the pills and the badge, so
    // it has to come after all the parts exist.
    refresh();
}

void AgentCard::setMaxTurns(qint64 maxTurns)
{
    if (maxTurns == m_maxTurns)
        return;
    m_maxTurns = maxTurns;
    refresh();
}

void AgentCard::refresh()
{
    m_batch->clear();
    const RunningEntry &e = *m_entry;
    // Header pills: the tracker state, then the hand-off while the run drains. Made again only
    // when they change, as the entry reports far more often than that.
    const QString state = e.issue().state;
    // One string stands for both pills: "In Review" becomes "In Review|draining" once the hand-off
    // starts, which differs from `m_pillsShown` and has them made again.
    const QString pills = state + (e.drainingSince() ? QStringLiteral("|draining") : QString());
    // The empty-list test matters on the first call: an issue with an empty state gives an empty
    // key, equal to the initial `m_pillsShown`, and its pill would not be made.
    if (pills != m_pillsShown || m_headerPills.isEmpty()) {
        m_pillsShown = pills;
        qDeleteAll(m_headerPills);
        m_headerPills.clear();
        m_headerPills << new PillWidget({state, Theme::stateColor(state), Theme::stateSymbol(state), false, {}}, m_pillArea);
        if (e.drainingSince())
            m_headerPills << new PillWidget(
                {QStringLiteral("Handing off"), Theme::brandAmber(), QStringLiteral("hand.wave.fill"), false, {}}, m_pillArea);
        for (QWidget *pill : std::as_const(m_headerPills))
            m_pillFlow->addWidget(pill);
    }

    fitTitle();

    const QColor color = Theme::projectColor(m_project.colorIndex);
    const QString phaseSymbol = Dashboard::agentPhaseSymbol(e.phase(), e.lastEvent());
    // Comparing the symbol is enough, although the colour is passed too: `m_project` is the card's
    // own copy and keeps its colour for the card's life.
    if (phaseSymbol != m_phaseSymbol) {
        m_phaseSymbol = phaseSymbol;
        m_phaseIcon->setSymbol(m_phaseSymbol, color);
    }
    m_activity->setText(activityText());
    m_turn->setText(turnText());
    m_tokens->setText(tokensText());
    m_costItem->setVisible(Dashboard::agentShowsCost(e.costUSD()));
    m_cost->setText(Theme::costText(e.costUSD()));

    const QStringList badge = runnerPills();
    // The pill texts come from the same runner, provider and gateway host as the badge, so equal
    // lists mean that the badge can stay. The null test has the first call make one even if the
    // list is empty.
    if (!m_badge || badge != m_badgeShown) {
        m_badgeShown = badge;
        delete m_badge;
        m_badge = new RunnerBadgeWidget(e.runner(), e.provider(), e.gatewayHost(), m_card);
        // The layout may not squeeze the badge below its natural width, so its pills are not cut.
        // `placeBadge()` compares that same width with the room there is.
        m_badge->setMinimumWidth(m_badge->sizeHint().width());
        placeBadge();
    }
}

// Runs on each refresh and resize, so it remembers the title and width it last measured and
// returns if neither changed. `m_fittedWidth` starts at -1, below the least width of 120, so the
// first call does measure.
void AgentCard::fitTitle()
{
    // At most two lines; the rest is cut with an ellipsis.
    const QString title = m_entry->issue().title;
    const QFontMetrics metrics(m_title->font());
    const int width = std::max(120, m_card->contentsRect().width() - 32);
    if (title == m_fittedTitle && width == m_fittedWidth)
        return;
    m_fittedTitle = title;
    m_fittedWidth = width;
    const auto lines = [&](const QString &text) {
        // The wrapped height in whole line spacings: at a spacing of 18, a height of 54 counts as
        // three lines and is cut, while 36 counts as two and stays.
        return metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height() / metrics.lineSpacing();
    };
    QString shown = title;
    if (lines(title) > 2) {
        // The ellipsis is measured with the text, as it could itself spill onto a third line.
        // Characters go one at a time until both fit, and a space left at the cut is trimmed
        // before the ellipsis is added.
        while (!shown.isEmpty() && lines(shown + QChar(0x2026)) > 2)
            shown.chop(1);
        shown = shown.trimmed() + QChar(0x2026);
    }
    m_title->setText(shown);
    // The tooltip gets the whole title, so what was cut can still be read.
    setPlainToolTip(m_title, title);
}

// Needs `m_badge` to exist, which its callers see to.
void AgentCard::placeBadge()
{
    // The runner's pills sit at the end of the numbers row, or under it when the card is narrow.
    const int available = m_card->contentsRect().width() - 32;
    // The badge may be in either row, and removing it from the one that lacks it does nothing. It
    // must be out of the numbers row before that row is measured, or its width would count twice.
    m_numbers->removeWidget(m_badge);
    m_badgeRow->removeWidget(m_badge);
    // Example with 320 available: numbers of 210, a spacing of 14 and a badge of 90 make 314, so
    // it stays in the row. A badge of 100 makes 324 and goes below.
    const bool fits = m_numbers->sizeHint().width() + m_numbers->spacing() + m_badge->sizeHint().width() <= available;
    (fits ? m_numbers : m_badgeRow)->addWidget(m_badge);
}

void AgentCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Qt passes a resize to the layout before this handler, so `m_card` already has its new width
    // here. Hovering resizes `m_card` and not this widget, so it does not come this way.
    fitTitle();
    if (m_badge)
        placeBadge();
}

QString AgentCard::activityText() const
{
    return Dashboard::agentActivityText(m_entry->phase(), m_entry->lastMessage());
}

QString AgentCard::turnText() const
{
    return Dashboard::agentTurnText(m_entry->turnCount(), m_maxTurns);
}

QString AgentCard::tokensText() const
{
    return Theme::tokenCountText(m_entry->tokens().total);
}

// Uses the same test as `refresh()` does for the cost item, so an empty result goes with a hidden
// item. The hidden label itself still gets a text.
QString AgentCard::costText() const
{
    return Dashboard::agentShowsCost(m_entry->costUSD()) ? Theme::costText(m_entry->costUSD()) : QString();
}

bool AgentCard::showsHandingOff() const
{
    return m_entry->drainingSince().has_value();
}

QStringList AgentCard::runnerPills() const
{
    QStringList texts;
    for (const PillSpec &pill : runnerBadgePills(m_entry->runner(), m_entry->provider(), m_entry->gatewayHost()))
        texts << pill.text;
    return texts;
}

void AgentCard::mousePressEvent(QMouseEvent *event)
{
    // An ignored press would go on to the parent, and the release with it; accepting it brings the
    // release here.
    event->accept();
}

void AgentCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A press can be called off by dragging out of the card before letting go. The hover margin
    // belongs to `rect()`, so a release there still counts as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void AgentCard::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    m_scale->retarget(hoverScaleTop, Motion::springDurationMs(0.25), Motion::spring());
}

void AgentCard::leaveEvent(QEvent *)
{
    m_hovering = false;
    m_scale->retarget(1, Motion::springDurationMs(0.25), Motion::spring());
}

// The widget's rectangle stays the same while the scale changes, so Qt would not lay it out by
// itself. The base layout has nothing to do for an unchanged rectangle, but `ScaledCardLayout`
// goes on to place the card at the new scale.
void AgentCard::placeCard()
{
    if (QLayout *outer = layout())
        outer->setGeometry(rect());
}

// ---- ProjectStatusCard ----

ProjectStatusCard::ProjectStatusCard(Orchestrator *orchestrator, QWidget *parent)
    : QAbstractButton(parent), m_orchestrator(orchestrator)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_badge = new QLabel(this);
    m_badge->setFixedSize(36, 36);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_badge);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_name = styledLabel({}, uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    texts->addWidget(m_name);
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    m_dot = new StatusDotWidget(Theme::standardGray(), false, 5, this);
    line->addWidget(m_dot);
    m_line = elided({}, uiFont(12), Theme::secondaryForeground(), this);
    line->addWidget(m_line, 1);
    texts->addLayout(line);
    row->addLayout(texts, 1);
    m_switch = new ToggleSwitch(this);
    row->addWidget(m_switch);
    // Presses on these pass through to the button beneath, so the whole card is clickable. The
    // switch is left out, as it handles its own clicks.
    for (QWidget *w : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_line), static_cast<QWidget *>(m_dot)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);

    // `clicked` comes from the user, whereas `setChecked()` in `refresh()` emits `toggled`.
    // Showing a project's state therefore does not start or stop it.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        if (!m_orchestrator)
            return;
        if (on)
            m_orchestrator->start();
        else
            m_orchestrator->stop();
    });
    refresh();
}

QSize ProjectStatusCard::sizeHint() const
{
    return layout()->sizeHint();
}

void ProjectStatusCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    // The half-pixel inset puts the outline on pixel centres: a card 200 wide is drawn from 0.5 to
    // 199.5, so a line one pixel wide stays sharp and inside the widget.
    paintGlassCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, std::nullopt, dark);
}

QString ProjectStatusCard::name() const
{
    return m_name->text();
}

QString ProjectStatusCard::subtitle() const
{
    // The cast holds because `m_line` is made by `elided()`. The text is the whole one, even when
    // the card is too narrow to show it.
    return static_cast<ElidedLabel *>(m_line)->fullText();
}

void ProjectStatusCard::refresh()
{
    // The orchestrator is held by a QPointer, which turns null when it is destroyed; the card then
    // keeps what it last showed.
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    // A project can be renamed and recoloured while its card shows.
    const Project &project = o.project();
    m_name->setText(project.name);
    const QColor color = Theme::projectColor(project.colorIndex);
    // Drawing the tile is the costly part, so it is kept while colour and symbol stay the same.
    // `m_color` starts invalid, which differs from any valid colour, so the first refresh draws
    // it.
    if (color != m_color || project.symbol != m_badgeSymbol) {
        m_color = color;
        m_badgeSymbol = project.symbol;
        m_badge->setPixmap(symbolTile(
            36, 10, [&](const QRectF &rect) { return QBrush(Theme::standardGradient(color, rect)); }, project.symbol, 16));
        QPalette tinted = m_switch->palette();
        tinted.setColor(QPalette::Highlight, color);
        m_switch->setPalette(tinted);
    }
    Dashboard::ProjectCardFacts facts;
    facts.status = o.status();
    facts.runningCount = int(o.running().size());
    facts.configErrors = o.configErrors();
    // Without a configuration there are no state sets to count against, and `activeIssues` keeps
    // its default.
    if (const ServiceConfig *config = o.config()) {
        QList<QString> states;
        for (const Issue &issue : o.boardIssues())
            states << issue.state;
        facts.activeIssues = Dashboard::activeIssueCount(states, config->activeStateSet(), config->terminalStateSet());
    }
    facts.scopeLabel = o.trackerScopeLabel();
    static_cast<ElidedLabel *>(m_line)->setFullText(Dashboard::projectCardSubtitle(facts));
    m_dot->setState(Dashboard::projectStatusColor(o.status()), Dashboard::projectDotPulses(o.status(), facts.runningCount));
    // Mutes the switch's signals until the end of the function, so that following the
    // orchestrator's state does not look like a change made by the user.
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(o.isActive());
}

// ---- RetryRow ----

RetryRow::RetryRow(Orchestrator *orchestrator, const RetryEntry &retry, QWidget *parent)
    : QWidget(parent), m_orchestrator(orchestrator), m_retry(retry)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    build();
}

void RetryRow::setRetry(Orchestrator *orchestrator, const RetryEntry &retry)
{
    // The orchestrator is compared too, as it supplies the chip's colour and decides whether the
    // release button shows.
    if (orchestrator == m_orchestrator && retry == m_retry)
        return;
    m_orchestrator = orchestrator;
    m_retry = retry;
    build();
}

// Makes the whole row anew in the layout from the constructor. It needs a live orchestrator, which
// it reads without a check; the click handlers, which run later, do check.
void RetryRow::build()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    clearLayout(row);
    // The old button goes with the cleared row, and a new one is not made for each project. The
    // other two pointers are set again below in any case.
    m_release = nullptr;
    const RetryEntry &retry = m_retry;
    Orchestrator *orchestrator = m_orchestrator;
    row->addWidget(tintedSymbolLabel(Dashboard::retryKindSymbol(retry.isContinuation), 16,
                                     Dashboard::retryKindColor(retry.isContinuation), this));
    row->addWidget(new IdentifierChipWidget(retry.identifier, Theme::projectColor(orchestrator->project().colorIndex), this));
    m_title = styledLabel(Dashboard::retryTitle(retry), uiFont(13, QFont::Medium), palette().color(QPalette::WindowText), this);
    row->addWidget(m_title);
    // Added even without an error: the empty label takes the stretch and keeps the countdown and
    // buttons at the right end.
    row->addWidget(elided(retry.error.value_or(QString()), uiFont(12), Theme::secondaryForeground(), this), 1);
    auto *countdown = TickingTextLabel::countdown(retry.dueAt, this);
    setUiFont(countdown, uiFont(12, QFont::Normal, true));
    setForeground(countdown, Theme::secondaryForeground());
    row->addWidget(countdown);
    m_retryNow = new QToolButton(this);
    m_retryNow->setText(QStringLiteral("Retry now"));
    styleGlassButton(m_retryNow, std::nullopt, ControlSize::Small);
    row->addWidget(m_retryNow);
    // Reads the members at the time of the click, so it acts on the retry now shown and does
    // nothing once the orchestrator is gone.
    connect(m_retryNow, &QToolButton::clicked, this, [this] {
        if (m_orchestrator)
            m_orchestrator->retryNow(m_retry.issueId);
    });
    if (Dashboard::retryRowShowsRelease(orchestrator->remote != nullptr)) {
        m_release = new QToolButton(this);
        m_release->setToolTip(QStringLiteral("Release claim"));
        styleGlassButton(m_release, std::nullopt, ControlSize::Small);
        setButtonSymbol(m_release, QStringLiteral("xmark"));
        row->addWidget(m_release);
        connect(m_release, &QToolButton::clicked, this, [this] {
            // Only local projects get the button; a server's retries cannot be released from here.
            if (m_orchestrator && !m_orchestrator->remote)
                m_orchestrator->cancelRetry(m_retry.issueId);
        });
    }
}

QString RetryRow::title() const
{
    return m_title->text();
}

// ---- RunRow ----

RunRow::RunRow(const Project &project, const RunRecord &run, QWidget *parent)
    : QWidget(parent), m_color(Theme::projectColor(project.colorIndex)), m_run(run)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    build();
    // Its columns are as wide as their texts at the desktop's font.
    onFontChange(this, [this] { build(); });
}

void RunRow::setRun(const Project &project, const RunRecord &run)
{
    const QColor color = Theme::projectColor(project.colorIndex);
    // The same run still needs its relative time brought up to date. `build()` adds that text
    // last, so `last()` is the entry to replace; anything appended after it there would break
    // this.
    if (color == m_color && run == m_run) {
        const QString ended = Theme::relativeTimeText(run.endedAt);
        m_ended->setText(ended);
        m_texts.last() = ended;
        return;
    }
    m_color = color;
    m_run = run;
    build();
}

void RunRow::build()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    clearLayout(row);
    m_texts.clear();
    const RunRecord &run = m_run;
    auto *icon = symbolLabel(outcomeSymbol(), 16, Dashboard::runOutcomeColor(run.outcome), this);
    // A fixed width, whatever the symbol's own, so that the identifier chips start at the same
    // place in each row.
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    row->addWidget(icon);
    row->addWidget(new IdentifierChipWidget(run.identifier, m_color, this));
    m_texts << run.identifier;
    row->addWidget(elided(run.title, uiFont(13), palette().color(QPalette::WindowText), this), 1);
    m_texts << run.title;
    // The error is optional, so `m_texts` has five entries without it and six with it, and those
    // after the title move by one.
    if (run.error) {
        auto *error = elided(*run.error, uiFont(12), Theme::secondaryForeground(), this);
        error->setMaximumWidth(260);
        error->setAlignment(Qt::AlignRight);
        row->addWidget(error);
        m_texts << *run.error;
    }
    // Each column as wide as the longest of its texts (or its design width, whichever is more),
    // so it lines up from row to row and none is cut.
    auto fixed = [&](const QString &text, int width, std::initializer_list<const char *> longest, const QColor &color, bool mono) {
        auto *label = styledLabel(text, uiFont(12, QFont::Normal, mono), color, this);
        // Measures the samples, not `text`, so the width does not depend on the run. With a design
        // width of 64 and a longest sample of 70, each row gets 72, two pixels being spare.
        for (const char *sample : longest)
            width = std::max(width, label->fontMetrics().horizontalAdvance(QString::fromUtf8(sample)) + 2);
        label->setFixedWidth(width);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label);
        m_texts << text;
        return label;
    };
    // Milliseconds to seconds, fractions kept: a run from 10:00:00 to 10:02:05 is 125000 ms,
    // passed on as 125.0.
    fixed(Theme::durationText(double(run.startedAt.msecsTo(run.endedAt)) / 1000.0), 64, {"59m 59s", "23h 59m"},
          Theme::secondaryForeground(), true);
    fixed(Theme::tokenCountText(run.tokens.total), 52, {"999.9k", "99.99M"}, Theme::secondaryForeground(), true);
    // Kept in `m_ended` so that `setRun()` can change it alone. With a design width of 0, the
    // samples alone set the column's width, which leaves room as the text grows older.
    m_ended = fixed(Theme::relativeTimeText(run.endedAt), 0,
                    {"just now", "59 sec. ago", "59 min. ago", "23 hr. ago", "30 days ago", "11 mo. ago", "99 yr. ago"},
                    Theme::tertiaryForeground(), false);
}

QStringList RunRow::texts() const
{
    return m_texts;
}

QString RunRow::outcomeSymbol() const
{
    return Dashboard::runOutcomeSymbol(m_run.outcome);
}

} // namespace corvane
