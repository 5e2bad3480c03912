/*
 * Holds the decisions and texts behind the server sheets as free functions without widgets. One
 * group reads the server's secrets listing and judges whether a secret edit can be saved; another
 * turns the results of shell commands into preflight checks with a message and a pass flag. The
 * rest picks and orders the board's open tasks and words the notes. Addresses pass through
 * maskedRepositoryURL() before originCheck() puts them into a message.
 */
#include "ui/servers/ServerSheetsLogic.h"

#include "model/Issue.h"
#include "model/Text.h"
#include "remote/RemotePayloads.h"
#include "workflow/ServiceConfig.h"

#include <QSet>

#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace corvane {

QString currentLoginName()
{
    // The account database comes first; USER is used only when it has no entry or an empty name.
    // The result is empty if both give nothing.
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

QString addServerURLPlaceholder(RemoteServer::Trust trust)
{
    return trust == RemoteServer::Trust::pinned ? QStringLiteral("https://127.0.0.1:9443")
                                                : QStringLiteral("https://corvane.example.com");
}

QString addServerHelp(RemoteServer::Trust trust)
{
    if (trust == RemoteServer::Trust::pinned)
        return QStringLiteral("Get the fingerprint from the server's admin: corvaned fingerprint --config /etc/corvane/corvaned.yaml. "
                              "Plindor then accepts only that certificate, so a self-signed one is fine and nobody can impersonate "
                              "the server with a certificate from another authority. Use this through an SSH tunnel.");
    return QStringLiteral("For a server behind a load balancer with a certificate from a public authority (for example AWS "
                          "Certificate Manager) for its domain. The system checks the certificate against the public "
                          "authorities and the domain name; the certificate can renew without changes here.");
}

namespace {

QString scalarText(const JSONValue &value)
{
    if (value.isString())
        return value.stringRef();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isInt() || value.isDouble())
        return value.jsonText();
    return {};
}

bool isScalar(const JSONValue &value)
{
    return value.isString() || value.isBool() || value.isInt() || value.isDouble();
}

// Gives an empty string when the member is absent or is an array, object or null, so callers
// needn't tell these cases apart.
QString memberText(const JSONValue &element, const QString &key)
{
    const std::optional<JSONValue> member = element.lookup(key);
    return member && isScalar(*member) ? member->stringValue().value_or(QString()) : QString();
}

} // namespace

// Reads leniently: a listing that isn't an object gives an empty result, and a missing or mistyped
// list leaves its half empty. An element without a usable name still gets a row, with an empty
// name.
SecretsListing secretsListing(const std::optional<JSONValue> &listing)
{
    SecretsListing out;
    if (!listing || !listing->isObject())
        return out;
    if (const auto variables = listing->lookup(QStringLiteral("variables")); variables && variables->isArray())
        for (const JSONValue &element : variables->toArray()) {
            const std::optional<JSONValue> source = element.lookup(QStringLiteral("source"));
            // The flag is true only for a source that is exactly the string "corvane"; a missing
            // or different source gives false.
            out.variables.append({memberText(element, QStringLiteral("name")),
                                  source && source->isString() && source->stringRef() == u"corvane"});
        }
    if (const auto logins = listing->lookup(QStringLiteral("logins")); logins && logins->isArray())
        for (const JSONValue &element : logins->toArray()) {
            QStringList origins;
            if (const auto list = element.lookup(QStringLiteral("origins")); list && list->isArray())
                for (const JSONValue &origin : list->toArray())
                    if (isScalar(origin))
                        origins << scalarText(origin);
            out.logins.append({memberText(element, QStringLiteral("name")),
                               memberText(element, QStringLiteral("username")) + QStringLiteral(" · ")
                                   + origins.join(QStringLiteral(", "))});
        }
    return out;
}

QString secretEditTitle(const SecretEdit &edit)
{
    // Tested before the name, since a removal carries a name too and would otherwise be titled
    // "Replace".
    if (edit.remove)
        return QStringLiteral("Remove ") + edit.name;
    if (!edit.name.isEmpty())
        return QStringLiteral("Replace ") + edit.name;
    return edit.kind == SecretEdit::Kind::variable ? QStringLiteral("Set Variable") : QStringLiteral("Add Test Login");
}

