/*
 * Gives the agents pages access to the run files a project's remote adapter can fetch.
 * serverRunFiles tests whether the orchestrator's remote is such an adapter and, if so, wraps it
 * in an object that shares its ownership. Each request is a coroutine whose answer holds either
 * the fetched value or the error's description, so callers see no adapter types.
 */
#include "ui/agents/AgentsServerFiles.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteProjectAdapter.h"
#include "ui/agents/AgentsContext.h"

namespace corvane {

namespace {

class AdapterRunFiles final : public RemoteRunFiles
{
public:
    explicit AdapterRunFiles(std::shared_ptr<RemoteProjectAdapter> adapter) : m_adapter(std::move(adapter)) {}

    QCoro::Task<TranscriptAnswer> transcript(QUuid run) override
    {
        // The adapter is kept alive for the call: the mirror may drop its link meanwhile.
        const std::shared_ptr<RemoteProjectAdapter> adapter = m_adapter;
        const auto answer = co_await adapter->runTranscript(run);
        if (!answer.ok())
            co_return TranscriptAnswer(answer.error().description());
        co_return TranscriptAnswer(answer.value());
    }

    QCoro::Task<ArtifactAnswer> artifact(QUuid run, int index) override
    {
        // Lives in the coroutine's frame, so the adapter lasts even if this object is destroyed
        // during the wait.
        const std::shared_ptr<RemoteProjectAdapter> adapter = m_adapter;
        const auto answer = co_await adapter->artifact(run, index);
        if (!answer.ok())
            co_return ArtifactAnswer(answer.error().description());
        co_return ArtifactAnswer(answer.value());
    }

private:
    std::shared_ptr<RemoteProjectAdapter> m_adapter;
};

} // namespace

std::shared_ptr<RemoteRunFiles> serverRunFiles(Orchestrator *orchestrator)
{
    if (!orchestrator)
        return nullptr;
    auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator->remote);
    if (!adapter)
        return nullptr;
    return std::make_shared<AdapterRunFiles>(std::move(adapter));
}

void provideServerRunFiles(AgentsContext &context)
{
    // Stores the function, not a result, so each call looks at the remote the orchestrator has
    // then.
    context.remoteFiles = serverRunFiles;
}

} // namespace corvane
