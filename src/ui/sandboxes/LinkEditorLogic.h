#pragma once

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

// The fields of a draft as the sheet opens: from the stored entry, or the defaults of a new one.
Fields prefill(const LinkDraft &draft);
// The entry Save stores: the stored members the form does not use stay as they were.
JSONValue build(const Fields &fields, const LinkDraft &draft);
// In order; Save stays disabled while there is any.
QStringList problems(const Fields &fields, const LinkDraft &draft, const QSet<QString> &takenEnv);
// "Add package", "Edit service", ...
QString title(const LinkDraft &draft);

} // namespace corvane::LinkEditor
