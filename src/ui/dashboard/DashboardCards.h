#pragma once

#include "model/Project.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RetryEntry.h"
#include "store/RunRecord.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"

#include <QAbstractButton>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace corvane {

class Animation;
class FlowLayout;
class GlassCard;
class Orchestrator;
class PillWidget;
class RunningEntry;
class StatusDotWidget;
class ToggleSwitch;

// The page helpers and widgets, now the shell's, under the names this folder has used.
namespace DashboardUi {
using corvane::clearLayout;
using corvane::divider;
using corvane::setForeground;
using corvane::styledLabel;
using corvane::symbolLabel;
using corvane::uiFont;
} // namespace DashboardUi

// One running agent: issue, state, hand-off, elapsed time, activity, turn, tokens, cost and runner.
class AgentCard : public QWidget
{
    Q_OBJECT
public:
    AgentCard(std::shared_ptr<RunningEntry> entry, const Project &project, qint64 maxTurns, QWidget *parent = nullptr);
    const std::shared_ptr<RunningEntry> &entry() const { return m_entry; }
    const Project &project() const { return m_project; }
    void setMaxTurns(qint64 maxTurns);
    // Reads the entry again (also done, batched, on each of its changes).
    void refresh();

    QString activityText() const;
    QLabel *titleLabel() const { return m_title; }
    CrossFadeText *activityLabel() const { return m_activity; }
    PulsingSymbol *phaseIcon() const { return m_phaseIcon; }
    QString phaseSymbol() const { return m_phaseSymbol; }
    QString turnText() const;
    QString tokensText() const;
    // Empty when no cost item shows.
    QString costText() const;
    bool showsHandingOff() const;
    QStringList runnerPills() const;
    bool hovering() const { return m_hovering; }
    // The card's scale, which springs to 1.01 while the pointer is over it.
    Animation *hoverScale() const { return m_scale; }
    static constexpr double hoverScaleTop = 1.01;
    // The margin the card grows into; grids of agent cards leave that much less spacing.
    static constexpr int hoverRoom = 3;

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void fitTitle();
    void placeBadge();
    void placeCard();
    std::shared_ptr<RunningEntry> m_entry;
    Project m_project;
    qint64 m_maxTurns;
    GlassCard *m_card;
    QHBoxLayout *m_header;
    QWidget *m_pillArea;
    FlowLayout *m_pillFlow;
    QList<QWidget *> m_headerPills;
    QString m_pillsShown;
    QLabel *m_title;
    QString m_fittedTitle; // what the title was last cut for, and at which width
    int m_fittedWidth = -1;
    PulsingSymbol *m_phaseIcon;
    QString m_phaseSymbol;
    CrossFadeText *m_activity;
    QLabel *m_turn;
    QLabel *m_tokens;
    QWidget *m_costItem;
    QLabel *m_cost;
    QHBoxLayout *m_numbers;
    QHBoxLayout *m_badgeRow;
    QWidget *m_badge = nullptr;
    QStringList m_badgeShown;
    RefreshSchedule *m_batch = new RefreshSchedule(this, [this] { refresh(); });
    bool m_hovering = false;
    Animation *m_scale;
};

// One project of the "Projects" column: badge, name, state line and the on/off switch.
class ProjectStatusCard : public QAbstractButton
{
    Q_OBJECT
public:
    ProjectStatusCard(Orchestrator *orchestrator, QWidget *parent = nullptr);
    Orchestrator *orchestrator() const { return m_orchestrator; }
    // Reads the orchestrator again, its project's name, symbol and colour included.
    void refresh();
    QString name() const;
    QString subtitle() const;
    // The project colour the badge and the switch show.
    QColor color() const { return m_color; }
    StatusDotWidget *dot() const { return m_dot; }
    ToggleSwitch *projectSwitch() const { return m_switch; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPointer<Orchestrator> m_orchestrator;
    QLabel *m_badge;
    QString m_badgeSymbol;
    QColor m_color;
    QLabel *m_name;
    QLabel *m_line;
    StatusDotWidget *m_dot;
    ToggleSwitch *m_switch;
};

// One pending retry: why and when, "Retry now" and, for a local project, the release button.
class RetryRow : public QWidget
{
    Q_OBJECT
public:
    RetryRow(Orchestrator *orchestrator, const RetryEntry &retry, QWidget *parent = nullptr);
    // Shows another state of the same retry; the row's contents are made again only if it differs.
    void setRetry(Orchestrator *orchestrator, const RetryEntry &retry);
    Orchestrator *orchestrator() const { return m_orchestrator; }
    const RetryEntry &retry() const { return m_retry; }
    QToolButton *retryNowButton() const { return m_retryNow; }
    QToolButton *releaseButton() const { return m_release; } // null for a server project
    QString title() const;

private:
    void build();
    QPointer<Orchestrator> m_orchestrator;
    RetryEntry m_retry;
    QToolButton *m_retryNow = nullptr;
    QToolButton *m_release = nullptr;
    QLabel *m_title = nullptr;
};

// One finished run: outcome, issue, error, duration, tokens and when it ended.
class RunRow : public QWidget
{
    Q_OBJECT
public:
    RunRow(const Project &project, const RunRecord &run, QWidget *parent = nullptr);
    // Shows another state of the same run; the row's contents are made again only if it differs.
    void setRun(const Project &project, const RunRecord &run);
    const RunRecord &run() const { return m_run; }
    QStringList texts() const; // the texts shown, left to right
    QString outcomeSymbol() const;

private:
    void build();
    QColor m_color;
    RunRecord m_run;
    QLabel *m_ended = nullptr; // "5m ago" moves on while the run stays the same
    QStringList m_texts;
};

} // namespace corvane
