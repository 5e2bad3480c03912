// A run's tool endpoint reads JSON-RPC that the agent writes, batches included. Whatever the
// body, the answer is a JSON-RPC reply (or 202 for notifications only), never a crash.

#include "FuzzServer.h"
#include "FuzzSupport.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ServerHarness &harness = fuzz::ServerHarness::instance();
    APIRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/mcp/") + harness.sessionToken;
    request.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json"));
    request.body = fuzz::bytesOf(data, size).toByteArray();

    const APIResponse response = harness.answer(std::move(request));
    if (response.status == 200) {
        const std::optional<JSONValue> reply = JSONValue::parse(QByteArrayView(response.body));
        if (!reply || !(reply->isObject() || reply->isArray()))
            fuzz::fail("a 200 answer that is not JSON-RPC", QString::fromUtf8(response.body));
    } else if (response.status != 202 && response.status != 400) {
        fuzz::fail("an unexpected status", QString::number(response.status));
    }
    return 0;
}
