/*
 * Shows a project's signals and hand-off checks as a card: a clickable summary line over a body
 * that opens and closes. The constructor builds the fixed widgets once; from then on refresh reads
 * the orchestrator afresh, lets signalsSummary decide what the summary says and whether the body
 * is open, and writes texts and visibility into those widgets. Orchestrator signals, a clock and
 * the card being shown ask for it through m_refresh, while a click on the summary and a finished
 * run call it directly. A row's run button starts a coroutine whose result waits in m_message
 * until refresh shows it.
 */
#include "ui/project/SignalsCard.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RemoteProjectLink.h"
#include "signals/CronPreset.h"
#include "signals/SignalControl.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Hands back two things: the box, to be shown or hidden so that symbol and text go together, and
// through the reference the label inside it, whose text starts empty and is set later.
QWidget *symbolWithText(const QString &symbol, const QColor &color, QLabel *&text, const QFont &font, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(pageSymbolLabel(symbol, 12, color, box));
    text = styledLabel(QString(), font, color, box);
    row->addWidget(text);
    return box;
}

// Redraws only when the symbol or colour differs from what the caller's shown string records, so
// repeated refreshes cost nothing here. The pixmap is drawn at the label's present size and the
// size is no part of the key, so the label needs its fixed size before the first call.
void showSymbol(QLabel *label, const QString &symbol, const QColor &color, QString &shown)
{
    const QString key = symbol + color.name();
    if (key == shown)
        return;
    shown = key;
    setSymbolPixmap(label, pageSymbol(symbol), label->size(), color);
}

} // namespace

