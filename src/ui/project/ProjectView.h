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
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace corvane {

class BoardView;
class Button;
class Orchestrator;
class SignalsCard;
class StatusPillView;
class TickingTextLabel;

// A tinted notice card: symbol, headline, detail text and an optional action. It is updated in
// place, so its button under the pointer survives a change of the text.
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
        friend bool operator==(const Content &, const Content &) = default;
    };
    Banner(const Content &content, std::function<void()> action, QWidget *parent = nullptr);
    const Content &content() const { return m_content; }
    // Null while the banner has no action.
    QPushButton *actionButton() const;
    void setContent(const Content &content, std::function<void()> action);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Content m_content;
    std::function<void()> m_action;
    QLabel *m_symbol;
    QLabel *m_title;
    CrossFadeText *m_message;
    Button *m_button;
};

// The top row of a project's page: icon, name and status, where it lives, the live statistics,
// start, pause and stop, and the project's actions menu.
class ProjectHeader : public QWidget
{
    Q_OBJECT
public:
    ProjectHeader(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    Button *actionsButton() const { return m_actions; }

Q_SIGNALS:
    void editRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void showControls();
    void fitStats();

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QHBoxLayout *m_row;
    QHBoxLayout *m_statsLine;
    QLabel *m_icon;
    QString m_shownIcon;
    ElidedLabel *m_name;
    StatusPillView *m_pill;
    QWidget *m_meta;
    QHBoxLayout *m_metaRow;
    QWidget *m_serverLocation;
    ElidedLabel *m_serverAddress;
    QLabel *m_serverTrust;
    Button *m_location;
    QPointer<QWidget> m_scope;
    QString m_scopeShown;
    QPointer<QWidget> m_runner;
    QString m_runnerShown;
    QWidget *m_stats;
    QList<QLabel *> m_statValues;
    QWidget *m_nextPoll;
    TickingTextLabel *m_countdown;
    std::shared_ptr<QDateTime> m_nextTick = std::make_shared<QDateTime>();
    QWidget *m_controls;
    Button *m_pause;
    Button *m_stop;
    Button *m_start;
    Button *m_actions;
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
    // The dispatch banner, or null while none applies.
    Banner *banner() const;
    // The parked-issues card, or null while no issue is parked.
    GlassCard *parkedCard() const;
    // The signals card, or null while the project has no configuration.
    SignalsCard *signalsCard() const;
    BoardView *board() const;
    QWidget *currentTab() const;
    QDialog *editSheet() const { return m_editSheet; }
    void showEditSheet();

protected:
    void showEvent(QShowEvent *) override;

private:
    struct ParkedRow
    {
        QWidget *row = nullptr;
        QHBoxLayout *layout = nullptr;
        QPointer<QWidget> chip;
        QString chipShown;
        CrossFadeText *reason = nullptr;
        QLabel *cost = nullptr;
    };

    void refresh();
    ParkedRow parkedRow(const QString &issueId);
    void showParked(const Orchestrator &o);
    void showTab();
    void runBannerAction(int action);

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    ProjectHeader *m_header;
    QVBoxLayout *m_bannerArea;
    Banner *m_banner;
    SignalsCard *m_signals;
    GlassCard *m_parked;
    QLabel *m_parkedHeading;
    QHash<QString, ParkedRow> m_parkedRows;
    QButtonGroup *m_tabs;
    QStackedWidget *m_stack;
    QHash<int, QWidget *> m_tabPages;
    QPointer<QDialog> m_editSheet;
    bool m_loaded = false;
};

// The project page for a project route, null for any other route.
QWidget *projectPage(const Route &route, const AgentsContext &context, QWidget *parent);

} // namespace corvane