QString secretEntryName(const SecretEdit &edit, const QString &typedName)
{
    // A fixed name is used untouched; only typed text is trimmed. Typed blanks alone become empty,
    // which secretEditCanSave() refuses.
    return edit.name.isEmpty() ? text::trimmed(typedName) : edit.name;
}

bool secretEditCanSave(const SecretEdit &edit, const SecretEditForm &form)
{
    // Only the length of the code is checked here, not that it consists of digits.
    if (form.busy || form.code.size() != 6)
        return false;
    if (edit.remove)
        return true;
    if (secretEntryName(edit, form.name).isEmpty())
        return false;
    // A login needs just its name and password here: empty origins, username or TOTP secret don't
    // hold back the save.
    return edit.kind == SecretEdit::Kind::login ? !form.password.isEmpty() : !form.value.isEmpty();
}

// Empty pieces are dropped, so "a, ,b," gives "a" and "b", and blank text gives an empty list.
QStringList originsFromText(const QString &text)
{
    QStringList origins;
    for (const QString &piece : text.split(QLatin1Char(',')))
        if (const QString origin = text::trimmed(piece); !origin.isEmpty())
            origins << origin;
    return origins;
}

QString maskedRepositoryURL(const QString &url)
{
    // Addresses without "://", such as git@host:path, are returned unchanged.
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme < 0)
        return url;
    const qsizetype authorityStart = scheme + 3;
    qsizetype authorityEnd = url.indexOf(QLatin1Char('/'), authorityStart);
    if (authorityEnd < 0)
        authorityEnd = url.size();
    // Searches backwards from the end of the host part, so an "@" in the path is ignored and one
    // inside a password doesn't cut the masking short.
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return url;
    // An ssh address names the account to log in as ("git"), which is no secret and which the
    // server needs to clone; only a password written beside it is one.
    if (url.left(scheme).compare(QLatin1String("ssh"), Qt::CaseInsensitive) == 0
        && !QStringView(url).sliced(authorityStart, at - authorityStart).contains(QLatin1Char(':')))
        return url;
    return url.left(authorityStart) + QStringLiteral("\u2022\u2022\u2022") + url.mid(at);
}

// `origin` may be null. It receives the masked address, also when the address then turns out to
// have a problem, and stays untouched when there is no remote.
PreflightCheck originCheck(const ShellResult &remote, std::optional<QString> *origin)
{
    const QString url = text::trimmed(remote.stdout);
    if (remote.exitCode != 0 || remote.timedOut || url.isEmpty())
        return {QUuid::createUuid(),
                QStringLiteral("The repository has no origin remote: push it to GitHub or GitLab first, then enter its URL."), false};
    // A token written into the origin's address is never put on screen.
    const QString shown = maskedRepositoryURL(url);
    if (origin)
        *origin = shown;
    // The address is judged as it was written, while the message is built with the masked form.
    if (const std::optional<QString> problem = repositoryURLProblem(url))
        return {QUuid::createUuid(), QStringLiteral("origin is ") + shown + QStringLiteral(": ") + *problem, false};
    return {QUuid::createUuid(), QStringLiteral("origin: ") + shown, true};
}

PreflightCheck workflowCommittedCheck(const QString &path, const ShellResult &listed, const ShellResult &status)
{
    // Both must hold: the listing command succeeded in time, and the status output is blank, so a
    // known file with local changes doesn't pass.
    if (listed.exitCode == 0 && !listed.timedOut && text::trimmed(status.stdout).isEmpty())
        return {QUuid::createUuid(), path + QStringLiteral(" is committed"), true};
    return {QUuid::createUuid(), path + QStringLiteral(" isn't committed: commit and push it, or the server won't have it"), false};
}

