#pragma once

#include "platform/Result.h"
#include "workflow/WorkflowDefinition.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// What the last read of WORKFLOW.md gave, so that the poll loop does not parse an unchanged file
// (the same size, times and content) again at every tick. A file changed within a moment of a
// read is compared by content, since file times are too coarse to tell two quick saves apart.
class WorkflowFileCache
{
public:
    using Definition = std::shared_ptr<const WorkflowDefinition>;
    using Loaded = Result<Definition, WorkflowError>;
    using Loader = std::function<Result<WorkflowDefinition, WorkflowError>(const QString &path)>;

    // The definition (or error) of the file at `path`: the last one while the file is unchanged,
    // otherwise what `loader` gives.
    Loaded load(const QString &path, const Loader &loader);

private:
    struct Stamp
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QDateTime metadataChanged;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    QString m_sweptPath; // where the temporaries of cut-short saves were last swept
    std::optional<Stamp> m_stamp;
    bool m_stampTrusted = false; // false while the file's times are too close to the read
    QByteArray m_digest;
    std::optional<Loaded> m_loaded;
};

} // namespace corvane
