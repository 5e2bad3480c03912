// How fast the terminal emulator widget takes a program's output: cat prints 50 MB of coloured
// build-log-like lines onto the widget's pseudo-terminal, shown at 900 by 520 on the offscreen
// platform, until the program's end has been reported. The same cat into /dev/null gives the
// floor, and the bare pseudo-terminal (read and dropped) shows what the emulator itself costs.

#include "BenchSupport.h"

#include "terminal/PtyProcess.h"
#include "terminal/TerminalScreen.h"
#include "ui/terminal/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace corvane;

namespace {

constexpr qint64 totalBytes = 50LL * 1024 * 1024;

QByteArray logBlock()
{
    QByteArray block;
    for (int i = 0; block.size() < 64 * 1024; ++i) {
        block += "\x1b[32m[build]\x1b[0m compiling src/module_" + QByteArray::number(i % 97) + "/file_"
            + QByteArray::number(i) + ".cpp \x1b[1m(" + QByteArray::number(i % 100) + "%)\x1b[0m warnings: none\r\n";
    }
    return block;
}

double catToDevNull(const QString &file)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QStringLiteral("/dev/null"));
    process.start(QStringLiteral("/bin/cat"), {file});
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

double catToBarePty(const QString &file)
{
    PtyProcess pty;
    qint64 received = 0;
    QEventLoop loop;
    QObject::connect(&pty, &PtyProcess::output, [&](const QByteArray &bytes) { received += bytes.size(); });
    QObject::connect(&pty, &PtyProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    // Raw mode: the line discipline passes the bytes through as the emulator's terminal does not.
    if (pty.start({QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("stty raw; exec cat \"$0\""), file}, {}, std::nullopt, 120, 32}))
        return 0;
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

// The emulator without a terminal or a window: libvterm and the scrollback alone.
double screenModelAlone(const QByteArray &block, qint64 total)
{
    TerminalScreen screen(32, 86);
    QElapsedTimer timer;
    timer.start();
    for (qint64 fed = 0; fed < total; fed += block.size())
        screen.feed(block);
    return timer.nsecsElapsed() / 1e9;
}

double catToWidget(const QString &file, int *columns)
{
    TerminalView view;
    view.resize(900, 520);
    view.show();
    QEventLoop loop;
    QObject::connect(&view, &TerminalView::processFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    if (view.startProcess({QStringLiteral("/bin/cat"), {file}, {}, std::nullopt}))
        return 0;
    loop.exec();
    // The last repaint is part of showing the output.
    QCoreApplication::processEvents();
    *columns = view.columns();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("output.log"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray block = logBlock();
        for (qint64 written = 0; written < totalBytes; written += block.size())
            out.write(block);
    }
    const double megabytes = double(QFile(file).size()) / (1024 * 1024);

    std::vector<double> floor;
    std::vector<double> bare;
    std::vector<double> widget;
    std::vector<double> model;
    int columns = 0;
    for (int round = 0; round < 3; ++round) {
        model.push_back(screenModelAlone(logBlock(), QFile(file).size()));
        floor.push_back(catToDevNull(file));
        bare.push_back(catToBarePty(file));
        widget.push_back(catToWidget(file, &columns));
    }
    const auto floorSpread = bench::spreadOf(floor);
    const auto bareSpread = bench::spreadOf(bare);
    const auto widgetSpread = bench::spreadOf(widget);
    bench::report(QStringLiteral("cat of 50 MB to /dev/null"), megabytes / floorSpread.median, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("cat of 50 MB to a bare pseudo-terminal"), megabytes / bareSpread.median, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("50 MB fed to the screen model alone"), megabytes / bench::spreadOf(model).median,
                  QStringLiteral("MB/s"));
    bench::report(QStringLiteral("cat of 50 MB to the terminal widget (") + QString::number(columns) + QStringLiteral(" columns)"),
                  megabytes / widgetSpread.median, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("terminal widget, seconds for 50 MB"), widgetSpread.median, QStringLiteral("s"));
    bench::report(QStringLiteral("/dev/null, seconds for 50 MB"), floorSpread.median, QStringLiteral("s"));
    return 0;
}
