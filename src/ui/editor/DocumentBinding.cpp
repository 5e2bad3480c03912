#include "ui/editor/DocumentBinding.h"

namespace corvane {

DocumentBinding DocumentBinding::over(std::function<WorkflowDocument()> document, std::function<void(const WorkflowDocument &)> setDocument,
                                      std::function<void(const std::optional<QString> &)> setEditError)
{
    auto edit = [document, setDocument = std::move(setDocument), setEditError = std::move(setEditError)](const Edit &change) {
        WorkflowDocument copy = document();
        std::optional<QString> refused = change(copy);
        setEditError(refused);
        if (!refused)
            setDocument(copy);
        return refused;
    };
    return {std::move(document), std::move(edit)};
}

bool DocumentBinding::write(const QStringList &path, const std::optional<JSONValue> &value, const QStringList &errorPath,
                            QString *error) const
{
    const std::optional<QString> refused = edit([&](WorkflowDocument &copy) -> std::optional<QString> {
        const auto written = copy.setJSON(path, value);
        if (written.ok())
            return std::nullopt;
        return errorPath.join(QLatin1Char('.')) + QStringLiteral(": ") + written.error().message();
    });
    if (refused && error)
        *error = *refused;
    return !refused;
}

} // namespace corvane
