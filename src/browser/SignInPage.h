#pragma once

#include "platform/Clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class CDPChannel;

// One look at a sign-in page: its address and which of the three fields it shows. The fields
// stay referenced in the isolated world `contextId` until the page navigates.
struct SignInPageState
{
    QString url;
    bool user = false;
    bool pass = false;
    bool otp = false;
    qint64 contextId = 0;

    friend bool operator==(const SignInPageState &, const SignInPageState &) = default;
};

// The scripts run in the page's isolated world; they only locate elements and report flags and
// the address, so credentials never pass through the page's own scripts.
extern const char *const signInWorldName;
QString signInFieldsScript();
QString focusFieldScript(const QString &field);
QString submitButtonScript(const QString &field);

// A new isolated world in the page's main frame; absent when the page gives none.
QCoro::Task<std::optional<qint64>> createSignInWorld(std::shared_ptr<CDPChannel> channel, QString session);
// Finds the username, password and one-time-code fields; absent when the page cannot be read.
QCoro::Task<std::optional<SignInPageState>> inspectSignInPage(std::shared_ptr<CDPChannel> channel, QString session);

enum class FillOutcome { Filled, NotFilled, Moved };
struct FillResult
{
    FillOutcome outcome = FillOutcome::NotFilled;
    QString url; // the page's address when it moved
};
// Types `text` into the field named "user", "pass" or "otp", replacing what it held, and only
// when an inspection made just before shows the page at an address `allowed` accepts: a page
// that moved elsewhere mid-fill never receives the text.
QCoro::Task<FillResult> fillSignInField(std::shared_ptr<CDPChannel> channel, QString session, QString field, QString text,
                                        std::function<bool(const QString &url)> allowed);
// Presses Enter in the focused field and, when the page did not change, clicks the form's
// submit button.
QCoro::Task<> submitSignInForm(std::shared_ptr<CDPChannel> channel, QString session, QString field,
                               SignInPageState before, Clock *clock);

} // namespace corvane
