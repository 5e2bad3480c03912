// Requests to the local server come from any program on the machine (and from web pages, which
// the origin check turns away). The parser must read the same request however the bytes are cut
// into reads, and every request it completes goes the whole way the connection sends it: the
// head check, then the token check and the routes. "@TOKEN@" and "@SESSION@" in an input stand
// for the launch's API token and a registered tool session, so the fuzzer can pass the checks.

#include "FuzzServer.h"
#include "FuzzSupport.h"

#include "server/HTTPRequestParser.h"

using namespace corvane;

namespace {

bool sameRequest(const APIRequest &a, const APIRequest &b)
{
    return a.method == b.method && a.path == b.path && a.query == b.query && a.headers == b.headers && a.body == b.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ServerHarness &harness = fuzz::ServerHarness::instance();
    QByteArray bytes = fuzz::bytesOf(data, size).toByteArray();
    bytes.replace("@TOKEN@", harness.server.localToken().toUtf8());
    bytes.replace("@SESSION@", harness.sessionToken.toUtf8());

    HTTPRequestParser whole;
    const HTTPRequestParser::State state = whole.feed(bytes);

    // The same bytes in small reads, their sizes taken from the input itself.
    HTTPRequestParser pieces;
    const qsizetype step = size > 0 ? 1 + data[0] % 13 : 1;
    HTTPRequestParser::State pieceState = HTTPRequestParser::State::Incomplete;
    for (qsizetype at = 0; at < bytes.size() && pieceState == HTTPRequestParser::State::Incomplete; at += step)
        pieceState = pieces.feed(bytes.mid(at, step));
    if (pieceState != state)
        fuzz::fail("the state depends on how the bytes were cut");
    if (state != HTTPRequestParser::State::Complete)
        return 0;
    if (!sameRequest(whole.request(), pieces.request()))
        fuzz::fail("the request depends on how the bytes were cut");

    APIRequest request = whole.request();
    const std::optional<APIResponse> refused = harness.server.refusal(request);
    const APIResponse response = refused ? *refused : harness.answer(std::move(request));
    if (response.status < 200 || response.status > 599)
        fuzz::fail("a status outside HTTP's range", QString::number(response.status));
    (void)response.serialized();
    return 0;
}
