#include "orchestrator/WorkflowFileCache.h"

#include "model/StoreFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace corvane {

namespace {

// A save this close to a read may share its time stamps with a second save.
constexpr qint64 racyWindowMs = 2000;

std::optional<QByteArray> contentDigest(const QString &path)
{
    // As the file is loaded: a regular file only, never a wait on what stands there instead.
    const auto read = readRegularFile(path, StoreFileRead{QStringLiteral("WORKFLOW.md"), WorkflowDefinition::maxFileSize, true});
    if (!read.ok())
        return std::nullopt;
    return QCryptographicHash::hash(read->bytes, QCryptographicHash::Sha256);
}

WorkflowFileCache::Loaded shared(Result<WorkflowDefinition, WorkflowError> loaded)
{
    if (!loaded.ok())
        return std::move(loaded).error();
    return std::make_shared<const WorkflowDefinition>(std::move(loaded).value());
}

} // namespace

WorkflowFileCache::Loaded WorkflowFileCache::load(const QString &path, const Loader &loader)
{
    // A save of WORKFLOW.md that a crash cut short leaves its temporary in the user's repository.
    // Swept at the first read of each path. A save may be under way on another thread (the
    // workflow edits run off this one); the sweep leaves the temporary it writes alone.
    if (m_sweptPath != path) {
        removeStoreTemporaries(path, StoreFileRead{QStringLiteral("WORKFLOW.md"), WorkflowDefinition::maxFileSize});
        m_sweptPath = path;
    }
    const QFileInfo info(path);
    const Stamp stamp{path, info.isFile() ? info.size() : -1, info.lastModified(), info.metadataChangeTime()};
    if (m_loaded && m_stampTrusted && m_stamp == stamp)
        return *m_loaded;

    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    const std::optional<QByteArray> digest = info.isFile() ? contentDigest(path) : std::nullopt;
    if (!digest) {
        // Unreadable: the loader says why, and nothing is kept that a later read could trust.
        m_stamp.reset();
        m_loaded.reset();
        return shared(loader(path));
    }
    if (!m_loaded || !m_stamp || m_stamp->path != path || *digest != m_digest) {
        m_loaded = shared(loader(path));
        m_digest = *digest;
    }
    m_stamp = stamp;
    const qint64 newest = std::max(stamp.modified.toMSecsSinceEpoch(), stamp.metadataChanged.toMSecsSinceEpoch());
    m_stampTrusted = readAt - newest > racyWindowMs;
    return *m_loaded;
}

} // namespace corvane
