#pragma once

#include "links/LinkPlan.h"
#include "ui/sandboxes/LinkEdits.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

// What the Links card of the workflow settings form shows: a row per package and service of
// the document, whether the project a link names lets this one use it, the landing states a
// linked task can be given, and the problem list.
namespace corvane::LinksSection {

struct LinkStatus
{
    bool ok = false;
    QString text;
    friend bool operator==(const LinkStatus &, const LinkStatus &) = default;
};

struct LinkRow
{
    QString symbol;
    QString title;
    QString detail;
    std::optional<LinkStatus> status;
    friend bool operator==(const LinkRow &, const LinkRow &) = default;
};

// Whether the project named `project` exists here and shares with `projectName`; none for no name.
std::optional<LinkStatus> linkStatus(const std::optional<QString> &project, const QString &projectName,
                                     const QList<LinkedProjectInfo> &others);
LinkRow packageRow(const JSONValue &element, const QString &projectName, const QList<LinkedProjectInfo> &others);
LinkRow serviceRow(const JSONValue &element, const QString &projectName, const QList<LinkedProjectInfo> &others);

struct LandingOption
{
    QString name;  // the value written
    QString label; // the name, marked when agents pick such a task up at once
    friend bool operator==(const LandingOption &, const LandingOption &) = default;
};
QList<LandingOption> landingOptions(const ServiceConfig &config);
// Tasks from another project's agent would run without anyone looking at them first.
bool landingStateRunsUnreviewed(const ServiceConfig &config);

// The address variables of the other service links, as the document writes them.
QSet<QString> takenEnv(const JSONValue::Array &services, const LinkDraft &draft);
// The other projects an add menu offers: those not yet in `current`, in their order.
QStringList addableProjects(const QStringList &current, const QList<LinkedProjectInfo> &others);
// The parser's complaints, then the link plan's, each text once.
QStringList problemList(const QStringList &linkErrors, const QStringList &planProblems);

} // namespace corvane::LinksSection
