/*
 * Tries a list of paths in order until one loads as a library and yields the chart factory,
 * keeping a reason for each that does not. `shared()` makes that search once per process and holds
 * on to the result, a failure included, so later callers neither search nor log again.
 */
#include "ui/dashboard/ChartModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace corvane {

ChartModule ChartModule::open(const QStringList &files)
{
    ChartModule module;
    QStringList reasons;
    for (const QString &file : files) {
        if (!QFileInfo::exists(file)) {
            reasons << QStringLiteral("%1: no such file").arg(file);
            continue;
        }
        // Never unloaded: destroying the QLibrary leaves the library loaded.
        QLibrary library(file);
        if (!library.load()) {
            reasons << library.errorString();
            continue;
        }
        module.factory = reinterpret_cast<ChartCanvasFactory>(library.resolve(chartCanvasFactoryName));
        if (module.factory)
            return module;
        reasons << QStringLiteral("%1: no %2 in it (a module of another version?)").arg(file, QLatin1String(chartCanvasFactoryName));
        // This file loaded but has no factory, so its load is given back before the next path is
        // tried.
        library.unload();
    }
    module.error = reasons.isEmpty() ? QStringLiteral("no file to open") : reasons.join(QStringLiteral("; "));
    qWarning("action=charts_open outcome=failed reason=%s", qUtf8Printable(module.error));
    return module;
}

const ChartModule &ChartModule::shared()
{
    static const ChartModule module = open(
        {QCoreApplication::applicationDirPath() + QStringLiteral("/" PLINDOR_CHARTS_MODULE_NAME),
         QStringLiteral(PLINDOR_CHARTS_MODULE_PATH)});
    return module;
}

} // namespace corvane
