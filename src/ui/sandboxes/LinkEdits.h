#pragma once

#include "model/JSONValue.h"
#include "workflow/WorkflowDocument.h"

#include <QStringList>
#include <QUuid>

#include <optional>

// The edits of the Links settings section: every change goes into the workflow document in
// memory, line by line; the form saves the file later. Each edit answers the form's edit-error
// text: none when it worked, else the key and why, with the document unchanged.
namespace corvane {

// Which link entry one opening of the link editor edits. Every opening gets a new id, so the
// sheet starts again from the entry and not from what was typed the last time.
struct LinkDraft
{
    enum class Kind { package, service };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::package;
    std::optional<int> index;     // none for a new entry
    std::optional<JSONValue> raw; // the entry as the document holds it; none for a new entry

    static LinkDraft added(Kind kind) { return {QUuid::createUuid(), kind, std::nullopt, std::nullopt}; }
    static LinkDraft editing(Kind kind, int index, JSONValue raw) { return {QUuid::createUuid(), kind, index, std::move(raw)}; }
};

namespace LinkEdits {

// "links.packages" or "links.services".
QString listKey(LinkDraft::Kind kind);
// The document's list of that kind; a missing value or one that is not a list is empty.
JSONValue::Array linkList(const WorkflowDocument &doc, LinkDraft::Kind kind);
// Writes the list; an empty one removes its key, and the whole `links:` block when nothing else is in it.
std::optional<QString> writeLinkList(WorkflowDocument &doc, LinkDraft::Kind kind, const JSONValue::Array &list);
// Puts the editor's object in place of the draft's entry, or at the end when it is new or gone.
std::optional<QString> saveFromEditor(WorkflowDocument &doc, const LinkDraft &draft, const JSONValue &object);
// Drops the entry at `index` of the list.
std::optional<QString> removeEntry(WorkflowDocument &doc, LinkDraft::Kind kind, int index);
// `share_with` or `accept_tasks_from` at the top level; an empty list removes the key.
std::optional<QString> writeProjectList(WorkflowDocument &doc, const QString &key, const QStringList &names);
// `linked_tasks_state`; "Backlog", the default, removes the key.
std::optional<QString> writeLandingState(WorkflowDocument &doc, const QString &state);

} // namespace LinkEdits
} // namespace corvane