// The order matters: the schedule's callback runs refresh, which touches nearly every widget made
// below, so the connections that request it come last. A null orchestrator is accepted; the
// widgets are still built, but refresh then returns without filling them.
SignalsCard::SignalsCard(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent)
    : GlassCard(16, 12, Theme::brandSky(), false, parent), m_orchestrator(orchestrator), m_context(context),
      m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("signalsCard"));
    contentLayout()->setSpacing(8);
    const QColor text = palette().color(QPalette::WindowText);

    // The summary line is one button, so a click anywhere on it opens or closes the card.
    auto *top = new QHBoxLayout;
    top->setSpacing(8);
    m_summary = new QPushButton(this);
    m_summary->setObjectName(QStringLiteral("signalsSummary"));
    m_summary->setFlat(true);
    m_summary->setCursor(Qt::PointingHandCursor);
    m_summary->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // A push button takes its size hint from its own text and icon, not from a layout put inside
    // it. This one has neither, so the height for the line is set by hand.
    m_summary->setMinimumHeight(22);
    auto *line = new QWidget(m_summary);
    // The labels lie on top of the button; this lets the mouse through to it, for the click as
    // well as the cursor.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *fill = new QHBoxLayout(m_summary);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(line);
    auto *summary = new QHBoxLayout(line);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(8);
    summary->addWidget(pageSymbolLabel(QStringLiteral("dot.radiowaves.left.and.right"), 14, Theme::brandSky(), line));
    m_emptyTitle = styledLabel(QStringLiteral("No schedules, watchers or checks"), uiFont(13, QFont::DemiBold), text, line);
    summary->addWidget(m_emptyTitle);
    // The hint stands beside the title while the line holds it whole, else on a line of its own
    // under the summary (see fitEmptyHint); it is never cut.
    const QString hint = QStringLiteral("· create tasks on a schedule or when CI fails, and check every hand-off");
    m_emptyHint = styledLabel(hint, uiFont(11), Theme::secondaryForeground(), line);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_summaryLine = summary;
    // No stretch of its own: it would share the free room with the stretch at the end of the
    // line and be cut halfway, with the other half left blank.
    summary->addWidget(m_emptyHint);
    m_count = styledLabel(QString(), uiFont(13, QFont::DemiBold), text, line);
    m_count->setObjectName(QStringLiteral("signalCount"));
    summary->addWidget(m_count);
    m_next = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), line);
    m_next->setObjectName(QStringLiteral("nextSignal"));
    summary->addWidget(m_next);
    m_checks = symbolWithText(QStringLiteral("checkmark.seal"), Theme::secondaryForeground(), m_checksText,
                              uiFont(11, QFont::Medium), line);
    m_checksText->setObjectName(QStringLiteral("checkCount"));
    summary->addWidget(m_checks);
    m_attention = symbolWithText(QStringLiteral("exclamationmark.triangle.fill"), Theme::brandAmber(), m_attentionText,
                                 uiFont(11), line);
    m_attentionText->setObjectName(QStringLiteral("attention"));
    summary->addWidget(m_attention);
    summary->addStretch(1);
    m_chevron = new QLabel(line);
    m_chevron->setFixedSize(11, 11);
    summary->addWidget(m_chevron);
    connect(m_summary, &QPushButton::clicked, this, [this] {
        // m_open is what the last refresh showed, m_expanded the wish handed to signalsSummary.
        // Negating the shown state makes a click flip what the user sees, even if the card was
        // opened or closed without a click: shown closed, m_open is false, so the wish becomes
        // true.
        m_expanded = !m_open;
        refresh();
    });
    top->addWidget(m_summary, 1);
    m_settings = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Small, this);
    keepTitleReadableOnTint(m_settings);
    m_settings->setObjectName(QStringLiteral("signalsSettings"));
    m_settings->setToolTip(QStringLiteral("Workflow → Settings: checks, schedules, watchers and webhooks"));
    m_settings->setAutoDefault(false);
    connect(m_settings, &QPushButton::clicked, this, [this] {
        if (m_context.model) {
            // The anchor goes first, so that it is already in the model when the change of tab is
            // announced.
            m_context.model->setWorkflowAnchor(QStringLiteral("automation"));
            m_context.model->setProjectTab(ProjectTab::workflow);
        }
    });
    top->addWidget(m_settings);
    contentLayout()->addLayout(top);
    // The same text as m_emptyHint. fitEmptyHint shows at most one of the two.
    m_emptyHintBelow = captionLabel(hint, this, {.pixelSize = 11});
    m_emptyHintBelow->setObjectName(QStringLiteral("emptyHintBelow"));
    m_emptyHintBelow->hide();
    contentLayout()->addWidget(m_emptyHintBelow);

    // The open part: one row per signal, the hand-off checks, the last "Run now" message.
    m_body = new QWidget(this);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(8);
    // The signal rows get a layout of their own, so they can be added and removed from index 0
    // without regard to the hand-off checks and the message below them.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(8);
    body->addLayout(m_rowsLayout);
    m_handOff = new QWidget(m_body);
    m_handOff->setObjectName(QStringLiteral("handOff"));
    {
        auto *row = new QHBoxLayout(m_handOff);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto *symbol = pageSymbolLabel(QStringLiteral("checkmark.seal"), 16, Theme::secondaryForeground(), m_handOff);
        symbol->setFixedWidth(18);
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = styledLabel(QStringLiteral("Checks at hand-off"), uiFont(13, QFont::Medium), text, m_handOff);
        title->setObjectName(QStringLiteral("handOffTitle"));
        texts->addWidget(title);
        m_handOffChecks = new ElidedLabel(m_handOff);
        m_handOffChecks->setDataText(true);
        m_handOffChecks->setObjectName(QStringLiteral("handOffChecks"));
        setUiFont(m_handOffChecks, uiFont(11));
        setForeground(m_handOffChecks, Theme::secondaryForeground());
        texts->addWidget(m_handOffChecks);
        row->addLayout(texts, 1);
    }
    body->addWidget(m_handOff);
    m_messageLine = styledLabel(QString(), uiFont(11), Theme::brandAmber(), m_body);
    m_messageLine->setObjectName(QStringLiteral("signalMessage"));
    m_messageLine->setWordWrap(true);
    body->addWidget(m_messageLine);
    contentLayout()->addWidget(m_body);

    // The loop's braced list deduces a single type, so a signal added to it must have the same
    // signature as the others.
    if (orchestrator)
        for (auto signal : {&Orchestrator::configChanged, &Orchestrator::signalLedgerChanged,
                            &Orchestrator::mirrorSignalsChanged, &Orchestrator::projectChanged})
            connect(orchestrator, signal, this, [this] { m_refresh->request(); });
    // The "last" and "next" times are relative to now; they move on while the card shows.
    m_clock = new QTimer(this);
    // Thirty seconds, in milliseconds. The timer is started by showEvent and stopped by hideEvent,
    // so a hidden card has no ticks.
    m_clock->setInterval(30'000);
    connect(m_clock, &QTimer::timeout, this, [this] { m_refresh->request(); });
    refresh();
}

