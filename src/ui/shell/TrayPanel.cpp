#include "ui/shell/TrayPanel.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "orchestrator/Worker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/PanelLogic.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace corvane {

namespace {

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
    for (const auto &[orchestrator, entry] : entries)
        listed.insert(orchestrator);
    for (Orchestrator *mirror : remote.remoteOrchestrators())
        if (!listed.contains(mirror))
            for (const std::shared_ptr<RunningEntry> &entry : sortedRunningEntries(*mirror))
                entries.append({mirror, entry});
    for (const auto &[orchestrator, entry] : entries)
        facts.runs.append({entry->id(), entry->issue().identifier, Theme::projectColor(orchestrator->project().colorIndex),
                           entry->lastMessage(), entry->phase(), entry->startedAt()});
    return facts;
}

PanelActions panelActions(AppModel &model, const RemoteSource &remote, std::function<void()> openMainWindow,
                          std::function<void()> quit)
{
    PanelActions actions;
    actions.focusRun = [&model, openMainWindow](const QString &issueId) {
        model.setFocusedSession(issueId);
        model.setSelection(SidebarItem::of(SidebarItem::Kind::agents));
        openMainWindow();
    };
    actions.setProjectActive = [&model, &remote](const QUuid &project, bool on) {
        for (Orchestrator *orchestrator : allOrchestrators(model, remote))
            if (orchestrator->project().id == project) {
                on ? orchestrator->start() : orchestrator->stop();
                return;
            }
    };
    actions.openMainWindow = std::move(openMainWindow);
    actions.quit = std::move(quit);
    return actions;
}

TrayPanel::TrayPanel(PanelActions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)), m_column(new QVBoxLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(340);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(12);
    rebuild();
}

void TrayPanel::setFacts(const PanelFacts &facts)
{
    // Entries change many times a second as tokens stream; the panel only with what it shows.
    if (facts == m_facts)
        return;
    m_facts = facts;
    rebuild();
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
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // Over any desktop: nearly opaque, unlike the glass cards over the window's own background.
    QColor fill = Theme::paletteColor(0.965, 0.965, 0.98);
    fill.setAlpha(245);
    painter.fillPath(path, fill);
    QColor edge = Theme::standardGray();
    edge.setAlpha(70);
    painter.setPen(edge);
    painter.drawPath(path);
}

void TrayPanel::rebuild()
{
    // The panel is small and rebuilt whole on each change; it is only alive while open.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        else if (QLayout *layout = item->layout()) {
            while (QLayoutItem *inner = layout->takeAt(0)) {
                if (QWidget *widget = inner->widget()) {
                    widget->hide();
                    widget->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }

    auto *header = new QHBoxLayout;
    auto *logo = new QLabel(this);
    logo->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("point.3.filled.connected.trianglepath.dotted"),
                                                      {18, 18}, Theme::brandDiagonal(QRectF(0, 0, 18, 18)))));
    header->addWidget(logo);
    auto *name = plainLabel(QStringLiteral("Plindor"), this);
    QFont headline = name->font();
    headline.setBold(true);
    name->setFont(headline);
    header->addWidget(name);
    header->addStretch();
    auto *status = plainLabel(panelStatusText(m_facts.working), this);
    status->setObjectName(QStringLiteral("panelStatus"));
    status->setFont(uiFont(11));
    setForeground(status, Theme::secondaryForeground());
    header->addWidget(status);
    m_column->addLayout(header);

    auto *cells = new QHBoxLayout;
    cells->setSpacing(8);
    for (const PanelCell &cell : panelCells(m_facts.working, m_facts.retrying, m_facts.tokens, m_facts.spend)) {
        auto *box = new QFrame(this);
        box->setObjectName(QStringLiteral("cell") + cell.label);
        box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                               .arg(box->objectName(), Theme::css(Theme::withOpacity(cell.color, 0.1))));
        auto *stack = new QVBoxLayout(box);
        stack->setContentsMargins(8, 8, 8, 8);
        stack->setSpacing(2);
        auto *value = plainLabel(cell.value, box);
        value->setObjectName(QStringLiteral("value"));
        value->setFont(uiFont(13, QFont::Bold));
        setForeground(value, cell.color);
        auto *label = plainLabel(cell.label, box);
        label->setFont(uiFont(10));
        setForeground(label, Theme::secondaryForeground());
        stack->addWidget(value);
        stack->addWidget(label);
        cells->addWidget(box, 1);
    }
    m_column->addLayout(cells);

    if (!m_facts.runs.isEmpty()) {
        m_column->addWidget(divider(this));
        for (const PanelFacts::Run &run : m_facts.runs.mid(0, panelRunningRowLimit)) {
            auto *button = new PanelRunButton(this);
            button->setObjectName(QStringLiteral("run"));
            auto *row = new QHBoxLayout(button);
            row->setContentsMargins(2, 2, 2, 2);
            row->setSpacing(8);
            row->addWidget(new StatusDotWidget(run.projectColor, true, 5, button));
            row->addWidget(new IdentifierChipWidget(run.identifier, run.projectColor, button));
            auto *text = new ElidedLabel(button);
            text->setFullText(panelRunningRowText(run.lastMessage, run.phase));
            text->setObjectName(QStringLiteral("runText"));
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setForeground(text, Theme::secondaryForeground());
            row->addWidget(text, 1);
            auto *elapsed = TickingTextLabel::elapsed(run.startedAt, button);
            elapsed->setFont(uiFont(10));
            setForeground(elapsed, Theme::tertiaryForeground());
            row->addWidget(elapsed);
            const QString issueId = run.issueId;
            connect(button, &QAbstractButton::clicked, this, [this, issueId] {
                if (m_actions.focusRun)
                    m_actions.focusRun(issueId);
            });
            m_column->addWidget(button);
        }
    }

    m_column->addWidget(divider(this));
    for (const PanelFacts::ProjectRow &project : m_facts.projects) {
        auto *row = new QHBoxLayout;
        auto *dot = new StatusDotWidget(project.color, false, 7, this);
        row->addWidget(dot);
        row->addWidget(plainLabel(project.name, this));
        row->addStretch();
        auto *toggle = new ToggleSwitch(this);
        toggle->setObjectName(QStringLiteral("switch"));
        toggle->setProperty("project", project.id);
        toggle->setChecked(project.active);
        const QUuid id = project.id;
        connect(toggle, &QAbstractButton::toggled, this, [this, id](bool on) {
            if (m_actions.setProjectActive)
                m_actions.setProjectActive(id, on);
        });
        row->addWidget(toggle);
        m_column->addLayout(row);
    }

    auto *footer = new QHBoxLayout;
    auto *open = new QPushButton(QStringLiteral("Open Plindor"), this);
    styleGlassButton(open, Theme::brandViolet());
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_actions.openMainWindow)
            m_actions.openMainWindow();
    });
    footer->addWidget(open);
    footer->addStretch();
    auto *quit = new QPushButton(QStringLiteral("Quit"), this);
    styleGlassButton(quit);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    footer->addWidget(quit);
    m_column->addLayout(footer);
    // Fixed width, as tall as the content: many projects make a taller panel, never a scrolled one.
    setFixedHeight(m_column->sizeHint().height());
}

} // namespace corvane
