#pragma once

#include "model/JSONValue.h"
#include "workflow/WorkflowDocument.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvane {

// How the settings form and its sections reach the document being edited and the form's one
// edit-error line. Every change is one edit of a copy of the document: the copy is adopted only
// when the edit answers no error, and the answer (an error, or none) becomes the error line.
struct DocumentBinding
{
    // Changes the copy it is given; answers nothing, or the key path, ": " and why it failed.
    using Edit = std::function<std::optional<QString>(WorkflowDocument &)>;

    std::function<WorkflowDocument()> document;
    // Applies one edit as above and answers what it answered.
    std::function<std::optional<QString>(const Edit &)> edit;

    // A binding over a document held by the caller.
    static DocumentBinding over(std::function<WorkflowDocument()> document, std::function<void(const WorkflowDocument &)> setDocument,
                                std::function<void(const std::optional<QString> &)> setEditError);

    // Writes one value (absent removes the key) and reports a refusal as the key path
    // `errorPath`, ": " and the reason (also into `error`). True when the document took the edit.
    bool write(const QStringList &path, const std::optional<JSONValue> &value, const QStringList &errorPath,
               QString *error = nullptr) const;
    bool write(const QStringList &path, const std::optional<JSONValue> &value) const { return write(path, value, path); }
    // Writes every value to one copy and adopts it only when all were taken: at the first refused
    // one, none is kept, and the error line names that one's key path.
    bool writeAll(const QList<std::pair<QStringList, std::optional<JSONValue>>> &values) const;
    // A text field's value: trimmed of white space and line breaks; nothing left removes the key.
    bool writeTrimmed(const QString &text, const QStringList &path) const;
    // A script: a literal block with plain line ends; a blank one removes the key.
    bool writeScript(const QString &text, const QStringList &path) const;
};

} // namespace corvane
