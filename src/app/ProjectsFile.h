#pragma once

#include "model/JSONValue.h"
#include "model/Project.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

// The list of local projects, `projects.json` in the data directory: one pretty-printed JSON
// array, `createdAt` in seconds since 2001-01-01 UTC.
//
// No project is ever lost through this file: an entry that cannot be read, or whose repository
// folder is missing (an unmounted disk), is not loaded but kept as it was and written back after
// the loaded projects at every save; a file that is not a JSON array is moved aside to a backup
// before anything can overwrite it. A file that could not be read for a passing reason stays where
// it is, and no save replaces it until it reads: each save reads it again first, and once it reads,
// the entries it holds are written back after the caller's at every save of this run (the next start
// loads them). Loading first removes the temporaries of saves that
// a crash cut short. An entry without an id gets one, and `needsSave` asks the
// caller to write it back at once so that the id stays the same from then on. So does an entry
// whose id an earlier entry already has: it gets a new id.
namespace ProjectsFile {

struct Loaded
{
    QList<Project> projects;      // readable entries whose repository folder exists, in file order
    QList<JSONValue> keptEntries; // entries written back unchanged (but for a new id) after `projects`
    QStringList logMessages;      // entries not loaded or given a new id ("action=projects_load ...")
    bool needsSave = false;       // an id was generated
};

QString defaultPath(); // projects.json in the data directory

// `readingTime` is the `createdAt` of entries without one.
Loaded load(const QString &path, const QDateTime &readingTime);

// Writes the projects followed by the kept entries, whole and atomically. Gives the error text
// of a failed write, empty on success.
QString save(const QString &path, const QList<Project> &projects, const QList<JSONValue> &keptEntries);

} // namespace ProjectsFile
} // namespace corvane
