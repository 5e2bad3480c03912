#pragma once

#include "ui/agents/AgentsContext.h"
#include "ui/agents/AgentsLogic.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/SessionView.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane {

class CrossFadeText;
class EmptyState;
class RefreshSchedule;

// One row of the list column: a running session or a finished run, tinted when selected.
class AgentsListRow : public QWidget
{
    Q_OBJECT
public:
    AgentsListRow(const QColor &tint, bool selected, qreal radius, QWidget *parent = nullptr);
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    // `label` in the kit's secondary tone (or its tertiary one): while the row is selected, as
    // dark or as light as its tinted wash needs for the text to read, and the tone again after.
    void addTonedLabel(QLabel *label, bool tertiary = false);
    // The row's wash while it is selected.
    QColor wash() const;

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void tone();
    QColor m_tint;
    bool m_selected;
    qreal m_radius;
    QList<std::pair<QPointer<QLabel>, bool>> m_toned; // the label, whether it is tertiary
};

// The Live Agents page: running sessions and the twelve latest runs of every project (or of one)
// beside the selected live session or replay.
class AgentsView : public QWidget
{
    Q_OBJECT
public:
    AgentsView(const AgentsContext &context, Orchestrator *scope = nullptr, QWidget *parent = nullptr);

    QString title() const;
    QList<AgentsListRow *> runningRows() const { return m_runningRows; }
    QList<AgentsListRow *> recentRows() const { return m_recentRows; }
    bool showsNothingRunning() const;
    bool showsRecentHeader() const;
    SessionView *sessionView() const { return m_session; }
    PastRunView *pastRunView() const { return m_past; }
    bool showsEmptyState() const;
    std::optional<QUuid> selectedRun() const { return m_selectedRun; }
    void refresh();

private:
    void resubscribe();
    void focusSession(const QString &issueId);
    void selectRun(const QUuid &run);
    // The ids and focused session are those the list was just built from.
    void fitList();
    void showDetail(const QList<RunningPair> &running, const QList<RecentPair> &recent, const QStringList &runningIds,
                    const QList<QUuid> &recentIds, const std::optional<QString> &focused);
    QList<Orchestrator *> orchestrators() const;

    AgentsContext m_context;
    QPointer<Orchestrator> m_scope;
    bool m_scoped;
    std::optional<QUuid> m_selectedRun;
    QWidget *m_list;
    QWidget *m_listCard;
    QVBoxLayout *m_listLayout;
    QWidget *m_detail;
    QVBoxLayout *m_detailLayout;
    QList<AgentsListRow *> m_runningRows;
    QList<AgentsListRow *> m_recentRows;
    QPointer<SessionView> m_session;
    QUuid m_sessionToken;
    QPointer<PastRunView> m_past;
    QPointer<QWidget> m_empty;
    QList<QMetaObject::Connection> m_subscriptions;
    RefreshSchedule *m_refresh;
    // The rows stay from one refresh to the next, keyed by run, and are updated in place: an
    // agent's message changes a label, not the list, and its status dot keeps pulsing.
    struct RunningRowParts
    {
        AgentsListRow *row;
        CrossFadeText *title;
        QLabel *message;
    };
    QHash<QString, RunningRowParts> m_runningByKey;
    QHash<QUuid, AgentsListRow *> m_recentById;
    QLabel *m_runningHeader = nullptr;
    QLabel *m_nothingRunning = nullptr;
    QLabel *m_recentHeader = nullptr;
    QList<QWidget *> m_listOrder;
};

} // namespace corvane

namespace corvane {
struct Route;
// The main window's pages this library provides (the Live Agents route); null for the others.
QWidget *agentsPage(const Route &route, const AgentsContext &context, QWidget *parent);
} // namespace corvane
