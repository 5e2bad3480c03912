#pragma once

#include "model/JSONFields.h"
#include "model/JSONValue.h"
#include "ui/editor/DocumentBinding.h"
#include "workflow/ServiceConfig.h"
#include "workflow/WorkflowDocument.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace corvane {

// An item open in an editor sheet: a fresh id per press of Add or Edit; the position and the
// element as the document held them when Edit was pressed (absent for a new item).
struct ItemDraft
{
    QUuid id = QUuid::createUuid();
    std::optional<int> index;
    std::optional<JSONValue> raw;
};

// One list of items under a parent block (`verify.checks`, `signals.schedules`, `signals.watch`).
struct ItemList
{
    QString parent;
    QString key;

    QStringList path() const { return {parent, key}; }
    // The elements the document holds; anything but a list reads as empty.
    JSONValue::Array read(const WorkflowDocument &doc) const;
    // Writes the whole list back; an emptied list removes its key, or the parent block when that
    // holds nothing else. Refusals are reported under the list's path.
    bool write(const DocumentBinding &binding, const JSONValue::Array &items, QString *error = nullptr) const;
    // The item at the draft's position when that still exists, else appended. Nothing, or the
    // message of the refused write.
    std::optional<QString> save(const DocumentBinding &binding, const JSONValue &item, const ItemDraft &draft) const;
    bool remove(const DocumentBinding &binding, int index) const;
    // Swaps the item with its neighbour `step` away; nothing when either position is gone.
    bool move(const DocumentBinding &binding, int index, int step) const;
};

// A member read as text with JSONValue::stringValue; absent for a non-object or missing key.
std::optional<QString> memberText(const std::optional<JSONValue> &value, const QString &key);
// The scalar elements of a list member as text, in order; empty for anything else.
QStringList memberTexts(const std::optional<JSONValue> &value, const QString &key);

// The states a new signal task may land in, with `current` first when it is not among them.
QStringList landingStateChoices(const ServiceConfig &config, const QString &current);
// The project's own landing state: `signals.state`, else "Backlog".
QString projectLandingState(const ServiceConfig &config);

struct StateOption
{
    QString title;
    QString value;
    friend bool operator==(const StateOption &, const StateOption &) = default;
};
StateOption landingStateOption(const QString &state, const ServiceConfig &config);
// "Project default (…)" for the empty value, then the project's choices.
QList<StateOption> projectDefaultStateOptions(const ServiceConfig &config);

// Whether `names` holds `name`, letters compared without regard to case, as the configuration
// compares the names of schedules and watchers.
bool containsNameIgnoringCase(const QSet<QString> &names, const QString &name);
// `base`, else base-2, base-3… the first not taken (case ignored).
QString uniqueName(const QString &base, const QSet<QString> &taken);
// Removes the item's path ("signals.schedules[0]" and one ".") from the front of each problem.
QStringList itemProblems(const QStringList &problems, const QString &listPath);

} // namespace corvane
