/*
 * Fills the two live-browser callbacks of an AgentsContext, so the views can ask about and open a
 * run's browser window through them.
 */
#include "ui/agents/AgentsBrowser.h"

#include "browser/BrowserControl.h"
#include "browser/BrowserWindowID.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/RunningEntry.h"
#include "ui/agents/AgentsContext.h"
#include "ui/browser/BrowserWindow.h"

namespace corvane {

void provideLiveBrowser(AgentsContext &context, std::function<Orchestrator *(const QUuid &projectID)> find)
{
    context.liveBrowserAvailable = [](Orchestrator *orchestrator, const QString &issueId) {
        return orchestrator && liveBrowserAvailable(*orchestrator, issueId);
    };
    // `find` is moved into one session source here; the lambda keeps that source and passes it to
    // each window request.
    context.openBrowser = [source = orchestratorSessionSource(std::move(find))](Orchestrator *orchestrator, const RunningEntry &entry) {
        if (!orchestrator)
            return;
        BrowserWindow::openOrRaise(BrowserWindowID{orchestrator->project().id, entry.id(), entry.issue().identifier}, source);
    };
}

} // namespace corvane
