/*
 * Plays the far end of the bridge so that a test can script a browser session. Requests with an id
 * are answered as soon as the session writes them, while events come from the test through
 * bridge->out. Every session from source() shares the one bridge, and sent() reads back what was
 * written to it. The object must outlive its windows, because its handlers keep this.
 */
#pragma once

#include "browser/FakeBridgeProcess.h"
#include "browser/LiveBrowserSession.h"
#include "ui/browser/BrowserWindow.h"

#include <QList>

namespace corvane::test {

// A session source over a bridge in memory that attaches every page as "S".
struct FakeSource
{
    std::shared_ptr<FakeBridgeProcess> bridge = std::make_shared<FakeBridgeProcess>();
    int opened = 0;

    FakeSource()
    {
        bridge->onWrite = [this](const QString &line) {
            const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
            const auto id = request.lookup(QStringLiteral("id"));
            // Lines such as {"corvane":"take"} carry no id and get no reply.
            if (!id)
                return;
            JSONValue::Object result;
            if (request.lookup(QStringLiteral("method"))->toString() == u"Target.attachToTarget")
                result.emplace(QStringLiteral("sessionId"), JSONValue("S"));
            bridge->out(JSONValue{{QStringLiteral("id"), *id}, {QStringLiteral("result"), JSONValue(result)}}.jsonText());
        };
    }

    BrowserSessionSource source()
    {
        return [this](const BrowserWindowID &key) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
            ++opened;
            auto process = bridge;
            return std::make_unique<LiveBrowserSession>(key.identifier, LiveBrowserTarget::remote(LiveBrowserTarget::Kind::Server, [process]() {
                return Result<std::shared_ptr<AgentProcess>, QString>(std::shared_ptr<AgentProcess>(process));
            }));
        };
    }

    // Gives the params in the order written; a request without params still counts, as a default
    // JSONValue.
    QList<JSONValue> sent(const QString &method) const
    {
        QList<JSONValue> found;
        for (const QString &line : bridge->written) {
            const JSONValue request = JSONValue::parse(line).value_or(JSONValue());
            if (request.lookup(QStringLiteral("method")).value_or(JSONValue()).toString() == method)
                found.append(request.lookup(QStringLiteral("params")).value_or(JSONValue()));
        }
        return found;
    }
};

} // namespace corvane::test
