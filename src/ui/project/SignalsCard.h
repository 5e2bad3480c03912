#pragma once

#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace corvane {

class Orchestrator;

// The project's schedules, watchers and hand-off checks in one card that opens by itself when
// a signal needs attention; each signal can be run now.
class SignalsCard : public GlassCard
{
    Q_OBJECT
public:
    SignalsCard(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    bool isOpen() const { return m_open; }
    QPushButton *summaryButton() const { return m_summary; }
    QPushButton *runNowButton(const QString &signal) const;
    QString message() const { return m_message.value_or(QString()); }
    void runNow(const QString &signal);

Q_SIGNALS:
    void settingsRequested();
    void runFinished();

private:
    void refresh();
    QCoro::Task<> runSignal(QString name);

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QPushButton *m_summary;
    QPushButton *m_settings;
    QWidget *m_summaryLine;
    QWidget *m_body;
    std::optional<bool> m_expanded;
    std::optional<QString> m_message;
    bool m_open = false;
    QString m_shown;
};

} // namespace corvane
