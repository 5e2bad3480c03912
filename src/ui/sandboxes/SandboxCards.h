#pragma once

#include "sandbox/docker/DockerContainer.h"
#include "sandbox/docker/DockerInfo.h"
#include "ui/sandboxes/SandboxesLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Sheet.h"

#include <QHash>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// The cards of the Sandboxes page. They take plain values and actions and never know whether
// those come from this machine or from a server: an absent action hides its control, a false
// flag disables it.
namespace corvane {

// The state of one Docker engine, with an offer to start it when it is down. Shown values are
// updated in place, so the button under the pointer stays while the figures move.
class DockerEngineCard : public GlassCard
{
    Q_OBJECT
public:
    // `openDocker` empty: no offer to start the engine (a server's).
    explicit DockerEngineCard(std::function<void()> openDocker, QWidget *parent = nullptr);
    void display(const DockerInfo &info, bool checked, int running, int managed);
    // What went wrong when the engine was asked to start; none hides it.
    void setStartProblem(const std::optional<QString> &problem);
    QPushButton *startButton() const { return m_start; }

private:
    QLabel *m_symbol;
    QWidget *m_pillSlot;
    PillWidget *m_pill = nullptr;
    QList<KeyValueRow *> m_rows;
    QLabel *m_problem;
    QPushButton *m_start = nullptr;
    QLabel *m_startProblem;
    std::optional<bool> m_available;
};

// The heading naming the machine whose sandboxes follow; `trailing` may be null.
class SandboxHostHeader : public QWidget
{
    Q_OBJECT
public:
    SandboxHostHeader(const QString &title, const QString &symbol, QWidget *trailing, QWidget *parent = nullptr);
    void setTitle(const QString &title);

private:
    QLabel *m_title;
};

// The two agent images, whether each exists, and the controls that build them; updated in place.
class AgentImageCard : public GlassCard
{
    Q_OBJECT
public:
    AgentImageCard(std::function<void(bool browser)> build, std::function<void()> showDockerfile,
                   QWidget *parent = nullptr);
    void display(const Sandboxes::ImageStatus &agent, const Sandboxes::ImageStatus &browser, bool building,
                 bool canBuild, const std::optional<QString> &warning);

private:
    QWidget *m_agentPillSlot;
    PillWidget *m_agentPill = nullptr;
    QLabel *m_agentReference;
    QLabel *m_size;
    QPushButton *m_buildAgent;
    QWidget *m_progress;
    QLabel *m_browserReference;
    QWidget *m_browserPillSlot;
    PillWidget *m_browserPill = nullptr;
    QPushButton *m_buildBrowser;
    QWidget *m_warningRow;
    QLabel *m_warning;
};

// The output of the last image build: new lines are added at the end, and the panel follows them
// only while the user is at the end; the outcome shows once known.
class BuildLogCard : public GlassCard
{
    Q_OBJECT
public:
    explicit BuildLogCard(QWidget *parent = nullptr);
    void setLog(const QStringList &lines, std::optional<bool> succeeded);
    QString shownText() const;
    QString outcome() const; // the badge's text, empty without one
    QPlainTextEdit *output() const { return m_output; }

private:
    QPlainTextEdit *m_output;
    PillWidget *m_badge = nullptr;
    QWidget *m_header;
    QStringList m_lines;
    bool m_shownOnce = false;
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
    // Whether rows offer "Logs" and stop (a server's role can change); the rows are made again at
    // the next listing.
    void setCanStop(bool canStop);
    // The row widgets, top to bottom.
    QList<QWidget *> rows() const;

private:
    class Row;
    Row *makeRow(const DockerContainer &container);
    QVBoxLayout *listLayout() const;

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
    QHash<QString, Row *> m_rows; // by container id
    QList<QString> m_order;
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

// Parts of the cards that are shown again in place.
// A pill kept in `slot` (from pillSlot): replaced only when what it shows changes.
PillWidget *showPill(QWidget *slot, PillWidget *current, const PillSpec &pill, const QString &name);
QWidget *pillSlot(QWidget *parent);
// The value of a key-value row, without making the row anew.
void setRowValue(KeyValueRow *row, const QString &value);
// A symbol label drawn again in another colour.
void setSymbol(QLabel *label, const QString &symbol, int side, const QColor &color);

// A read-only, verbatim text panel: light text on the console's dark slab.
QPlainTextEdit *verbatimPanel(int pixelSize, bool selectable, QWidget *parent);

} // namespace corvane
