/*
 * Turns single changes to the workflow document into all-or-nothing edits. The write methods wrap
 * their change in a function and pass it to `edit`, which over() builds: it runs the change on a
 * copy, reports the outcome and stores the copy only when nothing was refused.
 */
#include "ui/editor/DocumentBinding.h"

namespace corvane {

DocumentBinding DocumentBinding::over(std::function<WorkflowDocument()> document, std::function<void(const WorkflowDocument &)> setDocument,
                                      std::function<void(const std::optional<QString> &)> setEditError)
{
    // `document` is copied into the lambda, not moved, because the returned binding needs it as
    // well.
    auto edit = [document, setDocument = std::move(setDocument), setEditError = std::move(setEditError)](const Edit &change) {
        WorkflowDocument copy = document();
        std::optional<QString> refused = change(copy);
        // Called on success too, with no value, so an accepted edit clears the error left by an
        // earlier one.
        setEditError(refused);
        if (!refused)
            setDocument(copy);
        return refused;
    };
    return {std::move(document), std::move(edit)};
}

namespace {

std::optional<QString> refusal(const Result<void, WorkflowEditError> &written, const QStringList &path)
{
    if (written.ok())
        return std::nullopt;
    return path.join(QLatin1Char('.')) + QStringLiteral(": ") + written.error().message();
}

} // namespace

bool DocumentBinding::write(const QStringList &path, const std::optional<JSONValue> &value, const QStringList &errorPath,
                            QString *error) const
{
    const std::optional<QString> refused = edit([&](WorkflowDocument &copy) { return refusal(copy.setJSON(path, value), errorPath); });
    if (refused && error)
        *error = *refused;
    return !refused;
}

bool DocumentBinding::writeAll(const QList<std::pair<QStringList, std::optional<JSONValue>>> &values) const
{
    return !edit([&](WorkflowDocument &copy) -> std::optional<QString> {
        for (const auto &[path, value] : values) {
            // Values already set live only in the copy, so returning here drops them together with
            // the refused one.
            if (auto refused = refusal(copy.setJSON(path, value), path))
                return refused;
        }
        return std::nullopt;
    });
}

bool DocumentBinding::writeTrimmed(const QString &text, const QStringList &path) const
{
    const QString trimmed = text.trimmed();
    return write(path, trimmed.isEmpty() ? std::nullopt : std::optional<JSONValue>(trimmed));
}

bool DocumentBinding::writeScript(const QString &text, const QStringList &path) const
{
    return !edit([&](WorkflowDocument &copy) { return refusal(copy.setText(path, text), path); });
}

} // namespace corvane
