/*
 * Writes changes to package links, service links and top-level project settings into a workflow
 * document. Every write goes through `apply`, which tries it on a copy and takes the copy over
 * only on success. Entry edits read the whole list, change it and hand it to `writeLinkList`,
 * which decides whether the key or the whole `links` block goes when nothing is left.
 */
#include "ui/sandboxes/LinkEdits.h"

namespace corvane::LinkEdits {

namespace {

QStringList pathOf(const QString &key)
{
    return key.split(QLatin1Char('.'));
}

// Sets (or, absent, removes) the value at `path` on a copy, kept only when it worked; a refusal
// is reported under `key`.
std::optional<QString> apply(WorkflowDocument &doc, const QString &key, const QStringList &path, const std::optional<JSONValue> &value)
{
    WorkflowDocument attempt = doc;
    const Result<void, WorkflowEditError> result = attempt.setJSON(path, value);
    if (!result.ok())
        return key + QStringLiteral(": ") + result.error().message();
    doc = std::move(attempt);
    return std::nullopt;
}

} // namespace

QString listKey(LinkDraft::Kind kind)
{
    return kind == LinkDraft::Kind::package ? QStringLiteral("links.packages") : QStringLiteral("links.services");
}

JSONValue::Array linkList(const WorkflowDocument &doc, LinkDraft::Kind kind)
{
    const std::optional<JSONValue> value = doc.value(pathOf(listKey(kind)));
    return value && value->isArray() ? value->toArray() : JSONValue::Array();
}

std::optional<QString> writeLinkList(WorkflowDocument &doc, LinkDraft::Kind kind, const JSONValue::Array &list)
{
    const QString key = listKey(kind);
    const QStringList path = pathOf(key);
    if (!list.isEmpty())
        return apply(doc, key, path, JSONValue(list));
    const QString other = kind == LinkDraft::Kind::package ? QStringLiteral("services") : QStringLiteral("packages");
    // The other list is asked for by name because it may be the block's only key, a size of 1.
    // Otherwise two keys are enough to keep the block: with `packages` and one more key only
    // `packages` goes, with `packages` alone the size is 1 and `links` itself goes.
    const std::optional<JSONValue> links = doc.value({QStringLiteral("links")});
    const bool keepBlock = doc.value({QStringLiteral("links"), other}).has_value()
                           || (links && links->isObject() && links->toObject().size() >= 2);
    return apply(doc, key, keepBlock ? path : QStringList{QStringLiteral("links")}, std::nullopt);
}

std::optional<QString> saveFromEditor(WorkflowDocument &doc, const LinkDraft &draft, const JSONValue &object)
{
    JSONValue::Array list = linkList(doc, draft.kind);
    // An index that no longer lies within the list counts like a new entry, so the edited object
    // is appended and not lost.
    if (draft.index && *draft.index >= 0 && *draft.index < list.size())
        list[*draft.index] = object;
    else
        list.append(object);
    return writeLinkList(doc, draft.kind, list);
}

std::optional<QString> removeEntry(WorkflowDocument &doc, LinkDraft::Kind kind, int index)
{
    JSONValue::Array list = linkList(doc, kind);
    // An index outside the list answers success and writes nothing.
    if (index < 0 || index >= list.size())
        return std::nullopt;
    list.removeAt(index);
    return writeLinkList(doc, kind, list);
}

std::optional<QString> writeProjectList(WorkflowDocument &doc, const QString &key, const QStringList &names)
{
    // The key is one path step here; it is not split at dots as `pathOf` does.
    if (names.isEmpty())
        return apply(doc, key, {key}, std::nullopt);
    JSONValue::Array array;
    for (const QString &name : names)
        array.append(JSONValue(name));
    return apply(doc, key, {key}, JSONValue(array)); // a list of texts is written inline
}

std::optional<QString> writeLandingState(WorkflowDocument &doc, const QString &state)
{
    const QString key = QStringLiteral("linked_tasks_state");
    // The explicit optional gives both branches of the conditional a common type.
    return apply(doc, key, {key}, state == QLatin1String("Backlog") ? std::nullopt : std::optional<JSONValue>(JSONValue(state)));
}

} // namespace corvane::LinkEdits
