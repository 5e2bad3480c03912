#pragma once

#include "orchestrator/RunPhase.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace corvane {

class AppModel;
class RemoteSource;

// One snapshot of what the tray panel shows, read from the models.
struct PanelFacts
{
    struct Run
    {
        QString issueId;
        QString identifier;
        QColor projectColor;
        std::optional<QString> lastMessage;
        RunPhase phase = RunPhase::preparingWorkspace;
        QDateTime startedAt;
        friend bool operator==(const Run &, const Run &) = default;
    };
    struct ProjectRow
    {
        QUuid id;
        QString name;
        QColor color;
        bool active = false;
        friend bool operator==(const ProjectRow &, const ProjectRow &) = default;
    };
    int working = 0;
    int retrying = 0;
    qint64 tokens = 0;
    double spend = 0;
    QList<Run> runs;            // every running entry; the panel lists the first six
    QList<ProjectRow> projects; // local projects, then the servers' mirrors
    friend bool operator==(const PanelFacts &, const PanelFacts &) = default;
};

struct PanelActions
{
    std::function<void(const QString &issueId)> focusRun;
    std::function<void(const QUuid &project, bool on)> setProjectActive;
    std::function<void()> openMainWindow;
    std::function<void()> quit;
    std::function<void()> openSettings; // none: the panel offers no way to Settings
};

PanelFacts panelFacts(const AppModel &model, const RemoteSource &remote);
// Focus the run and show Live Agents; start/stop by the switch; open; the Settings window; quit.
PanelActions panelActions(AppModel &model, const RemoteSource &remote, std::function<void()> openMainWindow,
                          std::function<void()> quit, std::function<void()> openSettings = {});

// The panel that drops from the tray icon: a fixed 340 wide, as tall as its content. New facts
// update its rows in place, keyed by run and by project, so a switch or row under the pointer
// stays while the numbers move.
class TrayPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TrayPanel(PanelActions actions, QWidget *parent = nullptr);
    void setFacts(const PanelFacts &facts);
    const PanelFacts &facts() const { return m_facts; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    class RunRow;
    class ProjectRow;
    void showFacts();
    PanelActions m_actions;
    PanelFacts m_facts;
    QVBoxLayout *m_column;
    QLabel *m_status;
    QList<QLabel *> m_cellValues;
    QWidget *m_runsDivider;
    QVBoxLayout *m_runs;
    QHash<QString, RunRow *> m_runRows;
    QVBoxLayout *m_projects;
    QHash<QUuid, ProjectRow *> m_projectRows;
};

} // namespace corvane