// The relative times may have aged while the clock stood still, so a refresh is requested here
// instead of waiting for the first tick.
void SignalsCard::showEvent(QShowEvent *event)
{
    GlassCard::showEvent(event);
    m_clock->start();
    m_refresh->request();
}

void SignalsCard::resizeEvent(QResizeEvent *event)
{
    GlassCard::resizeEvent(event);
    fitEmptyHint();
}

// Measures from size hints, so the answer doesn't depend on which of the two hints shows now. It
// runs on each resize and each refresh, as both the width and the other labels can change.
void SignalsCard::fitEmptyHint()
{
    // Whether the line holds the hint whole beside what else it shows, at its width now.
    const QWidget *line = m_emptyHint->parentWidget();
    // A hidden widget is left out of the layout's size hint, so the hint and its one gap are taken
    // off only when they were counted. isHidden is the right test: isVisible is also false while
    // the card itself is off screen, though the layout still counts the label then.
    const int others = m_summaryLine->sizeHint().width() - (m_emptyHint->isHidden() ? 0 : m_emptyHint->sizeHint().width() + m_summaryLine->spacing());
    // With a gap of 8, other content of 250 and a hint of 300, the line needs 558. At 560 wide the
    // hint stands beside the title, at 557 below it.
    const bool beside = others + m_summaryLine->spacing() + m_emptyHint->sizeHint().width() <= line->width();
    m_emptyHint->setVisible(m_empty && beside);
    m_emptyHintBelow->setVisible(m_empty && !beside);
}

void SignalsCard::hideEvent(QHideEvent *event)
{
    GlassCard::hideEvent(event);
    m_clock->stop();
}

QPushButton *SignalsCard::runNowButton(const QString &signal) const
{
    // value() returns a default Row for an unknown name and, unlike operator[], doesn't add one to
    // m_rows.
    return m_rows.value(signal).run;
}

// Takes nothing from its caller, so it can run at any time and any number of times. Once the
// orchestrator is gone it returns early and the card keeps its last content.
void SignalsCard::refresh()
{
    m_refresh->clear();
    if (!m_orchestrator)
        return;
    const Orchestrator &o = *m_orchestrator;
    // One instant serves the whole pass, so the summary and the rows measure their relative times
    // from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QList<SignalStatus> statuses = SignalControl::signalStatuses(o, now);
    QStringList checks;
    if (const ServiceConfig *config = o.config())
        for (const auto &check : config->verify.checks)
            checks << check.name;
    qsizetype attention = 0;
    std::optional<QDateTime> next;
    for (const SignalStatus &status : statuses) {
        // The bool adds 0 or 1, so this counts the signals that have an error.
        attention += status.error.has_value();
        // Keeps the earliest next time and skips signals without one: 10:15, none and 09:40 give
        // 09:40. It stays empty if no signal has a next time.
        if (status.next && (!next || *status.next < *next))
            next = status.next;
    }
    const SignalsSummary summary = signalsSummary(statuses.size(), checks.size(), attention, m_expanded);
    m_open = summary.open;
    // A project without a remote link can always run its signals; with one, the link must allow
    // operating. This only enables the buttons, the rows show either way.
    const bool canRun = !o.remote || o.remote->canOperate();

    m_settings->setText(summary.empty ? QStringLiteral("Set up…") : QStringLiteral("Edit…"));
    m_emptyTitle->setVisible(summary.empty);
    // fitEmptyHint reads m_empty, so it has to be set before the call.
    m_empty = summary.empty;
    fitEmptyHint();
    m_count->setVisible(!summary.count.isEmpty());
    m_count->setText(summary.count);
    m_next->setVisible(!summary.count.isEmpty() && next.has_value());
    m_next->setText(next ? QStringLiteral("· next ") + Theme::relativeTimeText(*next, now) : QString());
    m_checks->setVisible(!summary.checks.isEmpty());
    m_checksText->setText(summary.checks);
    m_attention->setVisible(!summary.attention.isEmpty());
    m_attentionText->setText(summary.attention);
    m_chevron->setVisible(!summary.empty);
    showSymbol(m_chevron, summary.open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), Theme::tertiaryForeground(),
              m_chevronShown);

    m_body->setVisible(summary.open);
    // The rows are brought up to date even while the body is closed, so it opens with current
    // content.
    showRows(statuses, now, canRun);
    m_handOff->setVisible(!checks.isEmpty());
    m_handOffChecks->setFullText(checks.join(QStringLiteral(" · ")));
    // The message outlives refreshes: it stays until another run finishes and replaces or clears
    // it.
    m_messageLine->setVisible(m_message.has_value());
    m_messageLine->setText(m_message.value_or(QString()));
}

