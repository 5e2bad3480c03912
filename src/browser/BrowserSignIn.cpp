/*
 * Signs a page of a running browser in with a saved test login, driving it over a DevTools
 * channel. It lists the open pages, attaches to one the login may be used on, then repeats rounds
 * of inspecting the page, typing what it asks for, submitting and waiting for a change. The
 * attached session and the record of what was typed last for the whole sign-in, so later rounds
 * build on earlier ones. Failures come back as text in the outcome, and a successful outcome
 * describes the page the browser ended on.
 */
#include "browser/BrowserSignIn.h"

#include "browser/CDPChannel.h"
#include "browser/OneTimeCode.h"
#include "browser/SignInPage.h"
#include "browser/TestLogins.h"

namespace corvane {

namespace {

// Limits the submits: a site asking for username, password and code on separate pages uses three
// of the four.
constexpr int maxCycles = 4;
// With a look every 400 ms, one submit gets at most about 20 looks (8000 / 400) before the page
// counts as unchanged.
constexpr qint64 changeWaitMs = 8000;
constexpr qint64 inspectPauseMs = 400;
constexpr qint64 finishPauseMs = 700;

// An absent value and a missing key both give nullopt, so a failed call's reply can be passed in
// unchecked.
std::optional<QString> textOf(const std::optional<JSONValue> &value, const char *key)
{
    const std::optional<JSONValue> found = value ? value->lookup(QLatin1String(key)) : std::nullopt;
    return found ? found->stringValue() : std::nullopt;
}

// An inspection that failed counts as no change, so polling goes on. Only the address and the
// three fields are compared: an error message appearing on the same form is not a change.
bool changed(const std::optional<SignInPageState> &now, const SignInPageState &before)
{
    return now && (now->url != before.url || now->user != before.user || now->pass != before.pass || now->otp != before.otp);
}

// One sign-in: the login, the channel and the page session it attached, with what it typed.
class SignIn
{
public:
    // The clock is borrowed and must stay valid until run() has finished.
    SignIn(TestLogin login, std::shared_ptr<CDPChannel> channel, Clock *clock)
        : m_login(std::move(login)), m_channel(std::move(channel)), m_clock(clock)
    {}

    QCoro::Task<SignInOutcome> run()
    {
        const std::optional<JSONValue> targets = co_await m_channel->call(QStringLiteral("Target.getTargets"));
        const std::optional<JSONValue> infos = targets ? targets->lookup(QStringLiteral("targetInfos")) : std::nullopt;
        if (!infos || !infos->isArray())
            co_return SignInOutcome{false, QStringLiteral("couldn't reach the browser")};
        QStringList candidates;
        // Needed only for the refusal text when no page matches the login.
        QStringList openPages;
        for (const JSONValue &info : infos->toArray()) {
            // Targets also include workers and frames; only whole pages are considered.
            if (!info.isObject() || textOf(info, "type") != u"page")
                continue;
            const QString url = textOf(info, "url").value_or(QString());
            if (info.lookup(QStringLiteral("url")) && url != u"about:blank")
                openPages << pageOriginAndPath(url);
            if (!testLoginMatches(m_login, url))
                continue;
            if (const std::optional<QString> id = textOf(info, "targetId"))
                candidates << *id;
        }
        // Nothing is attached yet, so returning here needs no detach.
        if (candidates.isEmpty())
            co_return SignInOutcome{false, noPageText(openPages)};
        const bool chosen = co_await choosePage(candidates);
        if (!chosen)
            co_return SignInOutcome{false, QStringLiteral("couldn't attach to the sign-in page")};
        SignInOutcome outcome = co_await cycles();
        // cycles() returns from many places; detaching here covers them all.
        detach();
        co_return outcome;
    }

private:
    // Tries the candidates from last to first and keeps the first one showing a sign-in field,
    // leaving its session in m_session. With three candidates where only the middle one shows a
    // password field, the last is attached and released, the middle one is kept and the first is
    // never tried.
    QCoro::Task<bool> choosePage(QStringList candidates)
    {
        for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
            // Flattened sessions share the channel's one connection, which is why later calls pass
            // m_session along.
            JSONValue::Object params{{QStringLiteral("targetId"), candidates[i]}, {QStringLiteral("flatten"), true}};
            const std::optional<JSONValue> reply = co_await m_channel->call(QStringLiteral("Target.attachToTarget"), std::move(params));
            const std::optional<QString> session = reply && reply->isObject() ? textOf(reply, "sessionId") : std::nullopt;
            if (!session)
                continue;
            m_session = *session;
            const std::optional<SignInPageState> state = co_await inspectSignInPage(m_channel, m_session);
            // Index 0 is the last resort and is kept even without a field or a readable state;
            // cycles() inspects it again and reports what is wrong.
            if (i == 0 || (state && (state->user || state->pass || state->otp)))
                co_return true;
            detach();
        }
        co_return false;
    }

