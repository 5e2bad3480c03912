#pragma once

namespace corvane {

// Lets signal webhooks in through the relay hub: each webhook frame is judged by the signals'
// gate and answered with its status and body, a project that takes webhooks keeps the hub
// connected to its bridge, and the webhook addresses carry the hub's id. Install at start-up
// with the Cloudflare sandbox layer, which lets the keepers go.
void installCloudflareSignals();

} // namespace corvane
