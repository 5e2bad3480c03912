#include "links/ProjectLinks.h"

#include "links/LinkPlan.h"
#include "links/LinkedRunPreparation.h"
#include "links/LinkedService.h"
#include "links/LinkedTaskStore.h"
#include "links/LinkedTasks.h"
#include "model/StoreHold.h"
#include "orchestrator/Orchestrator.h"
#include "orchestrator/OrchestratorSubsystems.h"
#include "orchestrator/Worker.h"

namespace corvane {

void installProjectLinks()
{
    OrchestratorSubsystems &subsystems = OrchestratorSubsystems::shared();
    subsystems.linkProblems = linkProblems;
    subsystems.agentToolTracker = makeLinkedTaskToolTracker;
    subsystems.linkedTaskStep = [](Orchestrator &orchestrator, QList<Issue> candidates) {
        return advanceLinkedTasks(QPointer<Orchestrator>(&orchestrator), std::move(candidates));
    };
    subsystems.readLinkedTasks = []() -> std::optional<OrchestratorSubsystems::UnreadFile> {
        LinkedTaskStore &store = LinkedTaskStore::shared();
        if (store.readAgain())
            return OrchestratorSubsystems::UnreadFile{store.url(), store.hold()};
        return std::nullopt;
    };
    subsystems.releaseLinkedWaits = [](Orchestrator &orchestrator, QString issueId) {
        return releaseLinkedWaitsLocally(QPointer<Orchestrator>(&orchestrator), std::move(issueId));
    };
    WorkerServices::shared().openLinkedTasks = openLinkedTasks;
    wrapSandboxPreparationWithLinks();
    // Run folders of services are this data directory's alone; none can be live before start-up.
    LinkedService::removeLeftoverRunFolders();
}

} // namespace corvane
