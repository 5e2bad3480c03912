#pragma once

#include "agent/BrowserTrust.h"

#include <QString>

namespace corvane {

// The import of the authority Cloudflare places in its containers.
const QString &cloudflareBrowserCAScript();

} // namespace corvane
