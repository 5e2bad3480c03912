/*
 * Declares a Qt card that shows a project's signals as rows kept in a hash, with buttons for a
 * summary, the settings and a run per row. Its data comes through a guarded pointer to the
 * orchestrator, and showRows takes the statuses, one point in time and the run permission
 * together, so a pass over the rows can work from a single set of values. The show, hide and
 * resize events are overridden here.
 */
#pragma once

#include "orchestrator/Orchestrator.h"
#include "ui/agents/AgentsContext.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"

#include <QHash>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace corvane {

class CrossFadeText;
class ElidedLabel;
class Orchestrator;
struct SignalStatus;

// The project's schedules, watchers and hand-off checks in one card that opens by itself when
// a signal needs attention; each signal can be run now. Its rows are kept by the signal's name
// and updated in place.
class SignalsCard : public GlassCard
{
    Q_OBJECT
public:
    SignalsCard(Orchestrator *orchestrator, const AgentsContext &context, QWidget *parent = nullptr);
    bool isOpen() const { return m_open; }
    QPushButton *summaryButton() const { return m_summary; }
    QPushButton *runNowButton(const QString &signal) const;
    // An unknown name makes value() return a default Row, whose row pointer is null, so callers
    // must check the result.
    QWidget *signalRow(const QString &signal) const { return m_rows.value(signal).row; }
    // An unset message and an empty one both come back as an empty string.
    QString message() const { return m_message.value_or(QString()); }
    void runNow(const QString &signal);

Q_SIGNALS:
    void runFinished();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    struct Row
    {
        QWidget *row = nullptr;
        QHBoxLayout *layout = nullptr;
        QLabel *symbol = nullptr;
        QString symbolShown;
        ElidedLabel *name = nullptr;
        QLabel *kind = nullptr;
        ElidedLabel *detail = nullptr;
        QLabel *last = nullptr;
        QLabel *next = nullptr;
        CrossFadeText *error = nullptr;
        // Becomes null by itself when the chip widget is deleted, unlike the plain pointers around
        // it.
        QPointer<QWidget> chip;
        QString chipShown;
        QPushButton *run = nullptr;
    };

    void refresh();
    void fitEmptyHint();
    void showRows(const QList<SignalStatus> &statuses, const QDateTime &now, bool canRun);
    Row makeRow(const QString &name);
    // The name is taken by value so that the coroutine holds its own copy while it is suspended.
    QCoro::Task<> runSignal(QString name);

    QPointer<Orchestrator> m_orchestrator;
    AgentsContext m_context;
    RefreshSchedule *m_refresh;
    QTimer *m_clock;
    QPushButton *m_summary;
    QPushButton *m_settings;
    QLabel *m_emptyTitle;
    QLabel *m_emptyHint;
    QLabel *m_emptyHintBelow;
    QHBoxLayout *m_summaryLine;
    bool m_empty = false;
    QLabel *m_count;
    QLabel *m_next;
    QWidget *m_checks;
    QLabel *m_checksText;
    QWidget *m_attention;
    QLabel *m_attentionText;
    QLabel *m_chevron;
    QString m_chevronShown;
    QWidget *m_body;
    QVBoxLayout *m_rowsLayout;
    QHash<QString, Row> m_rows;
    QWidget *m_handOff;
    ElidedLabel *m_handOffChecks;
    QLabel *m_messageLine;
    std::optional<bool> m_expanded;
    std::optional<QString> m_message;
    bool m_open = false;
};

} // namespace corvane
