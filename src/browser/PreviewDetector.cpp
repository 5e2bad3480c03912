/*
 * Guesses how to install and start a repository's dev server from its package.json and lock files.
 * The lock file picks the package manager, the scripts pick what to run, and the dependencies pick
 * the stack's name, port and extra arguments. The same check runs on the repository root and then
 * on a few usual subfolders, until one gives a suggestion. Nothing is executed or written here.
 */
#include "browser/PreviewDetector.h"

#include "model/StoreFile.h"

#include "model/JSONValue.h"

#include <QDir>
#include <QFile>

namespace corvane::PreviewDetector {

namespace {

// package.json files are small; anything larger is not one worth reading.
constexpr qint64 maxPackageBytes = 4 * 1024 * 1024;

// A missing member and one that is no object both give an empty object, so callers can loop and
// count without checking the shape of the file.
JSONValue::Object objectMember(const JSONValue &json, const char *key)
{
    const std::optional<JSONValue> member = json.lookup(QLatin1String(key));
    return member && member->isObject() ? member->toObject() : JSONValue::Object();
}

// `extra` is appended to the start command and is written in npm's form, with " -- " in front;
// detect rewrites it for the other managers.
struct Stack
{
    const char *dependency;
    const char *name;
    int port;
    const char *extra;
};

// The order matters because the first dependency found wins: a project with both vite and express
// is suggested as Vite on port 5173. Put a framework before the libraries it is commonly used
// with.
const Stack stacks[] = {
    {"next", "Next.js", 3000, " -- -H 0.0.0.0"},
    {"vite", "Vite", 5173, " -- --host 0.0.0.0"},
    {"@remix-run/dev", "Remix", 3000, ""},
    {"nuxt", "Nuxt", 3000, ""},
    {"react-scripts", "Create React App", 3000, ""},
    {"express", "Express", 3000, ""},
};

} // namespace

std::optional<Suggestion> detect(const QString &folder, const std::optional<QString> &subfolder)
{
    const QDir dir(folder);
    // A regular file only, read without waiting: a FIFO named package.json must not hang the wizard.
    const auto read = readRegularFile(dir.filePath(QStringLiteral("package.json")),
                                      StoreFileRead{QStringLiteral("package.json"), maxPackageBytes, true});
    if (!read.ok())
        return std::nullopt;
    const std::optional<JSONValue> package = JSONValue::parse(QByteArrayView(read->bytes));
    if (!package)
        return std::nullopt;
    JSONValue::Object dependencies = objectMember(*package, "dependencies");
    // emplace leaves a name that is already there alone, so the entry from "dependencies" stays.
    // The stack lookup reads just the names.
    for (const auto &[name, version] : objectMember(*package, "devDependencies"))
        dependencies.emplace(name, version);
    const JSONValue::Object scripts = objectMember(*package, "scripts");

    // With several lock files present, pnpm goes before yarn, and npm is the fallback when neither
    // has one.
    const QString manager = dir.exists(QStringLiteral("pnpm-lock.yaml")) ? QStringLiteral("pnpm")
        : dir.exists(QStringLiteral("yarn.lock"))                         ? QStringLiteral("yarn")
                                                                          : QStringLiteral("npm");
    // `npm ci` refuses to run without a lock file, hence `npm install` when there is none.
    QString install = manager == u"npm"
        ? (dir.exists(QStringLiteral("package-lock.json")) ? QStringLiteral("npm ci") : QStringLiteral("npm install"))
        : manager + QStringLiteral(" install --frozen-lockfile");
    QString script;
    if (scripts.count(QStringLiteral("dev")))
        script = QStringLiteral("dev");
    else if (scripts.count(QStringLiteral("start")))
        script = QStringLiteral("start");
    else
        return std::nullopt;

    // These values stand when no known stack is among the dependencies; a dev or start script is
    // enough for a suggestion.
    Suggestion suggestion{QStringLiteral("Node"), std::nullopt, QString(), 3000};
    QString extra;
    for (const Stack &stack : stacks) {
        if (dependencies.count(QString::fromLatin1(stack.dependency))) {
            suggestion.stack = QString::fromUtf8(stack.name);
            suggestion.port = stack.port;
            extra = QString::fromLatin1(stack.extra);
            break;
        }
    }
    const QString runner = manager == u"npm" ? QStringLiteral("npm run") : manager;
    if (manager != u"npm")
        extra.replace(QStringLiteral(" -- "), QStringLiteral(" "));
    const QString prefix = subfolder ? QStringLiteral("cd ") + *subfolder + QStringLiteral(" && ") : QString();
    suggestion.setup = prefix + install;
    suggestion.command = prefix + runner + u' ' + script + extra;
    return suggestion;
}

std::optional<Suggestion> suggest(const QString &repository)
{
    if (auto found = detect(repository))
        return found;
    // The name is passed twice: joined to the repository to find the files, and alone as the
    // folder the commands change into.
    for (const QString &name : {QStringLiteral("src"), QStringLiteral("app"), QStringLiteral("web")}) {
        if (auto found = detect(QDir(repository).filePath(name), name))
            return found;
    }
    return std::nullopt;
}

} // namespace corvane::PreviewDetector
