/*
 * Drives a sign-in form over the DevTools protocol: one script finds the username, password and
 * one-time-code inputs, another focuses one of them, and the browser then types the text as input.
 * The found elements are shared through `window.__corvane` in an isolated world, so the focus and
 * submit scripts work only in a context where the fields script has run. inspectSignInPage sets
 * that up and hands on the context id; filling starts with such an inspection, and submitting ends
 * with one to see whether the page changed.
 */
#include "browser/SignInPage.h"

#include "browser/CDPChannel.h"

namespace corvane {

namespace {

// An absent value stays absent, so lookups can be chained without a check at each level.
std::optional<JSONValue> member(const std::optional<JSONValue> &value, const char *key)
{
    return value ? value->lookup(QLatin1String(key)) : std::nullopt;
}

// Runtime.evaluate wraps what the script returned: {"result": {"value": ...}}. The inner value is
// plain data because evaluateIn asks for returnByValue.
std::optional<JSONValue> scriptValue(const std::optional<JSONValue> &reply)
{
    return member(member(reply, "result"), "value");
}

// A missing or non-boolean member counts as false.
bool flag(const JSONValue &value, const char *key)
{
    const std::optional<JSONValue> found = value.lookup(QLatin1String(key));
    return found && found->boolValue().value_or(false);
}

// Written as a JSON string, quotes included, so a quote or backslash in the text cannot end the
// literal in the script it is put into.
QString jsString(const QString &text)
{
    return JSONValue(text).jsonText();
}

// The parameters are taken by value because the coroutine outlives the caller's expression.
// `contextId` selects the isolated world; without it the script would run in the page's own world,
// where the stored fields are not found.
QCoro::Task<std::optional<JSONValue>> evaluateIn(std::shared_ptr<CDPChannel> channel, QString session, qint64 contextId,
                                                 QString expression)
{
    JSONValue::Object params{{QStringLiteral("expression"), JSONValue(expression)},
                             {QStringLiteral("contextId"), contextId},
                             {QStringLiteral("returnByValue"), true}};
    std::optional<JSONValue> reply = co_await channel->call(QStringLiteral("Runtime.evaluate"), std::move(params), session);
    co_return reply;
}

// The username is searched backwards from the password field, so the nearest input with a fitting
// hint wins. With inputs "email", "city" and a password, "city" matches no hint and "email" is
// taken; were there no hint at all, the second loop would take the nearest text input. Without a
// password field, as on a first step that asks only for the name, that second loop is skipped and
// an email type or a hint is required. Each run replaces `window.__corvane`, with null for a field
// not found.
const char *const fieldsScript = R"JS((() => {
  const visible = (el) => {
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return box.width > 0 && box.height > 0 && style.visibility !== 'hidden' && style.display !== 'none' && !el.disabled && !el.readOnly;
  };
  const type = (el) => (el.getAttribute('type') || '').toLowerCase();
  const textLike = (el) => ['text', 'email', 'tel', ''].includes(type(el));
  const hint = (el) => [el.autocomplete || '', el.name || '', el.id || '', el.placeholder || '', el.getAttribute('aria-label') || ''].join(' ');
  const candidates = Array.from(document.querySelectorAll('input')).filter(visible);
  const pass = candidates.find((el) => type(el) === 'password') || null;
  const otpHint = /otp|totp|one.?time|2fa|mfa|verif|auth.?code|security.?code/i;
  const otp = candidates.find((el) => el !== pass && (el.autocomplete === 'one-time-code' || otpHint.test(hint(el)))) || null;
  const scope = pass && pass.form ? Array.from(pass.form.elements).filter((el) => el instanceof HTMLInputElement && visible(el)) : candidates;
  const before = pass ? scope.slice(0, scope.indexOf(pass)) : scope;
  const userHint = /user|email|login|account|name/i;
  let user = null;
  for (let i = before.length - 1; i >= 0 && !user; i--) {
    const el = before[i];
    if (el !== otp && (textLike(el) || type(el) === 'email') && (type(el) === 'email' || userHint.test(hint(el) + ' ' + type(el)))) user = el;
  }
  if (!user && pass) {
    for (let i = before.length - 1; i >= 0 && !user; i--) {
      if (before[i] !== otp && textLike(before[i])) user = before[i];
    }
  }
  window.__corvane = { user, pass, otp };
  return { url: String(document.location), user: !!user, pass: !!pass, otp: !!otp };
})())JS";

} // namespace

const char *const signInWorldName = "corvane-sign-in";

QString signInFieldsScript()
{
    return QString::fromUtf8(fieldsScript);
}

// Selecting the old content makes the inserted text replace it. The script gives true only when
// the element really holds the focus, since the text goes wherever the focus is.
QString focusFieldScript(const QString &field)
{
    return QStringLiteral("(() => { const el = (window.__corvane || {})[%1]; if (!el) return false; el.focus(); "
                          "if (typeof el.select === 'function') el.select(); return document.activeElement === el; })()")
        .arg(jsString(field));
}

