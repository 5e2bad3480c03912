#pragma once

#include <QUrl>

namespace corvane {

// Where the watchers find the public GitHub and Sentry APIs. Process-wide; tests point them at
// a server on the loopback interface.
struct SignalAPIBases
{
    QUrl gitHub{QStringLiteral("https://api.github.com/")};
    QUrl sentry{QStringLiteral("https://sentry.io/")};

    static SignalAPIBases &shared();
};

} // namespace corvane
