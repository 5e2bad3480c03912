/*
 * Gathers what the tray panel shows into one comparable snapshot, and draws that snapshot as a
 * header, number cells, run rows, project switches and a footer. Data goes one way: panelFacts()
 * reads the models, setFacts() drops a snapshot equal to the last, and showFacts() writes the rest
 * into widgets that already exist where it can. Clicks go the other way, through the callbacks
 * that panelActions() binds to the models, so the widgets themselves never touch an orchestrator.
 * A switch therefore shows a change made elsewhere once the next snapshot brings it.
 */
#include "ui/shell/TrayPanel.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/PanelLogic.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Local ones first, then the remote ones; the project rows keep this order, and a lookup by
// project id meets the local one first.
QList<Orchestrator *> allOrchestrators(const AppModel &model, const RemoteSource &remote)
{
    return model.orchestrators() + remote.remoteOrchestrators();
}

// A whole-row button whose content is laid out inside it.
class PanelRunButton : public QAbstractButton
{
public:
    explicit PanelRunButton(QWidget *parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Only the hover tint is painted here; the content is made of child widgets that paint
        // themselves.
        if (!underMouse())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor hover = Theme::standardGray();
        hover.setAlpha(30);
        painter.setBrush(hover);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

} // namespace

PanelFacts panelFacts(const AppModel &model, const RemoteSource &remote)
{
    PanelFacts facts;
    const QList<Orchestrator *> orchestrators = allOrchestrators(model, remote);
    for (Orchestrator *orchestrator : orchestrators) {
        facts.working += int(orchestrator->running().size());
        facts.retrying += int(orchestrator->retryAttempts().size());
        facts.tokens += orchestrator->totals().total;
        facts.projects.append({orchestrator->project().id, orchestrator->project().name,
                               Theme::projectColor(orchestrator->project().colorIndex), orchestrator->isActive()});
    }
    facts.spend = model.totalCostUSD();
    auto entries = model.allRunningEntries();
    // The servers' mirrors follow the local projects, for as long as the model lists only its own.
    QSet<const Orchestrator *> listed;
    // Orchestrators the model has already given entries for are skipped below, so that a mirror's
    // runs are not listed twice.
    for (const auto &[orchestrator, entry] : entries)
        listed.insert(orchestrator);
    for (Orchestrator *mirror : remote.remoteOrchestrators())
        if (!listed.contains(mirror))
            for (const std::shared_ptr<RunningEntry> &entry : sortedRunningEntries(*mirror))
                entries.append({mirror, entry});
    // The entry's id becomes issueId, which serves both as the key of the panel's row and as the
    // value a click hands back to focusRun.
    for (const auto &[orchestrator, entry] : entries)
        facts.runs.append({entry->id(), entry->issue().identifier, Theme::projectColor(orchestrator->project().colorIndex),
                           entry->lastMessage(), entry->phase(), entry->startedAt()});
    return facts;
}

// The callbacks keep references to the model and the remote source, so both must outlive the
// returned actions. openMainWindow must not be empty, since focusRun calls it without a check.
PanelActions panelActions(AppModel &model, const RemoteSource &remote, std::function<void()> openMainWindow,
                          std::function<void()> quit, std::function<void()> openSettings)
{
    PanelActions actions;
    // Takes its own copy of openMainWindow, so it has to be made before the original is moved into
    // the actions below. The session and page are set first, so that they are in place when the
    // window opens.
    actions.focusRun = [&model, openMainWindow](const QString &issueId) {
        model.setFocusedSession(issueId);
        model.setSelection(SidebarItem::of(SidebarItem::Kind::agents));
        openMainWindow();
    };
    actions.setProjectActive = [&model, &remote](const QUuid &project, bool on) {
        // The project is looked up by id at the time of the click, not kept as a pointer, so a
        // switch whose project has gone in the meantime does nothing. The first match ends the
        // search.
        for (Orchestrator *orchestrator : allOrchestrators(model, remote))
            if (orchestrator->project().id == project) {
                on ? orchestrator->start() : orchestrator->stop();
                return;
            }
    };
    actions.openMainWindow = std::move(openMainWindow);
    actions.openSettings = std::move(openSettings);
    actions.quit = std::move(quit);
    return actions;
}

// One running agent: a whole-row button that takes the user to it.
class TrayPanel::RunRow : public PanelRunButton
{
public:
    // The chip and the elapsed time are missing until the first display(), because both are built
    // from a run's facts.
    RunRow(TrayPanel *panel, QWidget *parent) : PanelRunButton(parent)
    {
        setObjectName(QStringLiteral("run"));
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(2, 2, 2, 2);
        m_row->setSpacing(8);
        m_dot = new StatusDotWidget(QColor(), true, 5, this);
        m_row->addWidget(m_dot);
        m_text = new ElidedLabel(this);
        m_text->setDataText(true);
        m_text->setObjectName(QStringLiteral("runText"));
        // The text's own width is ignored and the label gets what the other items leave, so a long
        // message is cut short instead of pressing on the panel's fixed width.
        m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setForeground(m_text, Theme::secondaryForeground());
        m_row->addWidget(m_text, 1);
        QPointer<TrayPanel> owner(panel);
        // Reads m_run when clicked, so the id is the one last displayed. The guarded pointer turns
        // a click into nothing if the panel is already gone.
        connect(this, &QAbstractButton::clicked, this, [this, owner] {
            if (owner && owner->m_actions.focusRun)
                owner->m_actions.focusRun(m_run.issueId);
        });
    }

