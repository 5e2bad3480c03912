/*
 * Converts a project to and from its JSON record and hashes it. The reading side starts from a
 * default-constructed project, overwrites it field by field through one reader, and asks that
 * reader only at the end whether the record failed.
 */
#include "model/Project.h"

#include "model/JSONRecordReader.h"
#include "platform/Clock.h"

#include <QRegularExpression>

namespace corvane {

QDateTime Project::now()
{
    return Clock::system().wallNow();
}

JSONValue Project::toJson(DateCoding dates) const
{
    // The date coding isn't recorded in the result, so fromJson has to be given the same one.
    return JSONValue{
        {"id", id.toString(QUuid::WithoutBraces).toUpper()},
        {"name", name},
        {"repoPath", repoPath},
        {"workflowPath", workflowPath},
        {"colorIndex", colorIndex},
        {"symbol", symbol},
        {"autoStart", autoStart},
        {"createdAt", encodeDate(createdAt, dates)},
        {"allowAgentsOnHost", allowAgentsOnHost},
    };
}

Result<Project, QString> Project::fromJson(const JSONValue &json, DateCoding dates, const QDateTime &readingTime)
{
    JSONRecordReader reader(json);
    Project project;
    if (const auto id = reader.optionalString("id")) {
        // QUuid::fromString also takes other spellings, such as one in braces; this form admits
        // only the plain hyphenated text, in either letter case.
        static const QRegularExpression uuidForm(
            QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        if (!uuidForm.match(*id).hasMatch())
            reader.fail(QStringLiteral("\"id\" is not a UUID"));
        project.id = QUuid::fromString(*id);
    }
    project.name = reader.requiredString("name");
    project.repoPath = reader.requiredString("repoPath");
    project.workflowPath = reader.requiredString("workflowPath");
    project.colorIndex = reader.optionalInt("colorIndex").value_or(0);
    project.symbol = reader.optionalString("symbol").value_or(defaultSymbol);
    project.autoStart = reader.optionalBool("autoStart").value_or(false);
    // Without a valid reading time, this keeps the time set when the project was constructed
    // above.
    project.createdAt = reader.optionalDate("createdAt", dates)
                            .value_or(readingTime.isValid() ? readingTime : project.createdAt);
    project.allowAgentsOnHost = reader.optionalBool("allowAgentsOnHost").value_or(false);
    // No failure returns earlier, so a half-filled project must not leave before this check.
    if (!reader.ok())
        return reader.error();
    return project;
}

size_t qHash(const Project &project, size_t seed) noexcept
{
    // Covers the nine fields the defaulted == compares, so equal projects hash alike; a new field
    // joins == by itself but not this list.
    return qHashMulti(seed, project.id, project.name, project.repoPath, project.workflowPath, project.colorIndex,
                      project.symbol, project.autoStart, project.createdAt, project.allowAgentsOnHost);
}

} // namespace corvane
