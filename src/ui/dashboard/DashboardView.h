#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include "ui/dashboard/DashboardCards.h"
#include "ui/dashboard/DashboardLogic.h"

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class AdaptiveGrid;
class Animation;
class AgentCard;
class AppModel;
class Orchestrator;
class ProjectStatusCard;
class RemoteSource;
class RetryRow;
class RunRow;
class StatTile;
class TokenChart;
class WelcomeView;

// Mission Control: greeting and summary, Start All and Stop All, the metric tiles, the token
// chart beside the project cards, the live agents, the retry queue and the recent runs of every
// local and server project; the welcome page while no local project exists. Everything shown is
// read again on one batched refresh after any change of what it shows.
class DashboardView : public QWidget
{
    Q_OBJECT
public:
    DashboardView(AppModel &model, RemoteSource &remote, QWidget *parent = nullptr);

    // Local orchestrators in project order, then the servers' mirrors.
    QList<Orchestrator *> allOrchestrators() const;
    void refreshNow();
    void startAll();
    void stopAll();
    // Asks every orchestrator, local or mirrored, to poll now.
    void refreshAll();

    QString greetingText() const;
    QString summaryText() const;
    QLabel *summaryLabel() const { return m_summary; }
    // The summary's count towards its latest numbers.
    Animation *summaryCount() const { return m_summaryCount; }
    QToolButton *startAllButton() const { return m_startAll; }
    QToolButton *stopAllButton() const { return m_stopAll; }
    QToolButton *refreshButton() const { return m_refresh; }
    WelcomeView *welcome() const { return m_welcome; }
    QWidget *sections() const { return m_sections; }
    // "title|value|footnote" per tile.
    QStringList tileTexts() const;
    AdaptiveGrid *tileGrid() const { return m_tiles; }
    AdaptiveGrid *agentGrid() const { return m_agents; }
    TokenChart *chart() const { return m_chart; }
    QList<ProjectStatusCard *> projectCards() const { return m_projectCards; }
    QList<AgentCard *> agentCards() const;
    QWidget *noAgentsCard() const { return m_noAgents; }
    QWidget *retrySection() const { return m_retrySection; }
    QList<RetryRow *> retryRows() const { return m_retryRows; }
    QList<RunRow *> runRows() const { return m_runRows; }
    QWidget *noRunsCard() const { return m_noRuns; }
    // Dividers under the rows of the retry queue and between the recent runs.
    int retryDividers() const { return int(m_retryLines.size()); }
    int runDividers() const { return int(m_runLines.size()); }

Q_SIGNALS:
    void settingsRequested();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void watchOrchestrators(const QList<Orchestrator *> &orchestrators);
    void buildHeader(QVBoxLayout *content);
    void buildSections();
    void refreshTiles();
    Dashboard::SummaryFacts shownSummary() const;
    void refreshProjects(const QList<Orchestrator *> &all);
    void refreshAgents(const QList<Orchestrator *> &all);
    void refreshRetries(const QList<Orchestrator *> &all);
    void refreshRuns(const QList<Orchestrator *> &all);

    AppModel &m_model;
    RemoteSource &m_remote;
    QLabel *m_greeting;
    QLabel *m_summary;
    Animation *m_summaryCount;
    Dashboard::SummaryFacts m_summaryFrom;
    std::optional<Dashboard::SummaryFacts> m_summaryTo;
    QToolButton *m_stopAll;
    QToolButton *m_startAll;
    QToolButton *m_refresh;
    WelcomeView *m_welcome;
    QWidget *m_sections;
    AdaptiveGrid *m_tiles;
    QList<StatTile *> m_tileWidgets;
    QStringList m_tileTexts;
    int m_tilesRunning = -1;
    TokenChart *m_chart;
    std::optional<Dashboard::ChartData> m_chartData; // what the chart shows
    // What the chart's data was built from, per orchestrator: refreshes without a new sample
    // (most of them: a live run's every message) leave the data as it is.
    struct ChartInput
    {
        QUuid project;
        QString name;
        QColor color;
        bool server = false;
        quint64 seriesRevision = 0;
        friend bool operator==(const ChartInput &, const ChartInput &) = default;
    };
    QList<ChartInput> m_chartInputs;
    QVBoxLayout *m_projectColumn;
    QList<ProjectStatusCard *> m_projectCards;
    QPointer<QWidget> m_agentsTitle;
    int m_agentsTitleCount = -1;
    QVBoxLayout *m_agentsSection;
    AdaptiveGrid *m_agents;
    QWidget *m_noAgents;
    QWidget *m_retrySection;
    QVBoxLayout *m_retryList;
    QList<RetryRow *> m_retryRows;
    QList<QWidget *> m_retryLines;
    QVBoxLayout *m_runList;
    QWidget *m_runCard;
    QWidget *m_noRuns;
    QList<RunRow *> m_runRows;
    QList<QWidget *> m_runLines;
    QList<QMetaObject::Connection> m_watches;
    QList<QPointer<Orchestrator>> m_watched;
    QTimer m_agentTime; // the Agent time tile advances once a second
    RefreshSchedule *m_batch = new RefreshSchedule(this, [this] { refreshNow(); });
    std::function<void()> m_scheduleRefresh = [this] { m_batch->request(); };
};

} // namespace corvane
