#include "orchestrator/ListOrderings.h"

#include "workflow/EnvironmentLayers.h"

namespace corvane {

const QStringList &secretNameMarkers()
{
    static const QStringList markers = {
        QStringLiteral("KEY"),  QStringLiteral("TOKEN"), QStringLiteral("SECRET"),     QStringLiteral("PASSWORD"),
        QStringLiteral("PASS"), QStringLiteral("AUTH"),  QStringLiteral("CREDENTIAL"), QStringLiteral("PAT"),
    };
    return markers;
}

bool isSecretVariableName(const QString &name)
{
    const QString upper = name.toUpper();
    for (const QString &marker : secretNameMarkers()) {
        if (upper.contains(marker))
            return true;
    }
    return false;
}

QStringList secretVariableValues(const Environment &global, const Environment &project)
{
    QStringList values;
    const auto add = [&values](const QString &value) {
        if (!value.isEmpty() && !values.contains(value))
            values.append(value);
    };
    const Environment layered = EnvironmentLayers::merge(global, project);
    QStringList names = layered.keys();
    names.sort(); // a stable order for the masking list
    for (const QString &name : names) {
        if (isSecretVariableName(name))
            add(layered.value(name));
    }
    QStringList reserved = EnvironmentLayers::reservedNames().values();
    reserved.sort();
    for (const QString &name : reserved) {
        if (project.contains(name))
            add(project.value(name));
    }
    return values;
}

QHash<QString, Issue> issuesById(const QList<Issue> &issues)
{
    QHash<QString, Issue> index;
    for (const Issue &issue : issues) {
        if (!index.contains(issue.id))
            index.insert(issue.id, issue);
    }
    return index;
}

Environment overlayEnvironment(const Environment &process, const Environment &layered)
{
    Environment result = process;
    for (auto it = layered.cbegin(); it != layered.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

} // namespace corvane
