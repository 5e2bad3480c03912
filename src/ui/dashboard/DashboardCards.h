#pragma once

#include "model/Project.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RetryEntry.h"
#include "store/RunRecord.h"
#include "ui/shell/ComponentWidgets.h"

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
class GlassCard;
class Orchestrator;
class PillWidget;
class RunningEntry;
class StatusDotWidget;
class ToggleSwitch;

namespace DashboardUi {
QFont uiFont(int pixelSize, QFont::Weight weight = QFont::Normal, bool mono = false);
using corvane::setForeground;
QLabel *symbolLabel(const QString &symbol, int side, const QBrush &fill, QWidget *parent);
using corvane::divider;
// A plain-text label in the font and colour.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

// Deletes what `layout` holds (widgets and nested layouts) and leaves it empty.
void clearLayout(QLayout *layout);

// Coalesces a burst of changes into one refresh at the next turn of the event loop.
class BatchedRefresh
{
public:
    BatchedRefresh(QObject *owner, std::function<void()> refresh) : m_owner(owner), m_refresh(std::move(refresh)) {}
    void schedule();
    // Called at the start of the refresh, also of one run directly: a queued one is dropped.
    void clear() { m_queued = false; }

private:
    QObject *m_owner;
    std::function<void()> m_refresh;
    bool m_queued = false;
};
} // namespace DashboardUi

// A large title filled with the brand's horizontal gradient.
class GradientTitle : public QWidget
{
    Q_OBJECT
public:
    GradientTitle(const QString &text, int pixelSize, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QFont m_font;
};

// Lays its widgets out in as many equal columns of at least `minimum` pixels as the width holds.
class AdaptiveGrid : public QWidget
{
    Q_OBJECT
public:
    AdaptiveGrid(int minimum, int spacing, QWidget *parent = nullptr);
    // Takes the widgets in order; widgets no longer listed are deleted. With `springMs`, widgets
    // that move (or take the place of one that was at the same index) spring from where they were.
    void setWidgets(const QList<QWidget *> &widgets, int springMs = 0);
    const QList<QWidget *> &widgets() const { return m_widgets; }
    int columns() const { return m_columns; }
    Animation *motion() const { return m_motion; }
    // Where each widget goes once any motion has ended.
    const QList<QRect> &targets() const { return m_targets; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    void place(int width);
    void applyMotion();
    int m_minimum;
    int m_spacing;
    int m_columns = 0;
    QList<QWidget *> m_widgets;
    QList<QRect> m_targets;
    QHash<QWidget *, QRect> m_from; // where moving widgets started
    Animation *m_motion;
};

// Text of at most `maxLines` wrapped lines (the last cut with an ellipsis) that cross-fades from
// the text before whenever it changes while shown.
class CrossFadeText : public QWidget
{
    Q_OBJECT
public:
    CrossFadeText(const QFont &font, const QColor &color, int maxLines, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The text fading out, while the fade runs.
    QString previousText() const;
    Animation *fade() const { return m_fade; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QString m_previous;
    QColor m_color;
    int m_maxLines;
    Animation *m_fade;
};

// Widgets side by side at their preferred sizes; given less room, the row cuts them off at its
// end instead of squeezing them over whatever follows.
class ClippedRow : public QWidget
{
    Q_OBJECT
public:
    ClippedRow(int spacing, QWidget *parent = nullptr);
    void setWidgets(const QList<QWidget *> &widgets);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void place();
    int m_spacing;
    QList<QWidget *> m_widgets;
};

// A symbol that pulses (its opacity dips and comes back) continuously while shown.
class PulsingSymbol : public QWidget
{
    Q_OBJECT
public:
    PulsingSymbol(int side, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol, const QColor &color);
    bool pulsing() const { return m_pulsing; }
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QString m_symbol;
    QColor m_color;
    QImage m_image;
    bool m_pulsing = false;
};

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
    ClippedRow *m_pillRow;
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
    DashboardUi::BatchedRefresh m_batch{this, [this] { refresh(); }};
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