    void display(const PanelFacts::Run &run)
    {
        // A row that has shown nothing yet has an empty id, which forces both optional parts to be
        // built even where the new facts equal the defaults.
        const bool first = m_run.issueId.isEmpty();
        if (first || run.projectColor != m_run.projectColor || run.identifier != m_run.identifier) {
            // The chip takes its text and colour when it is made, so a change in either means a
            // new one. Deleting the old one also takes it out of the layout, and index 1 puts its
            // successor back between the dot and the text.
            delete m_chip;
            m_chip = new IdentifierChipWidget(run.identifier, run.projectColor, this);
            m_row->insertWidget(1, m_chip);
        }
        if (first || run.startedAt != m_run.startedAt) {
            delete m_elapsed;
            m_elapsed = TickingTextLabel::elapsed(run.startedAt, this);
            setUiFont(m_elapsed, uiFont(10));
            setForeground(m_elapsed, Theme::tertiaryForeground());
            m_row->addWidget(m_elapsed);
        }
        m_dot->setState(run.projectColor, true);
        m_text->setFullText(panelRunningRowText(run.lastMessage, run.phase));
        // Stored last, since the comparisons above need the previous facts.
        m_run = run;
    }

private:
    PanelFacts::Run m_run;
    QHBoxLayout *m_row;
    StatusDotWidget *m_dot;
    QWidget *m_chip = nullptr;
    ElidedLabel *m_text;
    QLabel *m_elapsed = nullptr;
};

// One project with its on/off switch.
class TrayPanel::ProjectRow : public QWidget
{
public:
    ProjectRow(TrayPanel *panel, const QUuid &id, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("project"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        m_dot = new StatusDotWidget(QColor(), false, 7, this);
        row->addWidget(m_dot);
        m_name = new ElidedLabel(this);
        m_name->setDataText(true);
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_name, 1);
        m_toggle = new ToggleSwitch(this);
        m_toggle->setObjectName(QStringLiteral("switch"));
        m_toggle->setProperty("project", id);
        QPointer<TrayPanel> owner(panel);
        // The id is bound for the life of the row, so a row must never be handed to another
        // project; only the name, colour and state may change.
        connect(m_toggle, &QAbstractButton::toggled, this, [owner, id](bool on) {
            if (owner && owner->m_actions.setProjectActive)
                owner->m_actions.setProjectActive(id, on);
        });
        row->addWidget(m_toggle);
    }

