#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

// The client end of a shell that runs elsewhere (a Cloudflare sandbox's or a server's exec
// channel): what the terminal needs of it and no more.
class RemoteTerminalProcess
{
public:
    // The exit status when one came, and why the session ended abnormally ("connection lost: …").
    using FinishHandler = std::function<void(std::optional<int> status, std::optional<QString> failure)>;

    virtual ~RemoteTerminalProcess() = default;
    // Keys and pastes, as one binary message; lost without notice when the channel is gone.
    virtual void send(const QByteArray &bytes) = 0;
    virtual void resize(int columns, int rows) = 0;
    // A polite kill, then a hard one.
    virtual void terminate() = 0;
    // Called once, on the thread that set it, after the last output.
    virtual void setFinishHandler(FinishHandler handler) = 0;
};

// Opens a remote shell of the given size. `onBytes` receives its output, on any thread, in order.
using RemoteTerminalOpener = std::function<Result<std::shared_ptr<RemoteTerminalProcess>, QString>(
    int columns, int rows, std::function<void(const QByteArray &)> onBytes)>;

} // namespace corvane
