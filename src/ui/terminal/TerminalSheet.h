#pragma once

#include "terminal/TerminalPlanner.h"
#include "ui/shell/MainWindow.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class AppModel;
class Orchestrator;
class PillWidget;
class TerminalHost;

// The sheet that opens a shell on one task: choose a mode, open, work in the terminal, close.
// Whatever plan it opened is handed back to the orchestrator when it goes away, even when the
// plan only arrives after the sheet was dismissed.
class TerminalSheet : public QDialog
{
    Q_OBJECT
public:
    TerminalSheet(Orchestrator *orchestrator, QString identifier, QWidget *parent = nullptr,
                  TerminalServices services = TerminalServices::shared());
    ~TerminalSheet() override;

    TerminalMode mode() const { return m_mode; }
    void setMode(TerminalMode mode);
    const std::optional<TerminalPlan> &plan() const { return m_plan; }
    bool opening() const { return m_opening; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<std::optional<int>> &ended() const { return m_ended; }
    TerminalHost *host() const { return m_host; }
    // The open button's action (Return); nothing while an open runs or once a plan is open.
    void openTerminal();

    void done(int result) override;

private:
    static QCoro::Task<> runOpen(QPointer<TerminalSheet> self, QPointer<Orchestrator> orchestrator, QString identifier,
                                 TerminalMode mode, TerminalServices services);
    void finishOpen(Result<TerminalPlan, TerminalError> result);
    void closePlan();
    void refresh();

    QPointer<Orchestrator> m_orchestrator;
    QString m_identifier;
    TerminalServices m_services;
    TerminalMode m_mode = TerminalMode::inspect;
    std::optional<TerminalPlan> m_plan;
    bool m_opening = false;
    bool m_dismissed = false;
    bool m_planClosed = false;
    std::optional<QString> m_error;
    std::optional<std::optional<int>> m_ended;

    PillWidget *m_pill = nullptr;
    QLabel *m_location;
    QPushButton *m_cancel;
    QWidget *m_chooser;
    QPushButton *m_cards[2];
    QLabel *m_cardDescriptions[2];
    QLabel *m_notice;
    QLabel *m_errorLine;
    QPushButton *m_open;
    QProgressBar *m_progress;
    QVBoxLayout *m_column;
    TerminalHost *m_host = nullptr;
    QLabel *m_endedLine;
    QWidget *m_endedRow;
};

// The main window's sheet for the model's terminal target; none when its project has no
// orchestrator (the window then shows its own notice).
QDialog *makeTerminalSheet(AppModel &model, QWidget *parent);
// The main window's sheet factory with the terminal sheet in it.
MainWindow::SheetFactory terminalSheetFactory(AppModel &model);

} // namespace corvane