    void display(const PanelFacts::ProjectRow &project)
    {
        m_dot->setState(project.color, false);
        m_name->setFullText(project.name);
        // The switch emits toggled for changes made in code too. Without the blocker, a project
        // stopped elsewhere would set the switch to off here, and that would call setProjectActive
        // and stop it a second time.
        if (m_toggle->isChecked() != project.active) {
            const QSignalBlocker blocker(m_toggle);
            m_toggle->setChecked(project.active);
        }
    }

private:
    StatusDotWidget *m_dot;
    ElidedLabel *m_name;
    ToggleSwitch *m_toggle;
};

TrayPanel::TrayPanel(PanelActions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)), m_column(new QVBoxLayout(this))
{
    // Leaves the corners outside the rounded shape drawn in paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(340);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *logo = new QLabel(this);
    setSymbolPixmap(logo, QStringLiteral("point.3.filled.connected.trianglepath.dotted"), QSize(18, 18), Theme::brandDiagonal(QRectF(0, 0, 18, 18)));
    header->addWidget(logo);
    auto *name = plainLabel(QStringLiteral("Plindor"), this);
    setUiFont(name, uiFont(bodyTypeSize, QFont::Bold));
    header->addWidget(name);
    header->addStretch();
    m_status = plainLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("panelStatus"));
    setUiFont(m_status, uiFont(11));
    setForeground(m_status, Theme::secondaryForeground());
    header->addWidget(m_status);
    m_column->addLayout(header);

    auto *cells = new QHBoxLayout;
    cells->setSpacing(8);
    // Zeros serve to get the labels, colours and number of cells. showFacts() later fills the
    // value labels by position, so panelCells() must give the same order whatever the numbers are.
    for (const PanelCell &cell : panelCells(0, 0, 0, 0)) {
        auto *box = new QFrame(this);
        // The name ties the style to this one box. QLabel is itself a QFrame, so a plain QFrame
        // rule would also give the two labels inside a tinted, rounded background.
        box->setObjectName(QStringLiteral("cell") + cell.label);
        box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                               .arg(box->objectName(), Theme::css(Theme::withOpacity(cell.color, 0.1))));
        auto *stack = new QVBoxLayout(box);
        stack->setContentsMargins(8, 8, 8, 8);
        stack->setSpacing(2);
        auto *value = plainLabel(cell.value, box);
        value->setObjectName(QStringLiteral("value"));
        setUiFont(value, uiFont(13, QFont::Bold));
        setForeground(value, cell.color);
        auto *label = plainLabel(cell.label, box);
        setUiFont(label, uiFont(10));
        setForeground(label, Theme::secondaryForeground());
        stack->addWidget(value);
        stack->addWidget(label);
        cells->addWidget(box, 1);
        m_cellValues.append(value);
    }
    m_column->addLayout(cells);

    // Kept as a member because it hides together with the run rows; the divider above the projects
    // stays.
    m_runsDivider = divider(this);
    m_column->addWidget(m_runsDivider);
    m_runs = new QVBoxLayout;
    m_runs->setSpacing(4);
    m_column->addLayout(m_runs);
    m_column->addWidget(divider(this));
    m_projects = new QVBoxLayout;
    m_projects->setSpacing(8);
    m_column->addLayout(m_projects);

    auto *footer = new QHBoxLayout;
    auto *open = new Button(QStringLiteral("Open Plindor"), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, this);
    open->setObjectName(QStringLiteral("open"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_actions.openMainWindow)
            m_actions.openMainWindow();
    });
    footer->addWidget(open);
    footer->addStretch();
    auto *settings = new Button(QString(), ButtonKind::Glass, std::nullopt, ControlSize::Regular, this);
    settings->setObjectName(QStringLiteral("settings"));
    settings->setSymbol(QStringLiteral("gearshape"));
    settings->setAccessibleName(QStringLiteral("Settings…"));
    setPlainToolTip(settings, QStringLiteral("Settings…"));
    connect(settings, &QPushButton::clicked, this, [this] {
        if (m_actions.openSettings)
            m_actions.openSettings();
    });
    settings->setVisible(bool(m_actions.openSettings));
    footer->addWidget(settings);
    auto *quit = new Button(QStringLiteral("Quit"), ButtonKind::Glass, std::nullopt, ControlSize::Regular, this);
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    footer->addWidget(quit);
    m_column->addLayout(footer);
    // Needed for a first snapshot that is all zeros: it equals the default m_facts, so setFacts()
    // would return early and leave the status text and height unset.
    showFacts();
}

