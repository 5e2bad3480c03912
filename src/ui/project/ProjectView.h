#pragma once

#include "app/Navigation.h"
#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Routing.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class BoardView;
class Orchestrator;

// A tinted notice card: symbol, headline, detail text and an optional action.
class Banner : public GlassCard
{
    Q_OBJECT
public:
    struct Content
    {
        QColor color;
        QString symbol;
        QString title;
        QString message;
        QString actionTitle;
    };
    Banner(const Content &content, std::function<void()> action, QWidget *parent = nullptr);
    const Content &content() const { return m_content; }
    QPushButton *actionButton() const { return m_button; }

private:
    Content m_content;
    QPushButton *m_button = nullptr;
};

// The top row of a project's page: icon, name and status, where it lives, the live statistics,
// start, pause and stop, and the project's actions menu.
class ProjectHeader : public QWidget
{
    Q_OBJECT
public:
    ProjectHeader(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    QToolButton *actionsButton() const { return m_actions; }

Q_SIGNALS:
    void editRequested();

private:
    void refresh();
    void rebuildControls();

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QLabel *m_icon;
    ElidedLabel *m_name;
    QWidget *m_pill;
    QWidget *m_meta;
    QWidget *m_stats;
    QWidget *m_controls;
    QToolButton *m_actions;
    QString m_shownMeta;
    QString m_shownControls;
};

// The page of one project: header, the banner that says why dispatching is blocked, the
// parked issues, and the tabs (board, live agents, runs, workflow, workspaces).
class ProjectView : public QWidget
{
    Q_OBJECT
public:
    ProjectView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    Orchestrator *orchestrator() const { return m_orchestrator; }
    ProjectHeader *header() const { return m_header; }
    Banner *banner() const { return m_banner; }
    QWidget *parkedCard() const { return m_parked; }
    QWidget *signalsCard() const { return m_signals; }
    BoardView *board() const;
    QWidget *currentTab() const;
    QDialog *editSheet() const { return m_editSheet; }
    void showEditSheet();

Q_SIGNALS:
    void settingsRequested();

protected:
    void showEvent(QShowEvent *) override;

private:
    void refresh();
    void showTab();
    void runBannerAction(int action);

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    ProjectHeader *m_header;
    QVBoxLayout *m_bannerArea;
    Banner *m_banner = nullptr;
    QString m_bannerShown;
    QWidget *m_signals = nullptr;
    QWidget *m_parked = nullptr;
    QString m_parkedShown;
    QButtonGroup *m_tabs;
    QStackedWidget *m_stack;
    QHash<int, QWidget *> m_tabPages;
    QPointer<QDialog> m_editSheet;
    bool m_loaded = false;
};

// The project page for a project route, null for any other route.
QWidget *projectPage(const Route &route, const AgentsContext &context, QWidget *parent);

} // namespace corvane