    // On a site with one field per page, round 0 types and submits the username, round 1 the
    // password and round 2 the code; round 3 finds nothing to type and leaves the loop for
    // finish().
    QCoro::Task<SignInOutcome> cycles()
    {
        for (int cycle = 0;; ++cycle) {
            const std::optional<SignInPageState> found = co_await inspectSignInPage(m_channel, m_session);
            if (!found)
                co_return SignInOutcome{false, QStringLiteral("couldn't read the sign-in page")};
            // This snapshot decides what to type and is also the baseline that the wait after the
            // submit compares against.
            const SignInPageState before = *found;
            // Checked every round, because a submit may have led to another origin, where nothing
            // of this login may be typed.
            if (!testLoginMatches(m_login, before.url))
                co_return SignInOutcome{false, movedText(before.url)};

            // True only when the username was typed in this round, unlike m_userTyped. It tells a
            // form with something new to submit from one that merely came back.
            bool typedUser = false;
            if (before.user && !m_userTyped) {
                const FillResult filled = co_await fill(QStringLiteral("user"), m_login.username);
                if (filled.outcome == FillOutcome::Moved)
                    co_return SignInOutcome{false, movedText(filled.url)};
                if (filled.outcome != FillOutcome::Filled)
                    co_return SignInOutcome{false, QStringLiteral("couldn't fill the username field")};
                m_userTyped = typedUser = true;
            }

            QString submitField;
            if (before.pass) {
                if (!m_passwordTyped) {
                    const FillResult filled = co_await fill(QStringLiteral("pass"), m_login.password);
                    if (filled.outcome == FillOutcome::Moved)
                        co_return SignInOutcome{false, movedText(filled.url)};
                    if (filled.outcome != FillOutcome::Filled)
                        co_return SignInOutcome{false, QStringLiteral("couldn't fill the password field")};
                    m_passwordTyped = true;
                    submitField = QStringLiteral("pass");
                } else if (typedUser) {
                    // The password went in during an earlier round, but the username is new, so
                    // the form is submitted again without retyping the password.
                    submitField = QStringLiteral("pass");
                } else {
                    // The password field is still there and nothing new was typed. Stopping avoids
                    // repeated attempts that could lock the account; finish() reports the field.
                    break;
                }
            } else if (before.otp) {
                if (!m_codeTyped) {
                    // Ends the sign-in as failed even if the password was already accepted, since
                    // the code step is left to the operator. The dereference of the secret below
                    // relies on this check.
                    if (!hasTOTPSecret(m_login))
                        co_return SignInOutcome{false, QStringLiteral("The site asks for a one-time code, and the ") + m_login.name
                                                           + QStringLiteral(" login has no TOTP secret. Ask the operator to take "
                                                                            "control of the browser for this step, or mention it in your hand-off.")};
                    // Computed right before typing, since a time-based code is valid only briefly.
                    const std::optional<QString> code = totpCode(*m_login.totpSecret, m_clock->wallNow());
                    if (!code)
                        co_return SignInOutcome{false, QStringLiteral("couldn't fill the one-time code")};
                    const FillResult filled = co_await fill(QStringLiteral("otp"), *code);
                    if (filled.outcome == FillOutcome::Moved)
                        co_return SignInOutcome{false, movedText(filled.url)};
                    if (filled.outcome != FillOutcome::Filled)
                        co_return SignInOutcome{false, QStringLiteral("couldn't fill the one-time code")};
                    m_codeTyped = true;
                    submitField = QStringLiteral("otp");
                } else if (typedUser) {
                    submitField = QStringLiteral("otp");
                } else {
                    break;
                }
            } else if (typedUser) {
                // A page with only a username field is submitted to reach the next step.
                submitField = QStringLiteral("user");
            } else {
                break;
            }

            co_await submitSignInForm(m_channel, m_session, submitField, before, m_clock);
            // The loop sleeps before each look, so even an instant change is noticed only after
            // the first pause.
            const QDateTime deadline = m_clock->wallNow().addMSecs(changeWaitMs);
            bool pageChanged = false;
            while (m_clock->wallNow() < deadline && !pageChanged) {
                co_await m_clock->sleep(inspectPauseMs);
                const std::optional<SignInPageState> now = co_await inspectSignInPage(m_channel, m_session);
                pageChanged = changed(now, before);
            }
            // Cycle 3 is the last one, as 3 + 1 reaches maxCycles.
            if (!pageChanged || cycle + 1 >= maxCycles)
                break;
        }
        // Nothing more to type, or the site stopped changing.
        if (m_passwordTyped) {
            SignInOutcome finished = co_await finish();
            co_return finished;
        }
        SignInOutcome missing = co_await noPassword();
        co_return missing;
    }