void TrayPanel::setFacts(const PanelFacts &facts)
{
    // Entries change many times a second as tokens stream; the panel only with what it shows.
    if (facts == m_facts)
        return;
    m_facts = facts;
    showFacts();
}

bool TrayPanel::event(QEvent *event)
{
    // Rows rebuilt while the panel is open show a turn later, and only then count in the layout:
    // the height follows each time the layout changes.
    if (event->type() == QEvent::LayoutRequest)
        setFixedHeight(m_column->sizeHint().height());
    return QWidget::event(event);
}

void TrayPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inwards puts the one-pixel outline on pixel centres; on the bare edge it would
    // be smeared over two pixels and partly cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // Over any desktop: nearly opaque, unlike the glass cards over the window's own background,
    // and the window's own colour, so that the palette's text reads on it in either scheme.
    const QColor fill = Theme::withOpacity(palette().color(QPalette::Window), 245 / 255.0);
    painter.fillPath(path, fill);
    QColor edge = Theme::standardGray();
    edge.setAlpha(70);
    painter.setPen(edge);
    painter.drawPath(path);
}

void TrayPanel::showFacts()
{
    m_status->setText(panelStatusText(m_facts.working));
    const QList<PanelCell> cells = panelCells(m_facts.working, m_facts.retrying, m_facts.tokens, m_facts.spend);
    // Stops at the shorter of the two lists, so a differing number of cells cannot reach past
    // either end.
    for (int i = 0; i < cells.size() && i < m_cellValues.size(); ++i)
        m_cellValues[i]->setText(cells[i].value);

    // Rows are kept by run and by project: a row under the pointer stays while its facts move.
    const QList<PanelFacts::Run> runs = m_facts.runs.mid(0, panelRunningRowLimit);
    QList<QString> runIds;
    for (const PanelFacts::Run &run : runs)
        runIds << run.issueId;
    // Must come before the loop below, which uses the row for each id without a null check. The
    // hash holds one row per id, so two runs with the same id would end up writing to the same
    // row.
    syncKeyedRows(m_runRows, runIds, m_runs, 0, [this](const QString &) { return new RunRow(this, this); });
    for (const PanelFacts::Run &run : runs)
        m_runRows.value(run.issueId)->display(run);
    m_runsDivider->setVisible(!runs.isEmpty());

    QList<QUuid> projectIds;
    for (const PanelFacts::ProjectRow &project : m_facts.projects)
        projectIds << project.id;
    // Unlike a run row, which learns its id in display(), a project row needs it from the start
    // for its switch. All projects are listed, with no limit like that on runs.
    syncKeyedRows(m_projectRows, projectIds, m_projects, 0, [this](const QUuid &id) { return new ProjectRow(this, id, this); });
    for (const PanelFacts::ProjectRow &project : m_facts.projects)
        m_projectRows.value(project.id)->display(project);
    // Fixed width, as tall as the content: many projects make a taller panel, never a scrolled one.
    setFixedHeight(m_column->sizeHint().height());
}

} // namespace corvane
