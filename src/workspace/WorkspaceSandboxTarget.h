#pragma once

#include "git/SandboxTarget.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace corvane {

// Where a project's remote sandboxes live (a Cloudflare bridge): one sandbox per task, named
// by its workspace key. Scripts run through the runner git delivery also uses; removal deletes
// the sandbox.
class WorkspaceSandboxTarget : public SandboxTarget
{
public:
    // Asks for the task's sandbox to be deleted; the outcome is not reported.
    virtual QCoro::Task<> destroySandbox(QString workspaceKey) const = 0;
};

} // namespace corvane
