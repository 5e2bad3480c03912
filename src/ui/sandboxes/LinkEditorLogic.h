#pragma once

#include "links/LinkPlan.h"
#include "ui/sandboxes/LinkEdits.h"

#include <QSet>
#include <QStringList>

// What the link editor sheet holds and hands over: its fields filled from the stored entry,
// the object that Save gives the Links section, and the problems that keep Save disabled.
namespace corvane::LinkEditor {

struct Fields
{
    QString name;
    QString from = QStringLiteral("registry");
    QString registry;
    QString url;
    QString project;
    QString ref;
    QString tokenEnv;
    QString username;
    QString env;
    QString port;
    friend bool operator==(const Fields &, const Fields &) = default;
};

// A scalar member as text: a string unchanged, a boolean as true/false, a number in decimal;
// none when missing or a list, an object or null.
std::optional<QString> memberText(const JSONValue::Object &members, const QString &key);

// The fields of a draft as the sheet opens: from the stored entry, or the defaults of a new one.
Fields prefill(const LinkDraft &draft);
// The entry Save stores: the stored members the form does not use stay as they were.
JSONValue build(const Fields &fields, const LinkDraft &draft);
// In order; Save stays disabled while there is any.
QStringList problems(const Fields &fields, const LinkDraft &draft, const QSet<QString> &takenEnv);
// "Add package", "Edit service", ...
QString title(const LinkDraft &draft);

// The captions and choices the sheet derives from its fields.
struct PickerOption
{
    QString label;
    QString value;
    friend bool operator==(const PickerOption &, const PickerOption &) = default;
};
// "Choose…", the other projects, and a project this machine doesn't have when one is named.
QList<PickerOption> projectOptions(const QString &project, const QList<LinkedProjectInfo> &others);
const LinkedProjectInfo *selectedProject(const QString &project, const QList<LinkedProjectInfo> &others);
// Whether the chosen project lets this one use it (`first`) and what the caption says.
std::pair<bool, QString> shareCaption(const LinkedProjectInfo &selected, const QString &projectName);
// Where a source package's code will be in the sandbox.
QString sourceCaption(SandboxProvider provider, const QString &project);
// How the chosen project's app is started next to the agent, or why it can't be.
QString startCaption(const LinkedProjectInfo &selected);
QString portPrompt(const LinkedProjectInfo *selected);
// Why a service next to the agent cannot run with this provider; none with Docker.
std::optional<QString> providerWarning(SandboxProvider provider);

} // namespace corvane::LinkEditor