PreflightCheck uncommittedCheck(const ShellResult &status)
{
    qsizetype count = 0;
    for (const QString &line : status.stdout.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            ++count;
    if (count == 0)
        return {QUuid::createUuid(), QStringLiteral("No uncommitted changes"), true};
    return {QUuid::createUuid(),
            QString::number(count) + QStringLiteral(" uncommitted change") + (count == 1 ? QString() : QStringLiteral("s"))
                + QStringLiteral(": the server gets only what's pushed"),
            false};
}

PreflightCheck pushedCheck(const ShellResult &revList)
{
    bool number = false;
    const qlonglong count = text::trimmed(revList.stdout).toLongLong(&number, 10);
    // The `number` flag matters because toLongLong() returns 0 for text it can't read, which would
    // otherwise pass as a fully pushed branch.
    if (revList.exitCode != 0 || revList.timedOut || !number)
        return {QUuid::createUuid(), QStringLiteral("The branch has no upstream: push it first (git push -u origin HEAD)"), false};
    if (count == 0)
        return {QUuid::createUuid(), QStringLiteral("The branch is pushed"), true};
    return {QUuid::createUuid(),
            QString::number(count) + QStringLiteral(" commit") + (count == 1 ? QString() : QStringLiteral("s"))
                + QStringLiteral(" not pushed yet"),
            false};
}

// Returns a negative, zero or positive number; only the sign has meaning. "COR-9" sorts before
// "COR-10": the prefixes match, then the runs "9" and "10" differ in length, 1 against 2, which
// gives -1.
int naturalCompare(const QString &a, const QString &b)
{
    // The system collator orders digits as text where it is built without a numeric mode, so
    // runs of digits are compared here by their value, everything else without regard to case.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            // Values compare by their digits once leading zeros are gone: longer is larger.
            QStringView runA = QStringView(a).sliced(i, endA - i);
            QStringView runB = QStringView(b).sliced(j, endB - j);
            // Stops at one digit, so "000" becomes "0" and not an empty run. "007" and "7" both
            // become "7" and count as equal.
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.sliced(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.sliced(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            if (const int order = runA.compare(runB); order != 0)
                return order;
            // Each side skips its own whole run, zeros included, as equal values can have
            // different lengths.
            i = endA;
            j = endB;
            continue;
        }
        // Also handles a digit facing a non-digit, which are compared as plain characters.
        if (const int order = QStringView(a).sliced(i, 1).compare(QStringView(b).sliced(j, 1), Qt::CaseInsensitive); order != 0)
            return order;
        ++i;
        ++j;
    }
    // All shared positions matched, so the text with something left sorts later: "COR" comes
    // before "COR-1".
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

// A missing config and a config without a tracker kind both count as the local board.
bool movesLocalBoard(const ServiceConfig *config)
{
    return !config || !config->tracker.kind || *config->tracker.kind == u"local";
}

QList<Issue> openTasks(const QList<Issue> &board, const ServiceConfig *config)
{
    // Without a config the terminal states are unknown, so no task is offered at all.
    if (!config)
        return {};
    // Both sides are lowercased, so a terminal state "Done" also matches an issue in "done".
    QSet<QString> terminal;
    for (const QString &state : config->tracker.terminalStates)
        terminal.insert(state.toLower());
    QList<Issue> open;
    for (const Issue &issue : board)
        if (!terminal.contains(issue.state.toLower()))
            open << issue;
    // Different identifiers such as "T-01" and "T-1" can compare as equal; the stable sort keeps
    // those in board order.
    std::stable_sort(open.begin(), open.end(), [](const Issue &a, const Issue &b) { return naturalCompare(a.identifier, b.identifier) < 0; });
    return open;
}

std::optional<QString> workflowInRepository(const QString &repoPath, const QString &workflowPath)
{
    const QString prefix = repoPath + QLatin1Char('/');
    if (!workflowPath.startsWith(prefix))
        return std::nullopt;
    return workflowPath.mid(prefix.size());
}

QString failedTasksNote(int failed, int total)
{
    return QString::number(failed) + QStringLiteral(" of ") + QString::number(total)
           + QStringLiteral(" tasks couldn't be created on the server; they're still on this computer's board.");
}

} // namespace corvane
