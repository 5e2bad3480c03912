#include "ui/sandboxes/LinkEdits.h"

namespace corvane::LinkEdits {

namespace {

QStringList pathOf(const QString &key)
{
    return key.split(QLatin1Char('.'));
}

// The edit on a copy, kept only when it worked.
std::optional<QString> apply(WorkflowDocument &doc, const QString &key,
                             const std::function<Result<void, WorkflowEditError>(WorkflowDocument &)> &edit)
{
    WorkflowDocument attempt = doc;
    const Result<void, WorkflowEditError> result = edit(attempt);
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
    if (!list.isEmpty()) {
        const JSONValue value(list);
        return apply(doc, key, [&](WorkflowDocument &d) {
            if (const std::optional<QStringList> lines = WorkflowDocument::blockListLines(value))
                return d.setValue(path, WorkflowDocument::Replacement(WorkflowDocument::BlockLines{*lines}), value);
            return d.setValue(path, WorkflowDocument::Replacement(WorkflowDocument::Inline{WorkflowDocument::inlineYAML(value)}),
                              value);
        });
    }
    const QString other = kind == LinkDraft::Kind::package ? QStringLiteral("services") : QStringLiteral("packages");
    const std::optional<JSONValue> links = doc.value({QStringLiteral("links")});
    const bool keepBlock = doc.value({QStringLiteral("links"), other}).has_value()
                           || (links && links->isObject() && links->toObject().size() >= 2);
    return apply(doc, key, [&](WorkflowDocument &d) {
        return d.setValue(keepBlock ? path : QStringList{QStringLiteral("links")}, std::nullopt, std::nullopt);
    });
}

std::optional<QString> saveFromEditor(WorkflowDocument &doc, const LinkDraft &draft, const JSONValue &object)
{
    JSONValue::Array list = linkList(doc, draft.kind);
    if (draft.index && *draft.index >= 0 && *draft.index < list.size())
        list[*draft.index] = object;
    else
        list.append(object);
    return writeLinkList(doc, draft.kind, list);
}

std::optional<QString> removeEntry(WorkflowDocument &doc, LinkDraft::Kind kind, int index)
{
    JSONValue::Array list = linkList(doc, kind);
    if (index < 0 || index >= list.size())
        return std::nullopt;
    list.removeAt(index);
    return writeLinkList(doc, kind, list);
}

std::optional<QString> writeProjectList(WorkflowDocument &doc, const QString &key, const QStringList &names)
{
    const QStringList path{key};
    if (names.isEmpty())
        return apply(doc, key, [&](WorkflowDocument &d) { return d.setValue(path, std::nullopt, std::nullopt); });
    JSONValue::Array array;
    for (const QString &name : names)
        array.append(JSONValue(name));
    const JSONValue value(array);
    return apply(doc, key, [&](WorkflowDocument &d) {
        return d.setValue(path, WorkflowDocument::Replacement(WorkflowDocument::Inline{WorkflowDocument::inlineYAML(value)}),
                          value);
    });
}

std::optional<QString> writeLandingState(WorkflowDocument &doc, const QString &state)
{
    const QString key = QStringLiteral("linked_tasks_state");
    const QStringList path{key};
    if (state == QLatin1String("Backlog"))
        return apply(doc, key, [&](WorkflowDocument &d) { return d.setValue(path, std::nullopt, std::nullopt); });
    const JSONValue value(state);
    return apply(doc, key, [&](WorkflowDocument &d) {
        return d.setValue(path, WorkflowDocument::Replacement(WorkflowDocument::Inline{WorkflowDocument::inlineYAML(value)}),
                          value);
    });
}

} // namespace corvane::LinkEdits
