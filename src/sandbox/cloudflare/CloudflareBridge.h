#pragma once

#include "agent/SandboxServices.h"
#include "git/SandboxTarget.h"
#include "model/JSONValue.h"
#include "platform/Result.h"
#include "sandbox/cloudflare/CloudflareError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace corvane {

class Clock;
class CloudflareProcess;

// One HTTP call to the bridge as `CloudflareBridge::request` builds it.
struct BridgeRequest
{
    QNetworkRequest request;
    QByteArray method;
    std::optional<QByteArray> body;
};

// Where the user's sandbox bridge is and the shared secret it expects as a bearer token.
class CloudflareBridge
{
public:
    QUrl baseURL;
    QString token;

    // The outcome of one command run to completion in a sandbox.
    using RunResult = SandboxRunResult;

    // Checks the configured URL and token; does no I/O.
    static Result<CloudflareBridge, CloudflareError> fromSettings(std::optional<QString> bridgeURL,
                                                                 std::optional<QString> token);

    // `path` appended to the base URL's own path with exactly one slash between them.
    QUrl joined(const QString &path) const;
    // The same address with ws or wss in place of http or https.
    QUrl socketURL(const QString &path) const;
    // The request of one call: the joined URL, the method, a 300-second time-out, the bearer
    // token and, with a body, its compact JSON text.
    BridgeRequest request(const QString &path, const QByteArray &method, std::optional<JSONValue> body = {}) const;
    // Performs the call; the body of a 2xx reply, or the failure.
    QCoro::Task<Result<QByteArray, CloudflareError>> send(BridgeRequest request) const;
    // The hosts the bridge refused to the sandbox; empty on any failure.
    QCoro::Task<QStringList> deniedHosts(QString sandbox) const;
    // Asks the bridge to delete the sandbox; the outcome is ignored.
    QCoro::Task<> destroySandbox(QString sandbox) const;

    // Opens the exec channel of the sandbox and starts `argv` there. Never fails by itself:
    // a broken channel shows as the end of the process. `pty` is (cols, rows) for a terminal,
    // `onBytes` takes the output as it comes, `collectRaw` keeps it whole for one-shot commands.
    std::shared_ptr<CloudflareProcess> exec(const QString &sandbox, const QStringList &argv, const QString &cwd,
                                            const QMap<QString, QString> &env,
                                            std::optional<std::pair<int, int>> pty = {},
                                            std::function<void(const QByteArray &)> onBytes = {},
                                            Clock *clock = nullptr, bool collectRaw = false) const;

    friend bool operator==(const CloudflareBridge &, const CloudflareBridge &) = default;
};

// The body of a create request: the sandbox's allowlist, the hub serving it and its image.
JSONValue sandboxCreateBody(const QStringList &allow, const QString &hub, bool browser);

// The client every bridge call goes through; main thread only.
QNetworkAccessManager &bridgeSession();

// Where one project's Cloudflare sandboxes live.
struct CloudflareTarget
{
    CloudflareBridge bridge;
    QString hub;
    QString project;

    // The sandbox of the task with the given workspace key.
    CloudflareRun run(const QString &key) const;

    friend bool operator==(const CloudflareTarget &, const CloudflareTarget &) = default;
};

// The sandbox name of a task: hub, project and key joined by "-", lower-cased, every character
// outside a-z, 0-9 and "-" turned into "-", at most 100 characters. When that mapping changed
// or cut the text, "-" and 8 hex digits of the text's SHA-256 end the name, so that names which
// differ only in what the mapping dropped ("web_app" and "web-app") never share a sandbox.
QString cloudflareSandboxName(const QString &hub, const QString &project, const QString &key);

} // namespace corvane
