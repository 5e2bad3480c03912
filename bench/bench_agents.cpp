// The transcript of a visible live session view: appending 5,000 items one at a time with a
// redraw after each (as a fast agent streams), then scrolling the whole list a page at a time
// with a repaint per step. For comparison, the same 5,000 rows built as widgets in one layout,
// the design the view does not use.

#include "BenchSupport.h"

#include "orchestrator/RunningEntry.h"
#include "ui/agents/AgentsContext.h"
#include "ui/agents/SessionView.h"
#include "ui/agents/TranscriptView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace corvane;

namespace {
// Used for both designs, so the session view and the plain layout are measured on the same number
// of rows.
constexpr int itemCount = 5000;

// Kind and text depend on `i` alone, so both designs get the same mix; the id and time are new on
// each call. Item 2 is a tool result whose sentence is repeated 3 times and then 8 times over, 24
// copies in all. Kinds cycle by 7 and lengths by 12, so the pairing repeats after 84 items.
TranscriptItem itemNumber(int i)
{
    using K = TranscriptItem::Kind;
    static const K kinds[] = {K::assistant, K::toolCall, K::toolResult, K::system, K::hostTool, K::toolError, K::user};
    const K kind = kinds[i % 7];
    QString body = QStringLiteral("step %1 of the run, with **some** `inline` text ").arg(i).repeated(1 + i % 12);
    if (kind == K::toolResult)
        body = body.repeated(8); // long output, folded at 400 characters
    return {QUuid::createUuid(), QDateTime::currentDateTimeUtc(), kind, QStringLiteral("Bash"), body};
}

// Runs the body once, in milliseconds, for work that changes its subject and so can't be repeated
// on equal terms.
double millisecondsOf(const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform when constructed. A value set by the
    // user wins, so the benchmark can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Issue issue;
    issue.id = QStringLiteral("issue-1");
    issue.identifier = QStringLiteral("APP-1");
    issue.title = QStringLiteral("A long run");
    // Shared with the view: items appended to this entry further down are what the view has to
    // show.
    auto entry = std::make_shared<RunningEntry>(issue, std::nullopt, RunnerKind::claudeCode, SandboxProvider::docker,
                                                QDateTime::currentDateTimeUtc());
    SessionView view(entry, nullptr, AgentsContext{});
    view.resize(1080, 860);
    view.show();
    // Handles the events of the first show before the clock starts, so the append figure doesn't
    // include them.
    QCoreApplication::processEvents();

    double slowest = 0;
    const double append = millisecondsOf([&] {
        for (int i = 0; i < itemCount; ++i) {
            // Timed one by one as well, because a single long stall would disappear in the mean
            // over 5000 items. Making the item is part of both figures.
            QElapsedTimer one;
            one.start();
            entry->appendTranscriptUntrimmed(itemNumber(i));
            QCoreApplication::processEvents(); // the one redraw of this burst
            slowest = std::max(slowest, double(one.nsecsElapsed()) / 1e6);
        }
    });
    bench::report(QStringLiteral("append 5000 transcript items to a shown session view, one redraw each (total)"), append,
                  QStringLiteral("ms"));
    bench::report(QStringLiteral("  per item (mean)"), append / itemCount, QStringLiteral("ms"));
    bench::report(QStringLiteral("  slowest item"), slowest, QStringLiteral("ms"));
    // Read before the scrolling below, so the count belongs to the appending alone.
    bench::report(QStringLiteral("  rows made after appending"), view.transcript()->madeRowCount(),
                  QStringLiteral("rows"));

    TranscriptView *list = view.transcript();
    QScrollBar *bar = list->verticalScrollBar();
    int steps = 0;
    const double scroll = millisecondsOf([&] {
        // With a maximum of 1000 and a page of 300 this visits 1000, 700, 400 and 100, and the
        // loop below 0, 300, 600 and 900: 8 steps. repaint() paints at once, where update() could
        // merge several steps into one.
        for (int value = bar->maximum(); value > 0; value -= bar->pageStep(), ++steps) {
            bar->setValue(value);
            list->viewport()->repaint();
        }
        // The maximum is read again at each step, so a range that changes during the scroll is
        // followed.
        for (int value = 0; value < bar->maximum(); value += bar->pageStep(), ++steps) {
            bar->setValue(value);
            list->viewport()->repaint();
        }
    });
    bench::report(QStringLiteral("scroll the 5000 items up and down a page at a time, repaint each (total)"), scroll,
                  QStringLiteral("ms"));
    // When the list fits its viewport neither loop runs, and max() avoids a division by zero.
    bench::report(QStringLiteral("  per page"), scroll / std::max(1, steps), QStringLiteral("ms"));

    // The rejected design: every row a widget in one layout.
    QScrollArea area;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    const double build = millisecondsOf([&] {
        for (int i = 0; i < itemCount; ++i)
            column->addWidget(new TranscriptRow(itemNumber(i), Qt::magenta, false, content));
        // Hands `content` to the scroll area, which then owns it and its rows. It comes after the
        // rows are added.
        area.setWidget(content);
        area.setWidgetResizable(true);
        area.resize(1080, 700);
        area.show();
        // Inside the timed part, so the layout and painting that show() leaves pending are counted
        // too.
        QCoreApplication::processEvents();
    });
    bench::report(QStringLiteral("for comparison: 5000 rows as widgets in one layout, build and first layout"), build,
                  QStringLiteral("ms"));
    // The counterpart of the per-item mean above: one append with 5000 rows already there. Item
    // 5000 is a tool result (5000 % 7 = 2), one of the long texts.
    const double appendOne = millisecondsOf([&] {
        column->addWidget(new TranscriptRow(itemNumber(itemCount), Qt::magenta, false, content));
        QCoreApplication::processEvents();
    });
    bench::report(QStringLiteral("  one more row in that layout"), appendOne, QStringLiteral("ms"));
    return 0;
}
