#pragma once

#include "model/Project.h"
#include "store/RunRecord.h"
#include "ui/agents/AgentsContext.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class BlockedHostsRow;
class Orchestrator;
class ScreenshotStrip;
class TranscriptView;

// The replay of one finished run: how it ended and what it cost, its error, screenshots,
// blocked hosts and delivery, and its transcript (fetched from the server for a server
// project's run that came without one). Handed another run, it fetches anew.
class PastRunView : public QWidget
{
    Q_OBJECT
public:
    PastRunView(const RunRecord &run, Orchestrator *orchestrator, const AgentsContext &context,
                QWidget *parent = nullptr);

    void setRun(const RunRecord &run, Orchestrator *orchestrator);
    const RunRecord &run() const { return m_run; }
    TranscriptView *transcript() const { return m_transcript; }
    std::optional<QString> transcriptError() const { return m_transcriptError; }
    QToolButton *pullRequestButton() const { return m_pullRequest; }
    QToolButton *folderButton() const { return m_folder; }
    BlockedHostsRow *blockedHosts() const { return m_blocked; }
    ScreenshotStrip *screenshots() const { return m_screenshots; }
    QString stat(const QString &title) const;
    // The texts of the optional lines under the statistics (error, delivery).
    QStringList lines() const;

Q_SIGNALS:
    void transcriptFetched();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void showTranscript();
    QCoro::Task<> fetchTranscript();

    RunRecord m_run;
    QPointer<Orchestrator> m_orchestrator;
    std::optional<Project> m_shownProject; // as of the last setRun
    AgentsContext m_context;
    bool m_showThinking = false;
    std::optional<QList<TranscriptItem>> m_remoteTranscript;
    std::optional<QString> m_transcriptError;
    int m_fetch = 0;
    QVBoxLayout *m_headerColumn;
    QToolButton *m_thinking;
    QToolButton *m_pullRequest = nullptr;
    QToolButton *m_folder = nullptr;
    BlockedHostsRow *m_blocked = nullptr;
    ScreenshotStrip *m_screenshots = nullptr;
    QLabel *m_errorLine;
    TranscriptView *m_transcript;
};

} // namespace corvane
