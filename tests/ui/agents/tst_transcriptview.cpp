/*
 * Drives a TranscriptView through setItems and reads back what it shows: which rows exist, where
 * the scroll bar stands, how rows fold, open and wrap. Items are identified by their id, so a test
 * keeps the item it made and asks the view for its row. Since layout can come later than setItems,
 * checks call layoutNow first or retry until they hold. Link clicks end in a fake desktop service
 * that records them.
 */
#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "support/TestMain.h"
#include "ui/shell/Spinner.h"
#include "ui/agents/TranscriptView.h"
#include "ui/shell/FakeDesktopServices.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace corvane;
using Kind = TranscriptItem::Kind;

namespace {
TranscriptItem item(Kind kind, const QString &body, const QString &title = QStringLiteral("Title"))
{
    return {QUuid::createUuid(), QDateTime(QDate(2026, 3, 2), QTime(10, 0, 5), Qt::UTC), kind, title, body};
}

// A mix of every look with bodies of varying length, as a long run produces.
QList<TranscriptItem> longRun(int count)
{
    static const Kind kinds[] = {Kind::assistant, Kind::toolCall, Kind::toolResult, Kind::thinking, Kind::system,
                                 Kind::hostTool, Kind::toolError, Kind::user, Kind::error};
    QList<TranscriptItem> items;
    // Bodies grow from 1 repeat at item 0 to 40 at item 39 and start again at item 40, so row
    // heights differ and no single height could stand in for all of them.
    for (int i = 0; i < count; ++i)
        items.append(item(kinds[i % 9], QStringLiteral("line %1 ").arg(i).repeated(1 + i % 40)));
    return items;
}

struct Shown
{
    TranscriptView view;
    Shown()
    {
        view.resize(700, 500);
        view.show();
    }
    // The order of the flags differs from setItems, which takes thinking and results before the
    // colour and live last. By default thinking is left out and tool results are in. The layout is
    // forced at once, so callers may read rows and geometry straight away.
    void set(const QList<TranscriptItem> &items, bool follow = true, bool live = false, bool thinking = false,
             bool results = true)
    {
        view.setItems(items, follow, thinking, results, Qt::magenta, live);
        view.layoutNow();
    }
};
} // namespace

class TranscriptViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyListAndWorkingRow()
    {
        Shown shown;
        shown.set({}, true, false);
        QCOMPARE(shown.view.madeRowCount(), 0);
        QVERIFY(!shown.view.tailRow()->isVisible());
        shown.set({}, true, true);
        QVERIFY(shown.view.tailRow()->isVisible());
        QVERIFY(shown.view.tailRow()->geometry().bottom() <= shown.view.viewport()->height());
        // The working row shows the shell's progress indicator, turning while shown.
        auto *spinner = shown.view.tailRow()->findChild<Spinner *>();
        QVERIFY(spinner && spinner->isAnimating());
    }

    // Thousands of rows: only those near the view are made, and following keeps the end in view
    // as items stream in; without following the position stays.
    void manyRowsAreMadeOnDemandAndFollowed()
    {
        Shown shown;
        QList<TranscriptItem> items = longRun(3000);
        shown.set(items, true, true);
        QVERIFY(shown.view.madeRowCount() < 60);
        QVERIFY(shown.view.atEnd());
        QVERIFY(shown.view.tailRow()->geometry().bottom() <= shown.view.viewport()->height());
        for (int i = 0; i < 20; ++i) {
            items.append(item(Kind::assistant, QStringLiteral("more **text** ").repeated(30)));
            // No layoutNow between the updates: the twenty arrive in a burst as from a stream,
            // which is why the next check retries.
            shown.view.setItems(items, true, false, true, Qt::magenta, true);
        }
        QTRY_VERIFY(shown.view.atEnd());
        QVERIFY(shown.view.row(items.last().id));

        QScrollBar *bar = shown.view.verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        shown.view.layoutNow();
        // Read only after the layout, so that any correction made while rows are built at the new
        // position is not mistaken for a jump caused by the new item.
        const int middle = bar->value();
        QVERIFY(shown.view.madeRowCount() < 60);
        items.append(item(Kind::system, QStringLiteral("done")));
        shown.view.setItems(items, false, false, true, Qt::magenta, true);
        shown.view.layoutNow();
        QCOMPARE(bar->value(), middle);
    }

    void filtersAndHiddenItemsStillScroll()
    {
        Shown shown;
        QList<TranscriptItem> items = longRun(40);
        shown.set(items, true, false, false, false);
        for (const TranscriptItem &visible : shown.view.visible()) {
            QVERIFY(visible.kind != Kind::thinking);
            QVERIFY(visible.kind != Kind::toolResult);
        }
        // A tool error is a kind of its own, so hiding tool results must not hide it.
        QVERIFY(std::any_of(shown.view.visible().begin(), shown.view.visible().end(),
                            [](const TranscriptItem &i) { return i.kind == Kind::toolError; }));
        shown.view.verticalScrollBar()->setValue(0);
        // The list grows from 40 to 41 while the visible items stay the same, and following must
        // still move to the end. Items 38 and 39 are a tool result and a thought, both filtered
        // out, so the end is the tool call at 37; that is why the row is looked up through
        // visible().
        items.append(item(Kind::thinking, QStringLiteral("hidden")));
        shown.view.setItems(items, true, false, false, Qt::magenta, false);
        QTRY_VERIFY(shown.view.atEnd());
        QVERIFY(shown.view.row(shown.view.visible().last().id));
        // Turning a filter on does not scroll until the count changes.
        shown.view.verticalScrollBar()->setValue(0);
        shown.view.setItems(items, true, false, true, Qt::magenta, false);
        shown.view.layoutNow();
        QCOMPARE(shown.view.verticalScrollBar()->value(), 0);
    }

    void resultRowFoldsLongOutput()
    {
        Shown shown;
        // Either side of the limit: 400 characters are shown whole without a button, 401 are cut
        // to 400 and get one.
        const TranscriptItem exact = item(Kind::toolResult, QString(400, 'a'));
        const TranscriptItem longer = item(Kind::toolResult, QString(401, 'b'));
        shown.set({exact, longer}, false);
        QVERIFY(!shown.view.row(exact.id)->showAllButton());
        TranscriptRow *row = shown.view.row(longer.id);
        QCOMPARE(row->bodyLabel()->text().size(), 400);
        QCOMPARE(row->showAllButton()->text(), QStringLiteral("Show all 401 characters"));
        const int folded = row->height();
        QTest::mouseClick(row->showAllButton(), Qt::LeftButton);
        shown.view.layoutNow();
        row = shown.view.row(longer.id);
        QCOMPARE(row->bodyLabel()->text().size(), 401);
        QCOMPARE(row->showAllButton()->text(), QStringLiteral("Show less"));
        // Not strictly greater, since the one extra character may still fit on the last line.
        QVERIFY(row->height() >= folded);
    }

    // Tool calls and user messages lay out their body only once opened; the row keeps its state
    // while new items arrive.
    void disclosureRows()
    {
        Shown shown;
        QList<TranscriptItem> items{item(Kind::toolCall, QStringLiteral("ls -la\nsecond line\nthird"),
                                         QStringLiteral("mcp__roduvize__browser_sign_in")),
                                    item(Kind::user, QStringLiteral("please\nfix it"))};
        shown.set(items, false);
        TranscriptRow *call = shown.view.row(items[0].id);
        QVERIFY(call->shownTexts().contains(QStringLiteral("roduvize · browser_sign_in")));
        QVERIFY(call->shownTexts().contains(QStringLiteral("ls -la")));
        QVERIFY(!call->bodyLabel());
        const int closed = call->height();
        QTest::mouseClick(call, Qt::LeftButton, {}, QPoint(20, 12));
        shown.view.layoutNow();
        QVERIFY(call->bodyLabel() && call->bodyLabel()->isVisible());
        QVERIFY(call->height() > closed);
        items.append(item(Kind::system, QStringLiteral("a\nb")));
        shown.view.setItems(items, false, false, true, Qt::magenta, false);
        shown.view.layoutNow();
        // Compares pointers: the open row has to be the very widget from before the update, not a
        // new one for the same item.
        QCOMPARE(shown.view.row(items[0].id), call);
        QVERIFY(call->expanded());
        // Line breaks in a one-line preview become a space for a user message and a middle dot for
        // a system item.
        QVERIFY(shown.view.row(items[1].id)->shownTexts().contains(QStringLiteral("please fix it")));
        QVERIFY(shown.view.row(items[2].id)->shownTexts().contains(QStringLiteral("a · b")));
    }

    // A session's first row shows all its facts, wrapped: none of its lines is cut off.
    void sessionStartedRowShowsEveryLine()
    {
        Shown shown;
        // Narrower than usual, so that the long cwd line has to wrap and the height must be worked
        // out for the width.
        shown.view.resize(520, 500);
        const TranscriptItem started = item(
            Kind::system,
            QStringLiteral("model: claude-sonnet-4-5\ncwd: /home/someone/.local/share/Corvane/workspaces/storefront-web/ENG-142\n"
                           "permission mode: bypassPermissions\nmcp: roduvize (connected), browser (connected)"),
            QStringLiteral("Session started"));
        shown.set({started});
        TranscriptRow *row = shown.view.row(started.id);
        QLabel *body = row->bodyLabel();
        QVERIFY(body->text().startsWith(QStringLiteral("model: ")));
        QVERIFY(body->heightForWidth(body->width()) > 2 * body->fontMetrics().lineSpacing());
        QVERIFY2(body->height() >= body->heightForWidth(body->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(body->height()).arg(body->heightForWidth(body->width()))));
        // The label's geometry is relative to the row and the row's to its parent, so the label is
        // moved by the row's position before the two are compared.
        QVERIFY(row->geometry().contains(body->geometry().translated(row->pos())));
    }

    // Assistant text is styled, and its links open only through the web-only gate.
    void assistantLinksGoThroughTheGate()
    {
        FakeDesktopServices desktop;
        DesktopServices::setCurrent(&desktop);
        Shown shown;
        const TranscriptItem said = item(Kind::assistant, QStringLiteral("**Done**, see [pr](https://e.test/1)"));
        shown.set({said});
        QLabel *body = shown.view.row(said.id)->bodyLabel();
        QVERIFY(body->text().contains(QStringLiteral("font-weight")));
        // Emits the label's signal as a click would. The file link must leave no trace in calls,
        // so the list below holds the https one alone.
        Q_EMIT body->linkActivated(QStringLiteral("file:///etc/passwd"));
        Q_EMIT body->linkActivated(QStringLiteral("https://e.test/1"));
        // The current service points at a local, so it is reset before desktop goes out of scope;
        // the recorded calls stay readable.
        DesktopServices::setCurrent(nullptr);
        QCOMPARE(desktop.calls, QStringList{"open https://e.test/1"});
    }
};

PLINDOR_GUI_TEST_MAIN(TranscriptViewTest)
#include "tst_transcriptview.moc"
