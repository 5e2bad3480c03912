#include "agent/AgentLaunchContext.h"

#include "model/Text.h"

namespace corvane {

std::optional<QString> AgentLaunchContext::cloudflarePrelude(const QString &browserTrustScript) const
{
    QStringList pieces;
    if (config.browser.enabled)
        pieces.append(browserTrustScript);
    if (linkPrelude)
        pieces.append(*linkPrelude);
    const QString prelude = pieces.join(QLatin1Char('\n'));
    if (text::isBlank(prelude))
        return std::nullopt;
    return prelude;
}

} // namespace corvane
