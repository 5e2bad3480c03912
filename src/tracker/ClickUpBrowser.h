#pragma once

#include "platform/Result.h"
#include "tracker/ClickUpCache.h"
#include "tracker/TrackerError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class ClickUpTracker;
class Clock;

// Explores a ClickUp workspace with nothing but a personal token, for the new-project wizard:
// the sprint folders, folders and lists the token can see, the statuses of the one picked,
// and which of them a new project would treat as active, terminal and hand-off states.
// Keeps no state: each call builds a tracker of its own and drops it.
namespace ClickUpBrowser {

// One selectable folder or list.
struct Node
{
    enum class Kind { sprintFolder, folder, list };

    QString id;
    QString name;
    Kind kind = Kind::list;
    QString path; // the containers above, joined by " › "
    std::optional<QString> detail;

    // "sprintFolder", "folder", "list"; any other text has no kind.
    static QString kindName(Kind kind);
    static std::optional<Kind> kindFromName(const QString &name);

    friend bool operator==(const Node &, const Node &) = default;
};

size_t qHash(const Node &node, size_t seed = 0) noexcept;

struct StateSuggestion
{
    QStringList active;
    QStringList terminal;
    std::optional<QString> handoff;

    friend bool operator==(const StateSuggestion &, const StateSuggestion &) = default;
};

// Where the requests go and what "now" is; the defaults are the public API and the real clock.
struct Endpoint
{
    QString apiURL;              // empty: the public API
    const Clock *clock = nullptr; // null: the system clock
};

// The minimal workflow front matter that configures a ClickUp tracker for `token`.
QString workflowSnippet(const QString &token, const Endpoint &endpoint = {});
// The temporary tracker; absent when the token can't make one (empty, or a variable reference).
std::optional<ClickUpTracker> tracker(const QString &token, const Endpoint &endpoint = {});

// Every sprint folder, folder and list, teams, spaces and folders in ClickUp's order, each folder
// followed by its own lists and a space's folderless lists after its folders.
QCoro::Task<Result<QList<Node>, TrackerError>> loadNodes(QString token, Endpoint endpoint = {});
// The statuses of a list, or of the list a folder stands for (its first list; a sprint folder's
// current sprint).
QCoro::Task<Result<QList<ClickUpStatus>, TrackerError>> loadStatuses(QString token, Node node,
                                                                     Endpoint endpoint = {});
StateSuggestion suggestStates(const QList<ClickUpStatus> &statuses);

} // namespace ClickUpBrowser

} // namespace corvane
