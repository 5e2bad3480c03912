#pragma once

#include "ui/agents/AgentsContext.h"
#include "ui/agents/AgentsLogic.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace corvane {

class FlowLayout;
class Orchestrator;
class RefreshSchedule;
class TranscriptView;

// The live session pane: issue, phase and runner, the run's counters, every action on a live run
// and the streaming transcript. It redraws once per burst of changes of the entry or orchestrator.
class SessionView : public QWidget
{
    Q_OBJECT
public:
    SessionView(std::shared_ptr<RunningEntry> entry, Orchestrator *orchestrator, const AgentsContext &context,
                QWidget *parent = nullptr);

    const RunningEntry &entry() const { return *m_entry; }
    TranscriptView *transcript() const { return m_transcript; }
    // Tests: what looks whether a workspace has anything in it (off the GUI thread); null: the disk.
    static inline std::function<bool(const QString &)> workspaceProbe;
    // The action buttons in their order, each named after its action.
    QList<QToolButton *> actionButtons() const;
    QToolButton *action(SessionButton::Action action) const;
    QToolButton *toggle(const QString &symbol) const;
    // A statistic's value by its caption ("Turn", "Input", …).
    QString stat(const QString &title) const;
    bool showsSession() const;
    void refresh();

private:
    void rebuildHeader();
    void rebuildStats();
    void rebuildActions();
    void run(SessionButton::Action action);
    SessionFacts facts() const;

    std::shared_ptr<RunningEntry> m_entry;
    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    mutable std::optional<QString> m_filledWorkspace; // a workspace seen to have content
    void probeWorkspace(const QString &path) const;
    mutable bool m_probing = false;
    mutable QString m_probedPath;
    mutable QElapsedTimer m_lastProbe;
    bool m_follow = true;
    bool m_showThinking = false;
    bool m_showResults = true;
    FlowLayout *m_header;
    QWidget *m_togglesBox;
    QLabel *m_title;
    FlowLayout *m_stats;
    QWidget *m_actionsBox;
    QHBoxLayout *m_actions;
    QList<SessionButton> m_shownButtons;
    QStringList m_headerSignature;
    bool m_statsBuilt = false;
    QString m_shownSession;
    QList<QToolButton *> m_toggles;
    TranscriptView *m_transcript;
    RefreshSchedule *m_refresh;
};

} // namespace corvane
