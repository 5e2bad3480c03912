#pragma once

#include "server/APIMessage.h"

#include <QString>

#include <optional>

namespace corvane {

// Who may talk to the local server: a page of another site must not (origin check), nor a
// foreign name that resolves to this machine (host check); the API needs the per-launch token.

// 403 origin_not_allowed for an Origin header that is not a loopback URL ("null" included);
// 403 host_not_allowed for a Host that is not a loopback name, except under "/mcp/", which
// agents in sandboxes reach under other names. Absent when the request may go on.
std::optional<APIResponse> checkOrigin(const APIRequest &request);

// 32 bytes from the system's secure random source as 64 lowercase hexadecimal characters.
QString makeLocalAccessToken();

// Compares two tokens in time that depends only on their length.
bool tokensEqual(const QString &presented, const QString &expected);

// The tool endpoint carries its own credential in the path, and the dashboard page itself is a
// fixed document holding no state; everything else needs "Authorization: Bearer <token>". The
// token is never taken from the query, where it would end up in browser history and copied links.
bool isAuthorized(const APIRequest &request, const QString &localToken);

} // namespace corvane
