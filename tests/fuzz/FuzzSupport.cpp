#include "FuzzSupport.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace corvane::fuzz {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Every agent session starts a reader thread with an event loop; Qt's plain dispatcher
    // starts one several times faster than the GLib one, and the code under test is the same.
    qputenv("QT_NO_GLIB", "1");
    static int argc = 1;
    static char name[] = "plindor-fuzz";
    static char *argv[] = {name, nullptr};
    // Kept for the whole process: Qt's own globals hang off it.
    static auto *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
}

HeadAndRest splitFirstLine(QByteArrayView input)
{
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return {QString::fromUtf8(input), {}};
    return {QString::fromUtf8(input.first(newline)), input.sliced(newline + 1).toByteArray()};
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz property broken: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

} // namespace corvane::fuzz
