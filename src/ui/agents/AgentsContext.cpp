/*
 * Resolves the context's optional pointers, so callers get a usable list or service even when
 * `model`, `remote` or `desktop` is null.
 */
#include "ui/agents/AgentsContext.h"

#include "app/AppModel.h"
#include "ui/shell/DesktopServices.h"
#include "ui/shell/RemoteSource.h"

namespace corvane {

QList<Orchestrator *> AgentsContext::allOrchestrators() const
{
    QList<Orchestrator *> all = model ? model->orchestrators() : QList<Orchestrator *>{};
    if (remote)
        all += remote->remoteOrchestrators();
    return all;
}

DesktopServices &AgentsContext::desktopServices() const
{
    return desktop ? *desktop : DesktopServices::current();
}

} // namespace corvane
