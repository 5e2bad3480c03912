/*
 * Indexes a list of issues by id.
 */
#include "orchestrator/ListOrderings.h"

namespace corvane {

QHash<QString, Issue> issuesById(const QList<Issue> &issues)
{
    QHash<QString, Issue> index;
    for (const Issue &issue : issues) {
        // insert would replace an earlier entry; this keeps the first duplicate.
        if (!index.contains(issue.id))
            index.insert(issue.id, issue);
    }
    return index;
}

} // namespace corvane
