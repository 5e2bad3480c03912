#pragma once

#include <QString>

namespace corvane {

// The one error of workspace work; `text()` is what the user sees.
class WorkspaceError
{
public:
    enum class Kind { outsideRoot, notADirectory, creationFailed, hookFailed };

    // The canonical path of a workspace that does not lie strictly inside the root.
    static WorkspaceError outsideRoot(QString path) { return {Kind::outsideRoot, {}, std::move(path)}; }
    static WorkspaceError notADirectory(QString path) { return {Kind::notADirectory, {}, std::move(path)}; }
    static WorkspaceError creationFailed(QString detail) { return {Kind::creationFailed, {}, std::move(detail)}; }
    static WorkspaceError hookFailed(QString hook, QString detail)
    {
        return {Kind::hookFailed, std::move(hook), std::move(detail)};
    }

    WorkspaceError() = default; // creationFailed with an empty detail; lets results default-construct

    Kind kind() const { return m_kind; }
    // The hook's name, for hookFailed.
    const QString &hook() const { return m_hook; }
    // The path (outsideRoot, notADirectory) or the detail (creationFailed, hookFailed).
    const QString &detail() const { return m_detail; }

    QString text() const;

    friend bool operator==(const WorkspaceError &, const WorkspaceError &) = default;

private:
    WorkspaceError(Kind kind, QString hook, QString detail)
        : m_kind(kind), m_hook(std::move(hook)), m_detail(std::move(detail)) {}

    Kind m_kind = Kind::creationFailed;
    QString m_hook;
    QString m_detail;
};

} // namespace corvane
