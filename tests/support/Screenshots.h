#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace corvane::test {

// Writes `picture` as <folder>/<name>.png and prints its path, which the screenshot script lists.
inline bool saveScreenshot(const QPixmap &picture, const QString &folder, const QString &name)
{
    const QString path = folder + "/" + name + ".png";
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Lets `widget` settle (layouts, a first animation frame) before it is grabbed and saved.
inline bool saveSettled(QWidget &widget, const QString &folder, const QString &name)
{
    QTest::qWait(400);
    return saveScreenshot(widget.grab(), folder, name);
}

// Where a screenshot program writes: its first argument, else "screenshots"; made if missing.
inline std::optional<QString> screenshotFolder(int argc, char **argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return std::nullopt;
    }
    return folder;
}

} // namespace corvane::test