    // The page can navigate between the inspection and the typing, so the origin check goes along
    // as a callback, with its own copy of the login. Callers turn a Moved result into movedText().
    QCoro::Task<FillResult> fill(QString field, QString text)
    {
        const TestLogin login = m_login;
        std::function<bool(const QString &)> allowed = [login](const QString &url) { return testLoginMatches(login, url); };
        FillResult result = co_await fillSignInField(m_channel, m_session, field, std::move(text), std::move(allowed));
        co_return result;
    }

    // Reached when the loop ended without typing a password, even if a username or code was
    // submitted.
    QCoro::Task<SignInOutcome> noPassword()
    {
        const std::optional<SignInPageState> state = co_await inspectSignInPage(m_channel, m_session);
        co_return SignInOutcome{false, QStringLiteral("Plindor couldn't find a password field on ")
                                           + pageOrigin(state ? state->url : QString())
                                           + QStringLiteral(". Open the sign-in page and try again.")};
    }

    // A true outcome means the password was typed and its form submitted, not that the site
    // accepted it: a password field still showing also gives true, with a warning in the text.
    QCoro::Task<SignInOutcome> finish()
    {
        co_await m_clock->sleep(finishPauseMs);
        const std::optional<SignInPageState> last = co_await inspectSignInPage(m_channel, m_session);
        JSONValue::Object params{{QStringLiteral("expression"), JSONValue("document.title")}, {QStringLiteral("returnByValue"), true}};
        const std::optional<JSONValue> reply = co_await m_channel->call(QStringLiteral("Runtime.evaluate"), std::move(params), m_session);
        // The evaluated title sits two levels down, in the value of the reply's result object.
        const std::optional<JSONValue> result = reply ? reply->lookup(QStringLiteral("result")) : std::nullopt;
        const QString title = textOf(result, "value").value_or(QString());
        const QString where = pageOriginAndPath(last ? last->url : QString());
        if (last && last->pass)
            co_return SignInOutcome{true, QStringLiteral("Submitted the sign-in form for ") + m_login.username
                                              + QStringLiteral(", but the page (") + where
                                              + QStringLiteral(") still shows a password field. The sign-in may have failed (wrong "
                                                               "password, captcha or lockout): take a snapshot to see what it says.")};
        // Covers, for example, a code field that shows up only after the last round; one met
        // during a round is handled in cycles().
        if (last && last->otp && !m_codeTyped)
            co_return SignInOutcome{true, QStringLiteral("Signed in as ") + m_login.username
                                              + QStringLiteral("; the site now asks for a one-time code this login doesn't have. Ask "
                                                               "the operator to take control for that step.")};
        co_return SignInOutcome{true, QStringLiteral("Signed in as ") + m_login.username
                                          + (m_codeTyped ? QStringLiteral(" (with a one-time code)") : QString())
                                          + QStringLiteral(". The page is now ") + where
                                          + (title.isEmpty() ? QString() : QStringLiteral(" (") + title + u')')
                                          + QStringLiteral(". Take a snapshot to check.")};
    }

    QString noPageText(const QStringList &openPages) const
    {
        QString text = QStringLiteral("No page in the browser is on ") + m_login.origins.join(QStringLiteral(" or "))
            + QStringLiteral(", where the ") + m_login.name + QStringLiteral(" login may be used. Open the sign-in page first");
        if (!openPages.isEmpty())
            text += QStringLiteral(" (open pages: ") + openPages.join(QStringLiteral(", ")) + u')';
        return text + u'.';
    }

    QString movedText(const QString &url) const
    {
        return QStringLiteral("The sign-in moved to ") + pageOrigin(url) + QStringLiteral(", which isn't one of the ") + m_login.name
            + QStringLiteral(" login's origins, so Plindor stopped. Add that origin to the login if it's expected (for example an "
                             "SSO page), or ask the operator to take control.");
    }

    // Does not wait for a reply, and does nothing without a session, so calling it twice is
    // harmless.
    void detach()
    {
        if (m_session.isEmpty())
            return;
        m_channel->send(QStringLiteral("Target.detachFromTarget"), {{QStringLiteral("sessionId"), m_session}});
        m_session.clear();
    }

    TestLogin m_login;
    std::shared_ptr<CDPChannel> m_channel;
    Clock *m_clock;
    // Empty while no page is attached; set by choosePage() and cleared by detach().
    QString m_session;
    // Each of these flags is set only after its fill succeeded and is never reset, so no value is
    // filled in twice.
    bool m_userTyped = false;
    bool m_passwordTyped = false;
    bool m_codeTyped = false;
};

} // namespace

QCoro::Task<SignInOutcome> browserSignIn(TestLogin login, std::shared_ptr<CDPChannel> channel, Clock *clock)
{
    // Lives in this coroutine's frame, which keeps the object valid while its member coroutines
    // are suspended.
    SignIn signIn(std::move(login), std::move(channel), clock);
    SignInOutcome outcome = co_await signIn.run();
    co_return outcome;
}

} // namespace corvane
