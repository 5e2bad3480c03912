#pragma once

#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerInfo.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Sheet.h"

#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;

// The cards of the Sandboxes page. They take plain values and actions and never know whether
// those come from this machine or from a server: an absent action hides its control, a false
// flag disables it.
namespace corvane {

// The state of one Docker engine, with an offer to open the desktop app when it is down.
class DockerEngineCard : public GlassCard
{
    Q_OBJECT
public:
    DockerEngineCard(const DockerInfo &info, bool checked, int running, int managed,
                     std::function<void()> openDocker, QWidget *parent = nullptr);
};

// The heading naming the machine whose sandboxes follow; `trailing` may be null.
class SandboxHostHeader : public QWidget
{
    Q_OBJECT
public:
    SandboxHostHeader(const QString &title, const QString &symbol, QWidget *trailing, QWidget *parent = nullptr);
};

// The two agent images, whether each exists, and the controls that build them.
class AgentImageCard : public GlassCard
{
    Q_OBJECT
public:
    AgentImageCard(const Sandboxes::ImageStatus &agent, const Sandboxes::ImageStatus &browser, bool building,
                   bool canBuild, std::function<void(bool browser)> build, std::function<void()> showDockerfile,
                   const std::optional<QString> &warning, QWidget *parent = nullptr);
};

// The output of the last image build, following the newest line, with its outcome once known.
class BuildLogCard : public GlassCard
{
    Q_OBJECT
public:
    explicit BuildLogCard(QWidget *parent = nullptr);
    void setLog(const QStringList &lines, std::optional<bool> succeeded);
    QString shownText() const;
    QString outcome() const; // the badge's text, empty without one

private:
    QPlainTextEdit *m_output;
    PillWidget *m_badge = nullptr;
    QWidget *m_header;
    qsizetype m_lineCount = -1;
};

// The agent image's Dockerfile, verbatim.
class DockerfileSheet : public Sheet
{
    Q_OBJECT
public:
    explicit DockerfileSheet(QWidget *parent = nullptr);
};

// Containers with their state, labels and resource use, each with "Logs" and stop-and-remove.
class ContainersCard : public QWidget
{
    Q_OBJECT
public:
    // `showAll` given: the card shows the "Show all" switch, which calls `setShowAll`.
    ContainersCard(const QList<DockerContainer> &containers, std::optional<bool> showAll,
                   std::function<void(bool)> setShowAll, bool canStop,
                   std::function<void(const DockerContainer &)> logs,
                   std::function<void(const DockerContainer &)> stop, QWidget *parent = nullptr);
    // Shows a new listing: rows are kept by container id and updated in place, so a refresh
    // does not take the pointer's hover or a button's focus away.
    void setContainers(const QList<DockerContainer> &containers, std::optional<bool> showAll);
    // The row widgets, top to bottom.
    QList<QWidget *> rows() const;

private:
    class Row;
    Row *makeRow(const DockerContainer &container);

    bool m_canStop;
    std::function<void(bool)> m_setShowAll;
    std::function<void(const DockerContainer &)> m_logs;
    std::function<void(const DockerContainer &)> m_stop;
    QHBoxLayout *m_header;
    QWidget *m_title = nullptr;
    QString m_titleText;
    ToggleSwitch *m_toggle = nullptr;
    QWidget *m_empty;
    QWidget *m_list;
    QList<Row *> m_rows;
};

// The output of one container, fetched when the sheet opens and again on "Refresh".
class ContainerLogsSheet : public Sheet
{
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<QString>()>;
    ContainerLogsSheet(const DockerContainer &container, Loader load, QWidget *parent = nullptr);
    QString logs() const;
    QCoro::Task<> reload();

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Loader m_load;
    QPlainTextEdit *m_text;
    bool m_loadedOnce = false;
};

// A read-only, verbatim text panel on a dark inset.
QPlainTextEdit *verbatimPanel(int pointSize, qreal darkness, bool selectable, QWidget *parent);

} // namespace corvane