// Looks in the form of the named field, else of the password or username field, else in the whole
// document. A real submit button wins over one recognised by its label, and a disabled button is
// left alone.
QString submitButtonScript(const QString &field)
{
    return QStringLiteral(
               "(() => { const found = window.__corvane || {}; const el = found[%1] || found.pass || found.user; "
               "const scope = (el && el.form) || document; "
               "let button = scope.querySelector('button[type=submit], input[type=submit]'); "
               "if (!button) button = Array.from(scope.querySelectorAll('button')).find((b) => "
               "/sign.?in|log.?in|continue|next|submit|verify/i.test(b.textContent || '')); "
               "if (button && !button.disabled) { button.click(); return true; } return false; })()")
        .arg(jsString(field));
}

QCoro::Task<std::optional<qint64>> createSignInWorld(std::shared_ptr<CDPChannel> channel, QString session)
{
    const JSONValue::Object noParams;
    const std::optional<JSONValue> tree = co_await channel->call(QStringLiteral("Page.getFrameTree"), noParams, session);
    // The top of the frame tree is the main frame, so inputs inside child frames are not looked
    // at.
    const std::optional<JSONValue> frameId = member(member(member(tree, "frameTree"), "frame"), "id");
    const std::optional<QString> id = frameId ? frameId->stringValue() : std::nullopt;
    if (!id)
        co_return std::nullopt;
    JSONValue::Object params{{QStringLiteral("frameId"), *id}, {QStringLiteral("worldName"), JSONValue(signInWorldName)}};
    const std::optional<JSONValue> world = co_await channel->call(QStringLiteral("Page.createIsolatedWorld"), std::move(params), session);
    const std::optional<JSONValue> context = member(world, "executionContextId");
    co_return context ? context->intValue() : std::nullopt;
}

QCoro::Task<std::optional<SignInPageState>> inspectSignInPage(std::shared_ptr<CDPChannel> channel, QString session)
{
    const std::optional<qint64> context = co_await createSignInWorld(channel, session);
    if (!context)
        co_return std::nullopt;
    const std::optional<JSONValue> reply = co_await evaluateIn(channel, session, *context, signInFieldsScript());
    const std::optional<JSONValue> value = scriptValue(reply);
    if (!value)
        co_return std::nullopt;
    SignInPageState state;
    const std::optional<JSONValue> url = value->lookup(QStringLiteral("url"));
    state.url = url ? url->stringValue().value_or(QString()) : QString();
    state.user = flag(*value, "user");
    state.pass = flag(*value, "pass");
    state.otp = flag(*value, "otp");
    // Later scripts must run in this same context to reach the elements just found.
    state.contextId = *context;
    co_return state;
}

QCoro::Task<FillResult> fillSignInField(std::shared_ptr<CDPChannel> channel, QString session, QString field, QString text,
                                        std::function<bool(const QString &url)> allowed)
{
    const std::optional<SignInPageState> state = co_await inspectSignInPage(channel, session);
    if (!state)
        co_return FillResult{};
    // The address is checked before anything is focused or typed, and comes from the same script
    // run that found the fields.
    if (!allowed(state->url))
        co_return FillResult{FillOutcome::Moved, state->url};
    const std::optional<JSONValue> focusReply = co_await evaluateIn(channel, session, state->contextId, focusFieldScript(field));
    const std::optional<JSONValue> focused = scriptValue(focusReply);
    // Input.insertText names no target; without this check the text could land in another element.
    if (!focused || !focused->boolValue().value_or(false))
        co_return FillResult{};
    JSONValue::Object params{{QStringLiteral("text"), text}};
    const std::optional<JSONValue> typed = co_await channel->call(QStringLiteral("Input.insertText"), std::move(params), session);
    // Any reply counts as filled; the field's content is not read back.
    co_return FillResult{typed ? FillOutcome::Filled : FillOutcome::NotFilled, {}};
}

QCoro::Task<> submitSignInForm(std::shared_ptr<CDPChannel> channel, QString session, QString field,
                               SignInPageState before, Clock *clock)
{
    JSONValue::Object key{{QStringLiteral("type"), JSONValue("keyDown")},
                          {QStringLiteral("key"), JSONValue("Enter")},
                          {QStringLiteral("code"), JSONValue("Enter")},
                          {QStringLiteral("windowsVirtualKeyCode"), 13},
                          {QStringLiteral("nativeVirtualKeyCode"), 13},
                          {QStringLiteral("text"), JSONValue("\r")}};
    // The "\r" text makes the key press act as a typed Enter, which is what submits a form. The
    // release that follows carries no text.
    co_await channel->call(QStringLiteral("Input.dispatchKeyEvent"), key, session);
    key.erase(QStringLiteral("text"));
    key[QStringLiteral("type")] = JSONValue("keyUp");
    co_await channel->call(QStringLiteral("Input.dispatchKeyEvent"), std::move(key), session);
    // Gives the page time to react, so that the comparison below does not see the old state too
    // early.
    co_await clock->sleep(1200);
    const std::optional<SignInPageState> after = co_await inspectSignInPage(channel, session);
    // A page that cannot be read may be navigating, so nothing is clicked.
    if (!after)
        co_return;
    // Compared member by member because operator== also covers contextId, which belongs to the
    // inspection and not to the page's look. Any difference means Enter had an effect, and a click
    // could then submit a second time.
    if (after->url == before.url && after->user == before.user && after->pass == before.pass && after->otp == before.otp)
        co_await evaluateIn(channel, session, after->contextId, submitButtonScript(field));
}

} // namespace corvane
