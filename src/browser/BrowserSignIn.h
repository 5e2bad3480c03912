#pragma once

#include "platform/Clock.h"
#include "store/TestLogin.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace corvane {

class CDPChannel;

struct SignInOutcome
{
    bool ok = false;
    QString text; // one line for the agent; never holds the password or a one-time code

    friend bool operator==(const SignInOutcome &, const SignInOutcome &) = default;
};

// Signs the sandbox browser in with `login` on the page the agent opened: finds that page,
// types the username, password and a one-time code when asked, submits, and follows the site
// through up to four fill-and-submit cycles. Never fails; the channel is left open.
QCoro::Task<SignInOutcome> browserSignIn(TestLogin login, std::shared_ptr<CDPChannel> channel, Clock *clock);

} // namespace corvane
