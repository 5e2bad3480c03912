#pragma once

#include "store/RunRecord.h"
#include "ui/agents/AgentsContext.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QTableWidget;

namespace corvane {

class Orchestrator;
class PastRunView;
class RefreshSchedule;

// A project's run history as a table, newest first; a double-click replays a run in a sheet.
class RunsView : public QWidget
{
    Q_OBJECT
public:
    RunsView(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    bool showsEmptyState() const;
    std::optional<QUuid> selection() const { return m_selection; }
    // The open replay sheet, null while none is open.
    QDialog *sheet() const { return m_sheet && m_sheet->isVisible() ? m_sheet.data() : nullptr; }
    PastRunView *sheetView() const { return m_sheetView; }
    // The table's primary action: opens the first run of the history among `ids`.
    void openRuns(const QList<QUuid> &ids);
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitColumns();
    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    std::optional<QUuid> m_selection;
    QTableWidget *m_table;
    QLabel *m_caption;
    QWidget *m_empty;
    QPointer<QDialog> m_sheet;
    QPointer<PastRunView> m_sheetView;
    RefreshSchedule *m_refresh;
    bool m_filling = false;
};

} // namespace corvane
