#include "remote/ServerTerminal.h"

#include "orchestrator/Orchestrator.h"
#include "remote/RemoteExecChannel.h"
#include "remote/RemoteProjectAdapter.h"
#include "terminal/TerminalPlanner.h"

namespace corvane {

namespace {

class ServerTerminalProcess final : public RemoteTerminalProcess
{
public:
    explicit ServerTerminalProcess(std::shared_ptr<RemoteExecChannel> channel)
        : m_channel(std::move(channel))
    {
    }
    ~ServerTerminalProcess() override
    {
        // Closing the channel here must not call back into a terminal that is going away.
        QObject::disconnect(m_channel.get(), &RemoteExecChannel::ended, nullptr, nullptr);
        m_channel->terminate();
    }

    void send(const QByteArray &bytes) override { m_channel->write(bytes); }
    void resize(int columns, int rows) override { m_channel->resize(columns, rows); }
    void terminate() override { m_channel->terminate(); }
    void setFinishHandler(FinishHandler handler) override
    {
        RemoteExecChannel *channel = m_channel.get();
        if (!channel->isRunning()) {
            handler(std::nullopt, channel->failure());
            return;
        }
        // The server sends no exit status on this channel; only how it ended is known.
        QObject::connect(channel, &RemoteExecChannel::ended, channel,
                         [channel, handler = std::move(handler)] { handler(std::nullopt, channel->failure()); });
    }

private:
    std::shared_ptr<RemoteExecChannel> m_channel;
};

} // namespace

std::shared_ptr<RemoteTerminalProcess> serverTerminalProcess(std::shared_ptr<RemoteExecChannel> channel)
{
    return std::make_shared<ServerTerminalProcess>(std::move(channel));
}

void installServerTerminals()
{
    TerminalServices::shared().serverExecOpener = [](const Orchestrator &orchestrator,
                                                     const QString &identifier) -> std::optional<ServerExecOpener> {
        const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote);
        if (!adapter)
            return std::nullopt;
        const std::optional<RemoteProjectAdapter::ExecOpener> opener = adapter->execOpener(identifier);
        if (!opener)
            return std::nullopt;
        return ServerExecOpener([open = *opener](JSONValue firstMessage, std::function<void(const QByteArray &)> onBytes)
                                    -> Result<std::shared_ptr<RemoteTerminalProcess>, QString> {
            auto channel = open(std::move(firstMessage), std::move(onBytes));
            if (!channel.ok())
                return channel.error().description();
            return serverTerminalProcess(std::move(channel).value());
        });
    };
}

} // namespace corvane
