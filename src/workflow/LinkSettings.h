#pragma once

#include "model/JSONValue.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// A package the project's code installs or builds against (`links.packages`).
struct PackageLink
{
    enum class From { registry, git, source };
    static QString fromRawValue(From from);
    static std::optional<From> fromFromRawValue(const QString &raw);

    QString name;
    From from = From::registry;
    std::optional<QString> registry;
    std::optional<QString> url;
    std::optional<QString> project;
    std::optional<QString> ref;
    std::optional<QString> tokenEnv; // the variable holding the token, never the token
    QString username = QStringLiteral("oauth2");

    friend bool operator==(const PackageLink &, const PackageLink &) = default;
};

// A service the project's code calls (`links.services`): hosted at a URL, or another
// project's app run next to the agent.
struct ServiceLink
{
    QString name;
    QString env; // receives the service's address
    std::optional<QString> url;
    std::optional<QString> project;
    std::optional<QString> ref;
    std::optional<int> port;

    friend bool operator==(const ServiceLink &, const ServiceLink &) = default;
};

// What a project uses from outside its repository and whom it lets use it.
struct LinkSettings
{
    QList<PackageLink> packages;
    QList<ServiceLink> services;
    QStringList shareWith;
    QStringList acceptTasksFrom;
    QString linkedTaskState = QStringLiteral("Backlog");
    QStringList errors; // one sentence per refused entry: packages first, then services

    // The values of the top-level keys `links`, `share_with`, `accept_tasks_from` and
    // `linked_tasks_state` (nullptr when missing). Never fails.
    static LinkSettings parse(const JSONValue *links, const JSONValue *shareWith, const JSONValue *acceptTasksFrom,
                              const JSONValue *linkedTaskState);

    // The projects this one links to: those of the packages, then of the services, each once.
    QStringList linkedProjects() const;

    friend bool operator==(const LinkSettings &, const LinkSettings &) = default;
};

// A letter or "_" first, then only "_" and ASCII letters and digits.
bool isEnvironmentVariableName(const QString &name);
// An http(s) URL with a host and without user information.
bool isHTTPURL(const QString &text);
// Why a variable can't hold a package token, or absent when it can.
std::optional<QString> tokenEnvProblem(const QString &name);

} // namespace corvane
