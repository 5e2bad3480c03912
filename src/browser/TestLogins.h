#pragma once

#include "store/TestLogin.h"
#include "tracker/AgentToolSpec.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// One origin of a test login, parsed: "http" or "https", a lower-case host that may begin
// with "*." (any sub-domain), and the port when one was written.
struct LoginOrigin
{
    QString scheme;
    QString host;
    std::optional<int> port;

    friend bool operator==(const LoginOrigin &, const LoginOrigin &) = default;
};

// "scheme://host[:port]" with at most one trailing "/", nothing else; absent otherwise.
std::optional<LoginOrigin> parseLoginOrigin(const QString &text);

// The validation messages of a login, empty when it is usable.
QStringList testLoginProblems(const TestLogin &login);
// The usable logins, in their order.
QList<TestLogin> validTestLogins(const QList<TestLogin> &logins);
// Whether the login has a one-time code secret that is not blank.
bool hasTOTPSecret(const TestLogin &login);
// Whether a page at `url` is on one of the login's origins (path, query and fragment play no part).
bool testLoginMatches(const TestLogin &login, const QString &url);

// "scheme://host[:port]" of a URL; the text unchanged when it has no scheme or host.
QString pageOrigin(const QString &url);
// The origin and path of a URL, without query or fragment: how texts for the agent name a page,
// so a password that a form sent in the address never reaches the agent.
QString pageOriginAndPath(const QString &url);

// The "browser_sign_in" agent tool for the offered logins (never empty).
AgentToolSpec browserSignInToolSpec(const QList<TestLogin> &logins);
// The prompt note that names the offered logins.
QString testLoginsPromptNote(const QList<TestLogin> &logins);

} // namespace corvane