// Builds the parts that don't change with the status; showRows fills in the rest and adds the
// chip. The widgets are children of row.row, so deleting that one deletes them too. The click
// handler copies the name, as it outlives the reference passed in.
SignalsCard::Row SignalsCard::makeRow(const QString &name)
{
    Row row;
    row.row = new QWidget(m_body);
    row.row->setObjectName(QStringLiteral("signal-") + name);
    row.layout = new QHBoxLayout(row.row);
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.layout->setSpacing(10);
    row.symbol = new QLabel(row.row);
    row.symbol->setFixedSize(16, 16);
    auto *symbolBox = new QWidget(row.row);
    // The same width as the hand-off symbol, with the same spacing of 10, so the texts in both
    // kinds of row start 28 pixels in.
    symbolBox->setFixedWidth(18);
    auto *symbolLayout = new QHBoxLayout(symbolBox);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(row.symbol, 0, Qt::AlignHCenter);
    row.layout->addWidget(symbolBox, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Name, kind and detail on the first line; the last and next times under them.
    auto *first = new QHBoxLayout;
    first->setSpacing(6);
    row.name = new ElidedLabel(row.row);
    row.name->setDataText(true);
    row.name->setObjectName(QStringLiteral("signalName"));
    setUiFont(row.name, uiFont(13, QFont::Medium));
    first->addWidget(row.name);
    row.kind = styledLabel(QString(), uiFont(11), Theme::tertiaryForeground(), row.row);
    row.kind->setObjectName(QStringLiteral("signalKind"));
    first->addWidget(row.kind);
    row.detail = new ElidedLabel(row.row);
    row.detail->setDataText(true);
    row.detail->setObjectName(QStringLiteral("signalDetail"));
    setUiFont(row.detail, uiFont(11));
    setForeground(row.detail, Theme::secondaryForeground());
    first->addWidget(row.detail, 1);
    texts->addLayout(first);
    auto *times = new QHBoxLayout;
    times->setSpacing(10);
    row.last = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), row.row);
    row.last->setObjectName(QStringLiteral("signalLast"));
    times->addWidget(row.last);
    row.next = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), row.row);
    row.next->setObjectName(QStringLiteral("signalNext"));
    times->addWidget(row.next);
    times->addStretch(1);
    texts->addLayout(times);
    row.error = new CrossFadeText(uiFont(11), Theme::brandAmber(), CrossFadeText::wholeText, row.row);
    row.error->setObjectName(QStringLiteral("signalError"));
    texts->addWidget(row.error);
    row.layout->addLayout(texts, 1);
    row.run = new Button(QStringLiteral("Run now"), ButtonKind::Glass, std::nullopt, ControlSize::Small, row.row);
    keepTitleReadableOnTint(row.run);
    row.run->setObjectName(QStringLiteral("runNow-") + name);
    row.run->setAutoDefault(false);
    connect(row.run, &QPushButton::clicked, this, [this, name] { runNow(name); });
    row.layout->addWidget(row.run, 0, Qt::AlignTop);
    return row;
}

