#pragma once

namespace corvane {

// Lets the Browser window and the sign-in tool reach the browsers of agents on a server. The
// browser bridge runs behind the server's exec channel, which speaks the sandbox bridge's
// frames, so the bridge process is the Cloudflare one. Call once at start-up.
void installServerBrowsers();

} // namespace corvane
