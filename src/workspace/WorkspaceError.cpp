/*
 * Builds the user's message for a workspace error from its kind, detail and, for a failed hook,
 * the hook's name. A hook "setup" with detail "exit 1" reads "setup hook failed: exit 1".
 */
#include "workspace/WorkspaceError.h"

namespace corvane {

QString WorkspaceError::text() const
{
    switch (m_kind) {
    case Kind::outsideRoot:
        return QStringLiteral("invalid_workspace_cwd: ") + m_detail + QStringLiteral(" escapes the workspace root");
    case Kind::notADirectory:
        return QStringLiteral("workspace path exists but is not a directory: ") + m_detail;
    case Kind::creationFailed:
        return QStringLiteral("workspace creation failed: ") + m_detail;
    case Kind::hookFailed:
        return m_hook + QStringLiteral(" hook failed: ") + m_detail;
    }
    return m_detail;
}

} // namespace corvane
