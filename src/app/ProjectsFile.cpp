#include "app/ProjectsFile.h"

#include "git/DataDirectory.h"
#include "model/StoreFile.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>

namespace corvane::ProjectsFile {

namespace {

const StoreFileRead projectsFile{QStringLiteral("projects.json"), 64 * 1024 * 1024, true, QStringLiteral("the projects")};

// The entries of a file that could be read only after the start, by path: the projects that this
// run never loaded, written back after its own at each of its saves, so that the next start loads
// them. GUI thread only, as every save.
QHash<QString, QList<JSONValue>> &lateEntries()
{
    static QHash<QString, QList<JSONValue>> entries;
    return entries;
}

std::optional<QString> entryId(const JSONValue &entry)
{
    const std::optional<JSONValue> id = entry.lookup(QStringLiteral("id"));
    if (!id || !id->isString())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id->toString());
    return uuid.isNull() ? std::nullopt : std::optional(uuid.toString());
}

// Moves an unusable file out of the way so that the next save cannot overwrite it.
void moveAside(const QString &path, const QDateTime &now, const QString &reason, Loaded &loaded)
{
    const auto aside = setStoreFileAside(path, now);
    if (aside.ok())
        loaded.logMessages << QStringLiteral("action=projects_load outcome=backed_up reason=%1 backup=%2").arg(reason, *aside);
    else
        loaded.logMessages << QStringLiteral("action=projects_load outcome=failed reason=%1 backup_failed=true error=%2")
                                  .arg(reason, aside.error().message);
}

QString uppercaseId(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

JSONValue withId(const JSONValue &entry, const QUuid &id)
{
    JSONValue::Object members = entry.toObject();
    members[QStringLiteral("id")] = JSONValue(uppercaseId(id));
    return JSONValue(std::move(members));
}

} // namespace

QString defaultPath()
{
    return dataDirectory() + QStringLiteral("/projects.json");
}

Loaded load(const QString &path, const QDateTime &readingTime)
{
    Loaded loaded;
    removeStoreTemporaries(path, projectsFile);
    const auto read = readStoreFile(path, projectsFile);
    if (!read.ok() && read.error().missing())
        return loaded;
    if (!read.ok() && !read.error().fileAtFault()) {
        // The file may be fine: it stays, and no save writes over it in this run.
        loaded.logMessages << QStringLiteral("action=projects_load outcome=kept reason=read_failed error=") + read.error().message;
        return loaded;
    }
    if (!read.ok()) {
        loaded.logMessages << QStringLiteral("action=projects_load outcome=failed error=") + read.error().message;
        moveAside(path, readingTime, QStringLiteral("unreadable_file"), loaded);
        return loaded;
    }
    const std::optional<JSONValue> json = JSONValue::parse(withoutByteOrderMark(read->bytes));
    if (!json || !json->isArray()) {
        moveAside(path, readingTime, QStringLiteral("not_a_json_array"), loaded);
        return loaded;
    }

    const JSONValue::Array &entries = json->toArray();
    QSet<QUuid> seenIds;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const JSONValue &entry = entries[index];
        Result<Project, QString> read = Project::fromJson(entry, DateCoding::SecondsSince2001, readingTime);
        if (!read) {
            loaded.keptEntries.append(entry);
            loaded.logMessages << QStringLiteral("action=projects_load outcome=kept reason=unreadable_entry entry=%1 error=%2")
                                      .arg(index + 1)
                                      .arg(read.error());
            continue;
        }
        Project project = std::move(read).value();
        const std::optional<JSONValue> id = entry.lookup(QStringLiteral("id"));
        bool idChanged = !id || id->isNull();
        // Projects are told apart by id (orchestrators, secrets, links): a copied entry gets an
        // id of its own rather than being shadowed by the first.
        if (seenIds.contains(project.id)) {
            const QUuid shared = project.id;
            project.id = QUuid::createUuid();
            idChanged = true;
            loaded.logMessages << QStringLiteral("action=projects_load outcome=new_id reason=duplicate_id project=%1 id=%2 new_id=%3")
                                      .arg(project.name, uppercaseId(shared), uppercaseId(project.id));
        }
        seenIds.insert(project.id);
        loaded.needsSave = loaded.needsSave || idChanged;
        if (!QFileInfo::exists(project.repoPath)) {
            // Written back as read, members this version doesn't know included; only an id
            // given just now is added.
            loaded.keptEntries.append(idChanged ? withId(entry, project.id) : entry);
            loaded.logMessages << QStringLiteral("action=projects_load outcome=kept reason=repository_missing project=%1 path=%2")
                                      .arg(project.name, project.repoPath);
            continue;
        }
        loaded.projects.append(std::move(project));
    }
    return loaded;
}

QString save(const QString &path, const QList<Project> &projects, const QList<JSONValue> &keptEntries)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    if (storeFileHeld(path)) {
        // The file failed to read at the start; once it reads, what it holds is kept.
        const Loaded loaded = load(path, QDateTime::currentDateTimeUtc());
        if (!storeFileHeld(path)) {
            for (const QString &message : loaded.logMessages)
                qWarning("%s", qUtf8Printable(message));
            QList<JSONValue> &late = lateEntries()[key];
            late.clear();
            for (const Project &project : loaded.projects)
                late.append(project.toJson(DateCoding::SecondsSince2001));
            late.append(loaded.keptEntries);
        }
    }
    JSONValue::Array array;
    array.reserve(projects.size() + keptEntries.size());
    QSet<QString> ids;
    for (const Project &project : projects) {
        array.append(project.toJson(DateCoding::SecondsSince2001));
        ids.insert(project.id.toString());
    }
    for (const JSONValue &entry : keptEntries) {
        array.append(entry);
        if (const std::optional<QString> id = entryId(entry))
            ids.insert(*id);
    }
    for (const JSONValue &entry : lateEntries().value(key)) {
        const std::optional<QString> id = entryId(entry);
        if (!id || !ids.contains(*id))
            array.append(entry);
    }

    const QByteArray data = JSONValue(std::move(array)).jsonData(true) + '\n';
    const auto written = writeStoreFile(path, data, projectsFile);
    return written.ok() ? QString() : written.error().message;
}

} // namespace corvane::ProjectsFile
