#pragma once

#include "browser/LiveBrowserTarget.h"
#include "browser/ScreenshotArtifacts.h"

#include <memory>

namespace corvane {

struct CloudflareRun;

// Starts the bridge program in the run's sandbox over the bridge's exec channel.
LiveBrowserTarget::Opener cloudflareBridgeOpener(std::shared_ptr<const CloudflareRun> run);
// Runs a script in the run's sandbox, as the screenshot collection needs it.
SandboxScriptRunner cloudflareScriptRunner(std::shared_ptr<const CloudflareRun> run);

// Gives the browser its Cloudflare exec paths and the Cloudflare agents the browser's trust
// script. Install after the Cloudflare sandbox layer.
void installCloudflareBrowser();

} // namespace corvane
