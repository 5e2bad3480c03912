#include "remote/ServerBrowser.h"

#include "browser/BrowserControl.h"
#include "orchestrator/Orchestrator.h"
#include "remote/RemoteExecChannel.h"
#include "remote/RemoteProjectAdapter.h"

namespace corvane {

namespace {

class ServerLineProcess final : public AgentProcess
{
public:
    explicit ServerLineProcess(std::shared_ptr<RemoteExecChannel> channel)
        : m_channel(std::move(channel))
    {
        const LineEventStream stream = m_stream;
        RemoteExecChannel *raw = m_channel.get();
        QObject::connect(raw, &RemoteExecChannel::line, raw, [stream](const QString &text) { stream.push(LineEvent::stdoutLine(text)); });
        QObject::connect(raw, &RemoteExecChannel::ended, raw, [stream, raw] { end(stream, raw->failure() ? -1 : 0); });
        if (!raw->isRunning())
            end(stream, raw->failure() ? -1 : 0);
    }
    ~ServerLineProcess() override
    {
        QObject::disconnect(m_channel.get(), nullptr, nullptr, nullptr);
        m_channel->terminate();
        end(m_stream, -1);
    }

    std::optional<qint32> pid() const override { return std::nullopt; }
    LineEventStream events() const override { return m_stream; }
    void write(const QString &text) override
    {
        QByteArray bytes = text.toUtf8();
        if (!bytes.endsWith('\n'))
            bytes += '\n';
        m_channel->write(bytes);
    }
    // The channel has no separate end of input; the program's input ends with the channel.
    void closeInput() override {}
    void terminate() override { m_channel->terminate(); }

private:
    static void end(const LineEventStream &stream, qint32 status)
    {
        if (stream.isFinished())
            return;
        stream.push(LineEvent::exit(status));
        stream.finish();
    }

    std::shared_ptr<RemoteExecChannel> m_channel;
    LineEventStream m_stream;
};

} // namespace

std::shared_ptr<AgentProcess> serverLineProcess(std::shared_ptr<RemoteExecChannel> channel)
{
    return std::make_shared<ServerLineProcess>(std::move(channel));
}

void installServerBrowsers()
{
    BrowserExecPaths::shared().server = [](Orchestrator &orchestrator,
                                           const QString &issueId) -> std::optional<LiveBrowserTarget::Opener> {
        const auto adapter = std::dynamic_pointer_cast<RemoteProjectAdapter>(orchestrator.remote);
        const std::optional<RemoteProjectAdapter::ExecOpener> opener = adapter ? adapter->execOpener(issueId) : std::nullopt;
        if (!opener)
            return std::nullopt;
        return LiveBrowserTarget::Opener([open = *opener]() -> Result<std::shared_ptr<AgentProcess>, QString> {
            auto channel = open(JSONValue{{QStringLiteral("kind"), JSONValue("browser")}}, {});
            if (!channel.ok())
                return channel.error().description();
            return serverLineProcess(std::move(channel).value());
        });
    };
}

} // namespace corvane