void SignalsCard::showRows(const QList<SignalStatus> &statuses, const QDateTime &now, bool canRun)
{
    // Names are unique within a project; a second signal of the same name shares the first's row.
    QList<QString> names;
    // Stays parallel to names. Signals a, b, a give the rows a and b, with the first a's status;
    // the later one's is not shown.
    QList<SignalStatus> shown;
    for (const SignalStatus &status : statuses)
        if (!names.contains(status.name)) {
            names << status.name;
            shown << status;
        }
    syncKeyedRows(m_rows, names, m_rowsLayout, 0, [this](const QString &name) { return makeRow(name); },
                  [](const Row &row) { return row.row; });
    const QColor projectColor = m_orchestrator ? Theme::projectColor(m_orchestrator->project().colorIndex) : Theme::brandIndigo();
    for (const SignalStatus &status : std::as_const(shown)) {
        // Relies on syncKeyedRows having made a row for this name. For a missing key operator[]
        // would insert a Row that makeRow never built.
        Row &row = m_rows[status.name];
        const SignalKindText kind = signalKindText(status.kind);
        showSymbol(row.symbol, kind.symbol, Theme::secondaryForeground(), row.symbolShown);
        row.name->setFullText(status.name);
        row.kind->setText(kind.label);
        // A schedule's detail is a cron expression and is shown as a readable summary; other kinds
        // show their detail as it stands.
        row.detail->setFullText(status.kind == QLatin1String("schedule") ? CronPreset::fromCron(status.detail).summary() : status.detail);
        row.last->setVisible(status.last.has_value());
        row.last->setText(status.last ? QStringLiteral("last ") + Theme::relativeTimeText(*status.last, now) : QString());
        row.next->setVisible(status.next.has_value());
        row.next->setText(status.next ? QStringLiteral("next ") + Theme::relativeTimeText(*status.next, now) : QString());
        row.error->setVisible(status.error.has_value());
        row.error->setText(status.error.value_or(QString()));
        setPlainToolTip(row.error, status.error.value_or(QString()));
        const QString chip = status.openTask.value_or(QString());
        // The chip is rebuilt only when the task or the project colour changes, so the clock's
        // refreshes don't replace a chip under the pointer. When the task ends, the key shrinks
        // from task plus colour to the colour alone, which differs, so the old chip is deleted and
        // none is made.
        if (chip + projectColor.name() != row.chipShown) {
            row.chipShown = chip + projectColor.name();
            delete row.chip;
            if (status.openTask) {
                row.chip = new IdentifierChipWidget(*status.openTask, projectColor, row.row);
                row.chip->setToolTip(QStringLiteral("This signal's open task: no new one until it's done"));
                // Looking up the button's index puts the chip just before it: with the symbol at
                // 0, the texts at 1 and the button at 2, the chip takes 2 and the button moves to
                // 3.
                row.layout->insertWidget(row.layout->indexOf(row.run), row.chip, 0, Qt::AlignTop);
            }
        }
        row.run->setToolTip(kind.runNowToolTip);
        row.run->setEnabled(canRun);
    }
}

void SignalsCard::runNow(const QString &signal)
{
    // The returned task is dropped on purpose: a QCoro coroutine starts at once and runs on
    // without its Task object.
    runSignal(signal);
}

// The name is taken by value because the coroutine goes on after the caller has returned; a
// reference could dangle once it suspends.
QCoro::Task<> SignalsCard::runSignal(QString name)
{
    // The card may be destroyed while the run is awaited, so no member may be touched after
    // co_await until this pointer has been checked.
    QPointer<SignalsCard> self(this);
    QPointer<Orchestrator> orchestrator = m_orchestrator;
    if (!orchestrator)
        co_return;
    const std::optional<QString> message = co_await SignalControl::runSignalNow(*orchestrator, name);
    if (!self)
        co_return;
    // An empty result clears the message of an earlier run. The signal comes after refresh, so its
    // receivers find the card already showing the outcome; it isn't sent if there was no
    // orchestrator or the card has gone.
    m_message = message;
    refresh();
    Q_EMIT runFinished();
}

} // namespace corvane
