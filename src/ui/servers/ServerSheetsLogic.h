#pragma once

#include "model/JSONValue.h"
#include "process/ShellResult.h"
#include "remote/RemoteServer.h"
#include "store/TestLogin.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

class Orchestrator;
struct Issue;
struct ServiceConfig;

// --- Add server -------------------------------------------------------------------------------

// The name of the user running the app: what a new server's username starts as.
QString currentLoginName();
QString addServerURLPlaceholder(RemoteServer::Trust trust);
QString addServerHelp(RemoteServer::Trust trust);

// --- Remote secrets ---------------------------------------------------------------------------

// A project's variables and test logins as the server lists them (never their values).
struct SecretsListing
{
    struct Variable
    {
        QString name;
        bool setInApp = false; // "source" is "corvane": removable from here
    };
    struct Login
    {
        QString name;
        QString detail; // "<username> · <origins joined by ', '>"
    };
    QList<Variable> variables;
    QList<Login> logins;
};
// Members missing or of another type count as empty.
SecretsListing secretsListing(const std::optional<JSONValue> &listing);

// One change the user asked for in the secrets view.
struct SecretEdit
{
    enum class Kind { variable, login };
    QUuid id = QUuid::createUuid();
    Kind kind = Kind::variable;
    QString project; // variable: the project on the server
    QString name;    // as listed; empty for a new entry
    bool remove = false;
};

QString secretEditTitle(const SecretEdit &edit);
// The listed name, else the typed one trimmed.
QString secretEntryName(const SecretEdit &edit, const QString &typedName);
struct SecretEditForm
{
    QString name;
    QString value;
    QString password;
    QString code;
    bool busy = false;
};
bool secretEditCanSave(const SecretEdit &edit, const SecretEditForm &form);
// Split at commas, each piece trimmed, empty ones dropped.
QStringList originsFromText(const QString &text);

// --- Adding or moving a project to a server ---------------------------------------------------

// An address with the user part that may hold a token (any user part of https, a password of ssh)
// shown as "•••".
QString maskedRepositoryURL(const QString &url);

struct PreflightCheck
{
    QUuid id = QUuid::createUuid();
    QString text;
    bool ok = false;
};
// The four lines from the git results; `origin` gets the repository address it found (masked).
PreflightCheck originCheck(const ShellResult &remote, std::optional<QString> *origin);
PreflightCheck workflowCommittedCheck(const QString &path, const ShellResult &listed, const ShellResult &status);
PreflightCheck uncommittedCheck(const ShellResult &status);
PreflightCheck pushedCheck(const ShellResult &revList);

// Identifiers in natural order: runs of digits by value, other text without regard to case.
int naturalCompare(const QString &a, const QString &b);
// The moved project's tracker is the local board (also when nothing says otherwise).
bool movesLocalBoard(const ServiceConfig *config);
// Board issues not in a terminal state, by identifier in natural order.
QList<Issue> openTasks(const QList<Issue> &board, const ServiceConfig *config);
// The workflow file's path inside the repository, when it lies there.
std::optional<QString> workflowInRepository(const QString &repoPath, const QString &workflowPath);
QString failedTasksNote(int failed, int total);

} // namespace corvane
