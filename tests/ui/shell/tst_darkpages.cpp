// Every page and sheet the app shows, in the light and in a desktop's dark scheme, and in the
// light at a desktop's 13 pt, at the window's default size and at its smallest: read for texts
// that do not stand out from what is behind them and for texts cut or piled up; and the pages of
// a window that was open when the desktop turned dark.
#include "BusyShellFixture.h"
#include "FakeDesktopServices.h"

#include "browser/LiveBrowserSession.h"
#include "main/AppPages.h"
#include "support/ContrastAudit.h"
#include "support/DarkPalette.h"
#include "support/DesktopFont.h"
#include "support/LayoutAudit.h"
#include "support/PlatformThemeChild.h"
#include "support/TestImages.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/browser/FakeBrowserSource.h"
#include "ui/agents/AgentsView.h"
#include "ui/agents/PastRunView.h"
#include "ui/agents/RunsView.h"
#include "ui/automation/ChecksSettingsSection.h"
#include "ui/automation/SignalsSettingsSection.h"
#include "ui/dashboard/ActivityView.h"
#include "ui/browser/BrowserWindow.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/LinksSettingsSection.h"
#include "ui/editor/WorkflowEditorView.h"
#include "ui/editor/WorkflowSettingsForm.h"
#include "ui/editor/WorkspacesView.h"
#include "ui/project/EditProjectSheet.h"
#include "ui/project/IssueSheets.h"
#include "ui/sandboxes/CloudflareSection.h"
#include "ui/sandboxes/SandboxesView.h"
#include "ui/servers/AddServerSheet.h"
#include "ui/settings/SettingsView.h"
#include "ui/setup/AddProjectSheet.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Theme.h"
#include "ui/shell/TrayIcon.h"
#include "ui/shell/TrayPanel.h"
#include "ui/terminal/TerminalSheet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace corvane;

namespace {

// What the contrast audit finds on `window`, and the empty fields that look filled, a line for
// each finding.
QStringList contrastFindings(QWidget &window)
{
    QStringList found;
    for (const test::ContrastFinding &finding : test::auditContrast(&window))
        found << test::describe({finding});
    for (const test::ContrastFinding &finding : test::auditPlaceholders(&window))
        found << QStringLiteral("a placeholder like typed text: ") + test::describe({finding});
    return found;
}

// How long the readings of one test function may wait, all pages together, for findings to go.
// The restyle after a palette change and a page's first refreshes are chains of queued passes that
// take their time on a busy machine, so a page that still shows findings is read again; but a fault
// that many pages share (a widget they all have) must not spend Qt's limit on the first pages, so
// once this is spent each page is read once more and no longer waited for.
constexpr qint64 TourWaitMs = 30000;
// What one page may take of it.
constexpr qint64 PageWaitMs = 20000;

qint64 &tourWait()
{
    static qint64 left = TourWaitMs;
    return left;
}

// Reads `window` for contrast, and for cut texts when `layout` is set, until it finds nothing or
// the page's share of the tour's wait is spent; what is still found then is kept under the page's
// name, so a failing tour names every page it read.
void audit(QWidget &window, const QString &page, QStringList &failures, bool layout = false)
{
    const auto read = [&] {
        test::LayoutAudit::settle(&window);
        QStringList found = contrastFindings(window);
        if (layout)
            found << test::LayoutAudit::faults(&window);
        return found;
    };
    QStringList found = read();
    QElapsedTimer waited;
    waited.start();
    const qint64 mayWait = std::min(PageWaitMs, tourWait());
    for (bool again = true; !found.isEmpty() && again;) {
        // Once the page's share is spent, one more reading after the queued passes have run.
        again = waited.elapsed() < mayWait;
        QTest::qWait(100);
        found = read();
    }
    tourWait() = std::max<qint64>(tourWait() - waited.elapsed(), 0);
    if (found.isEmpty())
        return;
    failures << page + QStringLiteral(":\n") + found.join(QLatin1Char('\n'));
    // The failure's own message is cut short: every finding is told here.
    std::fprintf(stderr, "%s\n", qPrintable(failures.last()));
}

// The shell's busy fixture in a main window with the app's real pages.
struct BusyApp
{
    BusyShellFixture fixture;
    FakeDesktopServices desktop;
    AgentsContext agents;
    std::shared_ptr<RunningEntry> session;

    BusyApp()
    {
        session = fixture.fillSessionAndHistory();
        agents.model = fixture.model.get();
        agents.remote = &fixture.remote;
        agents.desktop = &desktop;
    }

    std::unique_ptr<MainWindow> window()
    {
        auto window = std::make_unique<MainWindow>(*fixture.model, fixture.remote, desktop);
        window->setPageFactory(appPageFactory(*fixture.model, fixture.remote, agents, desktop, *window));
        window->setSettingsFactory(appSettingsFactory(*fixture.model, desktop));
        window->resize(1280, 800);
        // Each text is read on what the aurora shows at its strongest, wherever it has drifted.
        for (AuroraBackground *aurora : window->findChildren<AuroraBackground *>())
            aurora->setStrongest(true);
        window->show();
        return window;
    }

    QList<std::pair<QString, SidebarItem>> pages() const
    {
        return {{"Mission Control", SidebarItem::of(SidebarItem::Kind::dashboard)},
                {"Live Agents", SidebarItem::of(SidebarItem::Kind::agents)},
                {"Activity", SidebarItem::of(SidebarItem::Kind::activity)},
                {"Sandboxes", SidebarItem::of(SidebarItem::Kind::docker)},
                {"a running project's board", SidebarItem::project(fixture.api.id)},
                {"a failing project", SidebarItem::project(fixture.mobile.id)},
                {"a server's page", SidebarItem::server(fixture.remote.buildBox())},
                {"a server's project", SidebarItem::project(fixture.remote.mirror(0)->project().id)}};
    }
};

// Shows `item` in the window and waits for the page's fade to end.
void select(BusyApp &app, MainWindow &window, const SidebarItem &item)
{
    app.fixture.model->setSelection(item);
    QTest::qWait(0);
    (void)QTest::qWaitFor([&] { return !window.isTransitioning(); }, 20000);
}

void clickNamed(QWidget *within, const QString &name)
{
    auto *button = within ? within->findChild<QAbstractButton *>(name) : nullptr;
    QVERIFY2(button, qPrintable(name));
    QTest::mouseClick(button, Qt::LeftButton);
}

// Scrolls the first scroll area under `within` to `fraction` of its length.
void scrollTo(QWidget *within, double fraction)
{
    if (auto *area = within ? within->findChild<QScrollArea *>() : nullptr) {
        QScrollBar *bar = area->verticalScrollBar();
        bar->setValue(int(bar->maximum() * fraction));
    }
}

// Whether a button titled `title` shows under `within`.
bool shownButton(QWidget *within, const QString &title)
{
    const QList<QAbstractButton *> buttons = within->findChildren<QAbstractButton *>();
    return std::any_of(buttons.begin(), buttons.end(),
                       [&](QAbstractButton *button) { return button->text() == title && button->isVisibleTo(within->window()); });
}

// Scrolls the scroll area around `widget` to show its top.
void scrollInto(QWidget *widget)
{
    for (QWidget *up = widget->parentWidget(); up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up))
            return area->ensureWidgetVisible(widget, 0, 0);
}

// The browser window of a run, its agent waiting while the user holds control of a page.
void readBrowserWindow(const QString &schemeName, QStringList &failures, bool turnDark = false)
{
    test::FakeSource fake;
    const std::shared_ptr<test::FakeBridgeProcess> &bridge = fake.bridge;
    const BrowserWindowID key{QUuid::createUuid(), QStringLiteral("id-API-12"), QStringLiteral("API-12")};
    BrowserWindow window(key, fake.source());
    window.resize(1180, 860);
    window.show();
    bridge->out(QStringLiteral("{\"corvane\":\"ready\"}"));
    // The page is announced until the session has attached to it: the bridge may still be starting.
    const auto announce = [&] {
        bridge->out(JSONValue{{QStringLiteral("method"), JSONValue("Target.targetCreated")},
                          {QStringLiteral("params"),
                           JSONValue{{QStringLiteral("targetInfo"), JSONValue{{QStringLiteral("type"), JSONValue("page")},
                                                                              {QStringLiteral("targetId"), JSONValue("P")},
                                                                              {QStringLiteral("title"), JSONValue("Sign in")},
                                                                              {QStringLiteral("url"), JSONValue("http://127.0.0.1:3000/login")}}}}}}
                    .jsonText());
        return window.session()->pageSession().has_value();
    };
    LiveBrowserSession *session = window.session();
    QTRY_VERIFY_WITH_TIMEOUT(announce(), 20000);
    QImage page(640, 400, QImage::Format_RGB32);
    page.fill(QColor(246, 247, 249));
    const QString frame = QString::fromLatin1(test::encodedImage(page, "JPEG").toBase64());
    bridge->out(JSONValue{{QStringLiteral("method"), JSONValue("Page.screencastFrame")},
                          {QStringLiteral("sessionId"), JSONValue("S")},
                          {QStringLiteral("params"),
                           JSONValue{{QStringLiteral("sessionId"), 1},
                                     {QStringLiteral("data"), JSONValue(frame)},
                                     {QStringLiteral("metadata"), JSONValue{{QStringLiteral("deviceWidth"), 640}, {QStringLiteral("deviceHeight"), 400}}}}}}
                    .jsonText());
    QTRY_VERIFY_WITH_TIMEOUT(session->state().kind == LiveBrowserSession::State::Kind::Live, 20000);
    audit(window, QStringLiteral("the browser window, watching, ") + schemeName, failures, true);
    session->takeControl();
    bridge->out(QStringLiteral("{\"corvane\":\"status\",\"control\":true,\"waiting\":\"browser_click\"}"));
    QTRY_VERIFY_WITH_TIMEOUT(session->agentWaiting().has_value(), 20000);
    audit(window, QStringLiteral("the browser window, in control, ") + schemeName, failures, true);
    if (turnDark) {
        const test::DarkScheme dark;
        audit(window, QStringLiteral("the browser window (turned dark)"), failures);
    }
}

// An issue whose description holds a link and inline markup.
Issue sampleIssue()
{
    Issue issue;
    issue.id = QStringLiteral("id-API-21");
    issue.identifier = QStringLiteral("API-21");
    issue.title = QStringLiteral("Retry webhook deliveries with a back-off");
    issue.state = QStringLiteral("Todo");
    issue.description = QStringLiteral("Seen in production: see the **logs** of [last week](https://example.test/logs).");
    issue.labels = {QStringLiteral("agent")};
    return issue;
}

// Opens the first line of the Activity log as selectable text, as a double click does.
void openFirstLogLine(QWidget *page)
{
    auto *log = page ? page->findChild<LogListView *>() : nullptr;
    QVERIFY(log && log->model());
    QTRY_VERIFY_WITH_TIMEOUT(log->model()->rowCount() > 0, 20000);
    const QModelIndex first = log->model()->index(0, 0);
    const QPoint at = log->visualRect(first).center();
    QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(log->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY_WITH_TIMEOUT(log->indexWidget(first) || log->viewport()->findChild<QLabel *>(), 20000);
}

QString folderWithGit(const QString &root, const QString &name)
{
    const QString path = root + "/" + name;
    QDir().mkpath(path + "/.git");
    QFile head(path + "/.git/HEAD");
    if (head.open(QIODevice::WriteOnly))
        head.write("ref: refs/heads/main\n");
    return path;
}

} // namespace

class DarkPagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { tourWait() = TourWaitMs; }
    void auditMeasuresContrast_data();
    void auditMeasuresContrast();
    void auditReadsEachTextWhereItIsDrawn_data();
    void auditReadsEachTextWhereItIsDrawn();
    void everyPageAndSheetReads_data();
    void everyPageAndSheetReads();
    void pagesFollowTheDesktopTurningDark();
    void pagesFollowThePlatformTheme();
};

// The audit itself, on a plain light window: palette text reads, a pale grey does not, large text
// needs less, a text the colour of its background is found from its palette, and controls that
// are off are not judged.
void DarkPagesTest::auditMeasuresContrast_data()
{
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("palette text") << QColor() << 12 << false << true << false;
    QTest::newRow("dark grey, 7:1") << QColor(0x55, 0x55, 0x55) << 11 << false << true << false;
    QTest::newRow("mid grey, 3.5:1") << QColor(0x88, 0x88, 0x88) << 12 << false << true << true;
    QTest::newRow("mid grey, large") << QColor(0x88, 0x88, 0x88) << 24 << false << true << false;
    QTest::newRow("mid grey, large bold") << QColor(0x88, 0x88, 0x88) << 19 << true << true << false;
    QTest::newRow("mid grey, 19 px not bold") << QColor(0x88, 0x88, 0x88) << 19 << false << true << true;
    QTest::newRow("pale grey, 1.5:1") << QColor(0xcc, 0xcc, 0xcc) << 13 << true << true << true;
    QTest::newRow("the background's own colour") << QColor(0xf6, 0xf6, 0xf6) << 12 << false << true << true;
    QTest::newRow("pale grey, off") << QColor(0xcc, 0xcc, 0xcc) << 12 << false << false << false;
}

void DarkPagesTest::auditMeasuresContrast()
{
    QFETCH(QColor, ink);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, enabled);
    QFETCH(bool, flagged);
    QWidget window;
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf6, 0xf6));
    palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    auto *label = plainLabel(QStringLiteral("Workers 4 · Tokens 1.2M"), &window);
    label->setObjectName(QStringLiteral("probe"));
    label->setFont(uiFont(pixelSize, bold ? QFont::Bold : QFont::Normal));
    // Straight into the palette: the kit's setForeground would make the grey readable.
    if (ink.isValid()) {
        QPalette inked = label->palette();
        inked.setColor(QPalette::WindowText, ink);
        label->setPalette(inked);
    }
    label->setEnabled(enabled);
    column->addWidget(label);
    auto *button = new Button(QStringLiteral("Quit"), ButtonKind::Glass, std::nullopt, ControlSize::Regular, &window);
    column->addWidget(button);
    window.resize(320, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<test::ContrastFinding> findings = test::auditContrast(&window);
    QCOMPARE(findings.size(), flagged ? 1 : 0);
    if (flagged) {
        QCOMPARE(findings.first().objectName, QStringLiteral("probe"));
        QVERIFY2(findings.first().ratio < findings.first().required, qPrintable(test::describe(findings)));
    }
}

// A row that paints a dark key and then its value in `valueInk`, as a log line draws key=value.
class KeyValueDelegate : public QStyledItemDelegate
{
public:
    KeyValueDelegate(QColor valueInk, QObject *parent) : QStyledItemDelegate(parent), m_valueInk(valueInk) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString key = QStringLiteral("outcome=");
        painter->save();
        painter->setFont(option.font);
        painter->setPen(QColor(0x1d, 0x1d, 0x1f));
        painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignVCenter, key);
        const int keyWidth = option.fontMetrics.horizontalAdvance(key);
        painter->setPen(m_valueInk);
        painter->drawText(option.rect.adjusted(keyWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data().toString());
        painter->restore();
    }

private:
    QColor m_valueInk;
};

// Each text is read where it is drawn: a dim caption gets nothing from its button's dark border
// or icon, nor a dim value from the dark key painted beside it in the same cell.
void DarkPagesTest::auditReadsEachTextWhereItIsDrawn_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<QString>("flagged"); // the text found, or empty
    const QColor dim(0xce, 0xce, 0xce);   // 1.46:1 on the window
    const QColor faint(0xc4, 0xc4, 0xc4); // 1.6:1
    const QColor readable(0x3a, 0x3a, 0x3c);
    QTest::newRow("bordered button, dim") << "button" << dim << "Retry now";
    QTest::newRow("bordered button, readable") << "button" << readable << "";
    QTest::newRow("button with a dark icon, dim") << "icon" << dim << "Retry now";
    QTest::newRow("button with a dark icon, readable") << "icon" << readable << "";
    QTest::newRow("radio button, dim") << "radio" << dim << "Every hour";
    QTest::newRow("radio button, readable") << "radio" << readable << "";
    QTest::newRow("dark key, dim value") << "cell" << faint << "retrying";
    QTest::newRow("dark key, readable value") << "cell" << readable << "";
    // An editor's last line, all but a few rows of pixels of it hidden: by the editor's own edge,
    // or by a status bar laid over it. What shows of it reads as faint whatever its ink (the tops
    // of its glyphs, or the bar's fill), but a user does not read that line at all. A line the bar
    // covers only in part is still read.
    QTest::newRow("dim line cut by its editor's edge") << "edge" << faint << "";
    QTest::newRow("dim line under a status bar") << "bar" << faint << "";
    QTest::newRow("dim line a third under a status bar") << "bar-third" << faint << "- name: dependency-updates";
    // The full stop after a link is a run of its own: at a small size no pixel of it reaches its
    // ink, so it is judged by what it is drawn with.
    QTest::newRow("full stop after a link, small") << "stop" << readable << "";
    QTest::newRow("dim full stop after a link, small") << "stop" << faint << ".";
}

void DarkPagesTest::auditReadsEachTextWhereItIsDrawn()
{
    QFETCH(QString, fixture);
    QFETCH(QColor, ink);
    QFETCH(QString, flagged);
    QWidget window;
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf6, 0xf6));
    palette.setColor(QPalette::Base, QColor(0xf6, 0xf6, 0xf6));
    palette.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&window);
    const QString sheet = QStringLiteral("background: #f6f6f6; color: %1; border: 1px solid #303036; padding: 2px 8px;").arg(ink.name());
    QStandardItemModel rows;
    if (fixture == QLatin1String("button") || fixture == QLatin1String("icon")) {
        auto *button = new QPushButton(QStringLiteral("Retry now"), &window);
        button->setStyleSheet(sheet);
        if (fixture == QLatin1String("icon")) {
            QPixmap dark(16, 16);
            dark.fill(Qt::black);
            button->setIcon(QIcon(dark));
        }
        column->addWidget(button);
    } else if (fixture == QLatin1String("radio")) {
        auto *radio = new QRadioButton(QStringLiteral("Every hour"), &window);
        QPalette inked = radio->palette();
        inked.setColor(QPalette::WindowText, ink);
        inked.setColor(QPalette::ButtonText, ink);
        radio->setPalette(inked);
        column->addWidget(radio);
    } else if (fixture == QLatin1String("stop")) {
        auto *label = new QLabel(QStringLiteral("See <a href=\"https://example.test/pr/7\" style=\"color: #1d1d1f\">the diff</a>."), &window);
        label->setFont(uiFont(9));
        QPalette inked = label->palette();
        inked.setColor(QPalette::WindowText, ink);
        label->setPalette(inked);
        column->addWidget(label);
    } else if (fixture == QLatin1String("edge") || fixture.startsWith(QLatin1String("bar"))) {
        auto *editor = new QPlainTextEdit(&window);
        editor->setFrameShape(QFrame::NoFrame);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setPlainText(QStringLiteral("schedules:\n- name: nightly-build\n- name: dependency-updates"));
        QTextCursor last(editor->document()->lastBlock());
        last.select(QTextCursor::BlockUnderCursor);
        QTextCharFormat inked;
        inked.setForeground(ink);
        last.mergeCharFormat(inked);
        column->addWidget(editor);
        window.resize(480, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The last line's place in the editor, then how much of it shows.
        const QRect line = editor->cursorRect(QTextCursor(editor->document()->lastBlock()));
        const QPoint top = editor->viewport()->mapTo(&window, line.topLeft());
        const int shown = fixture == QLatin1String("bar-third") ? line.height() * 2 / 3 : 2;
        if (fixture == QLatin1String("edge")) {
            column->removeWidget(editor);
            editor->setGeometry(QRect(editor->pos(), QSize(editor->width(), top.y() - editor->y() + shown)));
        } else {
            // Its words stand at its far end, clear of the line: what lies over the line is its fill.
            auto *bar = new QLabel(QStringLiteral("Valid"), &window);
            bar->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            bar->setStyleSheet(QStringLiteral("background: #e8e8ec; color: #1d1d1f; padding: 0 6px;"));
            bar->setGeometry(0, top.y() + shown, window.width(), line.height() + 6);
            bar->show();
            bar->raise();
        }
        QCoreApplication::processEvents();
    } else {
        rows.appendRow(new QStandardItem(QStringLiteral("retrying")));
        auto *list = new QListView(&window);
        list->setFrameShape(QFrame::NoFrame);
        list->setModel(&rows);
        list->setItemDelegate(new KeyValueDelegate(ink, list));
        column->addWidget(list);
    }
    window.resize(480, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QList<test::ContrastFinding> findings = test::auditContrast(&window);
    if (flagged.isEmpty()) {
        QVERIFY2(findings.isEmpty(), qPrintable(test::describe(findings)));
    } else {
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings.first().text, flagged);
    }
}

// Every page at the default and the smallest window, the running project's tabs, its editor
// with its automation cards, a live session and a past run, then every sheet and window over
// them: in the light scheme, and in a dark one the app started under.
void DarkPagesTest::everyPageAndSheetReads_data()
{
    // A desktop's own schemes too: qt6ct's darkest, whose white text has the least room on a
    // lifted surface, and its light one, whose fields are darker than its window; and the light
    // one at a desktop's 13 pt, where every page and sheet must still read whole.
    QTest::addColumn<std::optional<QPalette>>("palette");
    QTest::addColumn<int>("points"); // a desktop's font, 0 for the suite's
    QTest::newRow("light") << std::optional<QPalette>() << 0;
    QTest::newRow("dark") << std::optional(test::darkPalette()) << 0;
    QTest::newRow("qt6ct darker") << std::optional(test::qt6ctPalette(QStringLiteral("darker"))) << 0;
    QTest::newRow("qt6ct airy") << std::optional(test::qt6ctPalette(QStringLiteral("airy"))) << 0;
    QTest::newRow("light, a desktop's 13 pt") << std::optional<QPalette>() << 13;
}

void DarkPagesTest::everyPageAndSheetReads()
{
    QFETCH(std::optional<QPalette>, palette);
    QFETCH(int, points);
    std::optional<test::AppScheme> scheme;
    if (palette) {
        QVERIFY2(palette->color(QPalette::Window) != palette->color(QPalette::WindowText), "qt6ct's colour schemes are missing");
        scheme.emplace(*palette);
    }
    std::optional<test::DesktopFont> font;
    if (points > 0)
        font.emplace(QFont(QStringLiteral("DejaVu Sans"), points));
    const QString schemeName = QString::fromLatin1(QTest::currentDataTag());
    BusyApp app;
    QStringList failures;
    std::unique_ptr<MainWindow> window = app.window();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The pages are made once and read at each size.
    for (const QSize size : {QSize(1280, 800), window->minimumSize()}) {
        window->resize(size);
        const QString at = QStringLiteral(" (%1, %2×%3)").arg(schemeName).arg(size.width()).arg(size.height());
        const auto read = [&](const QString &name) { audit(*window, name + at, failures, true); };
        for (const auto &[name, item] : app.pages()) {
            select(app, *window, item);
            read(name);
        }
        // Below the fold of the Sandboxes page: the Cloudflare cards, before a bridge is set and
        // with one.
        select(app, *window, SidebarItem::of(SidebarItem::Kind::docker));
        auto *cloudflare = window->currentPage()->findChild<CloudflareSandboxesSection *>();
        QVERIFY(cloudflare);
        const SandboxDefaults defaults = app.fixture.model->sandboxDefaults();
        // A bridge that takes the page's health check and never answers it.
        QTcpServer silentBridge;
        QVERIFY(silentBridge.listen(QHostAddress::LocalHost));
        const QString bridgeURL = QStringLiteral("http://127.0.0.1:%1").arg(silentBridge.serverPort());
        for (const std::optional<QString> &bridge : {std::optional<QString>(), std::optional(bridgeURL)}) {
            SandboxDefaults shown = defaults;
            shown.cloudflareBridgeURL = bridge;
            QVERIFY(app.fixture.model->setSandboxDefaults(shown));
            auto *url = cloudflare->findChild<QWidget *>(QStringLiteral("notConfigured"));
            QTRY_COMPARE_WITH_TIMEOUT(url && url->isVisibleTo(cloudflare), !bridge.has_value(), 20000);
            scrollInto(cloudflare);
            read(bridge ? QStringLiteral("Sandboxes, the Cloudflare bridge set") : QStringLiteral("Sandboxes, the Cloudflare cards"));
        }
        QVERIFY(app.fixture.model->setSandboxDefaults(defaults));
        // Each kind of banner a project shows over its board, the one that sends to Settings,
        // Sandboxes or Edit Project as the tracker's Retry above.
        select(app, *window, SidebarItem::project(app.fixture.mobile.id));
        Orchestrator *failing = app.fixture.model->orchestratorFor(app.fixture.mobile.id);
        const std::pair<const char *, const char *> banners[] = {
            {"", "Retry"},
            {"agent_image_missing: build the image first", "Open Sandboxes"},
            {"sandbox_policy: the network policy is unset", "Edit Project…"},
            {"model_credentials: no key for the agent", "Open Settings"}};
        for (const auto &[error, action] : banners) {
            if (*error)
                failing->setPreflightError(QString::fromUtf8(error));
            QTRY_VERIFY_WITH_TIMEOUT(shownButton(window->currentPage(), QString::fromUtf8(action)), 20000);
            if (*error)
                read(QStringLiteral("a failing project, ") + QString::fromUtf8(error).section(QLatin1Char(':'), 0, 0));
        }
        failing->setPreflightError(std::nullopt);
        select(app, *window, SidebarItem::of(SidebarItem::Kind::agents));
        app.fixture.model->setFocusedSession(app.session->id());
        read(QStringLiteral("Live Agents, a live session"));
        app.fixture.model->setFocusedSession(std::nullopt);
        auto *agentsPage = qobject_cast<AgentsView *>(window->currentPage());
        QVERIFY(agentsPage && !agentsPage->recentRows().isEmpty());
        QTest::mouseClick(agentsPage->recentRows().first(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(agentsPage->findChild<PastRunView *>(), 20000);
        read(QStringLiteral("Live Agents, a past run"));

        select(app, *window, SidebarItem::project(app.fixture.api.id));
        QWidget *project = window->currentPage();
        for (const QString &tab : {QStringLiteral("Agents"), QStringLiteral("Runs"), QStringLiteral("Workspaces")}) {
            clickNamed(project, QStringLiteral("tab-") + tab);
            read(QStringLiteral("the running project's ") + tab);
        }
        clickNamed(project, QStringLiteral("tab-Workflow"));
        QTRY_VERIFY_WITH_TIMEOUT(project->findChild<WorkflowEditorView *>(), 20000);
        auto *editor = project->findChild<WorkflowEditorView *>();
        // The settings form from its top to its automation cards at the end.
        for (const double fraction : {0.0, 0.5, 1.0}) {
            scrollTo(editor->settingsForm(), fraction);
            read(QStringLiteral("the workflow editor's settings at %1%").arg(int(fraction * 100)));
        }
        scrollTo(editor->settingsForm(), 0);
        clickNamed(editor, QStringLiteral("tab:Prompt"));
        read(QStringLiteral("the workflow editor's prompt"));
        clickNamed(editor, QStringLiteral("tab:Source"));
        // The variable the sandbox passes is set nowhere.
        auto *unset = editor->findChild<QWidget *>(QStringLiteral("variable:PLINDOR_FIXTURE_SENTRY_DSN"));
        QTRY_VERIFY_WITH_TIMEOUT(unset && unset->isVisibleTo(window.get()), 20000);
        read(QStringLiteral("the workflow editor's source and inspector"));
        clickNamed(editor, QStringLiteral("tab:Settings"));
        clickNamed(project, QStringLiteral("tab-Board"));
    }

    // Sheets and windows of their own, at their own sizes, over the page that opens them.
    {
        NewIssueSheet sheet(app.fixture.running, QStringLiteral("Todo"), window.get());
        sheet.show();
        audit(sheet, QStringLiteral("the new issue sheet, ") + schemeName, failures, true);
    }
    {
        IssueDetailSheet sheet(app.fixture.running, sampleIssue(), app.agents, window.get());
        sheet.show();
        audit(sheet, QStringLiteral("the issue sheet, ") + schemeName, failures, true);
    }

    // The review sheet of an edit in the editor.
    clickNamed(window->currentPage(), QStringLiteral("tab-Workflow"));
    QTRY_VERIFY_WITH_TIMEOUT(window->currentPage()->findChild<WorkflowEditorView *>(), 20000);
    {
        auto *editor = window->currentPage()->findChild<WorkflowEditorView *>();
        QString text = editor->document().text();
        text.replace(QStringLiteral("max_turns: 30"), QStringLiteral("max_turns: 40"));
        text.replace(QStringLiteral("Work on"), QStringLiteral("Finish"));
        editor->setSourceText(text);
        QTRY_VERIFY_WITH_TIMEOUT(editor->findChild<QAbstractButton *>(QStringLiteral("save"))->isEnabled(), 20000);
        editor->beginReview();
        QTRY_VERIFY_WITH_TIMEOUT(editor->reviewSheet() && editor->reviewSheet()->compared(), 20000);
        audit(*editor->reviewSheet(), QStringLiteral("the review sheet, ") + schemeName, failures, true);
        editor->reviewSheet()->reject();
        // The sheets the settings form opens, their fields empty.
        clickNamed(editor, QStringLiteral("tab:Settings"));
        auto *links = editor->settingsForm()->findChild<LinksSettingsSection *>();
        QVERIFY(links);
        clickNamed(links, QStringLiteral("addPackage"));
        QTRY_VERIFY_WITH_TIMEOUT(links->sheet() && links->sheet()->isVisible(), 20000);
        audit(*links->sheet(), QStringLiteral("the link editor, a package, ") + schemeName, failures, true);
        links->sheet()->reject();
        auto *signalsSection = editor->settingsForm()->findChild<SignalsSettingsSection *>();
        QVERIFY(signalsSection);
        clickNamed(signalsSection, QStringLiteral("addSchedule"));
        QTRY_VERIFY_WITH_TIMEOUT(signalsSection->scheduleSheet() && signalsSection->scheduleSheet()->isVisible(), 20000);
        audit(*signalsSection->scheduleSheet(), QStringLiteral("Add schedule, ") + schemeName, failures, true);
        signalsSection->scheduleSheet()->reject();
        clickNamed(signalsSection, QStringLiteral("watchCI"));
        QTRY_VERIFY_WITH_TIMEOUT(signalsSection->watchSheet() && signalsSection->watchSheet()->isVisible(), 20000);
        audit(*signalsSection->watchSheet(), QStringLiteral("Watch CI, ") + schemeName, failures, true);
        signalsSection->watchSheet()->reject();
        auto *checks = editor->settingsForm()->findChild<ChecksSettingsSection *>();
        QVERIFY(checks);
        scrollInto(checks->addCheckButton());
        QTest::mouseClick(checks->addCheckButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(checks->sheet() && checks->sheet()->isVisible(), 20000);
        audit(*checks->sheet(), QStringLiteral("Add check, ") + schemeName, failures, true);
        checks->sheet()->reject();
    }
    // The Dockerfile, and the notice a terminal of a project that has gone shows.
    select(app, *window, SidebarItem::of(SidebarItem::Kind::docker));
    clickNamed(window->currentPage(), QStringLiteral("viewDockerfile"));
    {
        auto *sandboxes = qobject_cast<SandboxesView *>(window->currentPage());
        if (!sandboxes)
            sandboxes = window->currentPage()->findChild<SandboxesView *>();
        QVERIFY(sandboxes);
        QTRY_VERIFY_WITH_TIMEOUT(sandboxes->dockerfileSheet() && sandboxes->dockerfileSheet()->isVisible(), 20000);
        audit(*sandboxes->dockerfileSheet(), QStringLiteral("the Dockerfile, ") + schemeName, failures, true);
        sandboxes->dockerfileSheet()->reject();
    }
    app.fixture.model->setTerminalTarget(TerminalTarget{QUuid::createUuid(), QStringLiteral("API-12")});
    QTRY_VERIFY_WITH_TIMEOUT(window->openSheet(), 20000);
    audit(*window->openSheet(), QStringLiteral("a terminal of a project that has gone, ") + schemeName, failures, true);
    app.fixture.model->setTerminalTarget(std::nullopt);
    select(app, *window, SidebarItem::project(app.fixture.api.id));

    {
        EditProjectSheet edit(app.fixture.api, app.fixture.model.get(), window.get());
        edit.show();
        audit(edit, QStringLiteral("Edit Project, ") + schemeName, failures, true);
    }
    {
        AddServerSheet addServer(*app.fixture.model, window.get());
        addServer.show();
        audit(addServer, QStringLiteral("Add Server, ") + schemeName, failures, true);
    }
    {
        TerminalSheet terminal(app.fixture.running, QStringLiteral("API-12"), window.get());
        terminal.show();
        audit(terminal, QStringLiteral("the terminal chooser, ") + schemeName, failures, true);
    }
    {
        AddProjectSheet wizard(*app.fixture.model);
        wizard.show();
        audit(wizard, QStringLiteral("the wizard's folder step, ") + schemeName, failures, true);
        test::runTask(wizard.inspectFolder(folderWithGit(app.fixture.env.home(), "shop")));
        audit(wizard, QStringLiteral("the wizard's folder step, chosen, ") + schemeName, failures, true);
        // A choice redraws the step on the next pass of the event loop: until then the main
        // button still shows what the step allowed before.
        QTRY_VERIFY_WITH_TIMEOUT(wizard.mainButton()->isEnabled(), 20000);
        QTest::mouseClick(wizard.mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard.state().step, 1, 20000);
        audit(wizard, QStringLiteral("the wizard's tracker step, ") + schemeName, failures, true);
        clickNamed(&wizard, QStringLiteral("tracker-github"));
        audit(wizard, QStringLiteral("the wizard's tracker step, GitHub, ") + schemeName, failures, true);
        clickNamed(&wizard, QStringLiteral("tracker-local"));
        QTRY_VERIFY_WITH_TIMEOUT(wizard.mainButton()->isEnabled(), 20000);
        QTest::mouseClick(wizard.mainButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(wizard.state().step, 2, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(wizard.stepView(2)->isVisible(), 20000);
        audit(wizard, QStringLiteral("the wizard's agents step, ") + schemeName, failures, true);
    }
    window->showSettings();
    if (auto *settings = qobject_cast<SettingsView *>(window->settingsWindow())) {
        for (SettingsTab tab : SettingsTabs::all()) {
            settings->showTab(tab);
            audit(*settings, QStringLiteral("Settings, %1, %2").arg(SettingsTabs::rawValue(tab), schemeName), failures, true);
        }
        settings->hide();
    } else {
        failures << QStringLiteral("the Settings window did not open");
    }
    {
        TrayIcon tray(*app.fixture.model, app.fixture.remote, [] {}, [] {});
        tray.showPanel();
        audit(*tray.panel(), QStringLiteral("the tray panel, ") + schemeName, failures, true);
    }
    readBrowserWindow(schemeName, failures);
    for (const QString &failure : std::as_const(failures))
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), "the failures are listed above");
}

// A window open in the light scheme when the desktop turns dark: its pages, the glass of its
// buttons and its cached colours take the dark scheme without a restart, and so do the sheets,
// rows and windows open over them at that moment; they take the light one again after.
void DarkPagesTest::pagesFollowTheDesktopTurningDark()
{
    BusyApp app;
    std::unique_ptr<MainWindow> window = app.window();
    TrayIcon tray(*app.fixture.model, app.fixture.remote, [] {}, [] {});
    tray.showPanel();
    QStringList failures;
    // Each page made in the light scheme and shown when the desktop turns dark, then light again.
    for (const auto &[name, selection] : app.pages()) {
        select(app, *window, selection);
        const test::DarkScheme dark;
        audit(*window, name + QStringLiteral(" (turned dark)"), failures);
    }
    {
        const test::DarkScheme dark;
        audit(*tray.panel(), QStringLiteral("the tray panel (turned dark)"), failures);
    }
    // What is open at the switch: a past run, a log line open for selecting, the workflow editor.
    const auto turned = [&](QWidget &shown, const QString &name) {
        {
            const test::DarkScheme dark;
            audit(shown, name + QStringLiteral(" (turned dark)"), failures);
        }
        audit(shown, name + QStringLiteral(" (turned light again)"), failures);
    };
    select(app, *window, SidebarItem::of(SidebarItem::Kind::agents));
    auto *agentsPage = qobject_cast<AgentsView *>(window->currentPage());
    QVERIFY(agentsPage && !agentsPage->recentRows().isEmpty());
    QTest::mouseClick(agentsPage->recentRows().first(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(agentsPage->findChild<PastRunView *>(), 20000);
    turned(*window, QStringLiteral("Live Agents, a past run"));
    app.fixture.model->appendAppLog(LogLevel::Warning, QStringLiteral("web"), QStringLiteral("outcome=retrying attempt=2"));
    select(app, *window, SidebarItem::of(SidebarItem::Kind::activity));
    openFirstLogLine(window->currentPage());
    turned(*window, QStringLiteral("Activity, a line open for selecting"));
    select(app, *window, SidebarItem::project(app.fixture.api.id));
    clickNamed(window->currentPage(), QStringLiteral("tab-Workflow"));
    QTRY_VERIFY_WITH_TIMEOUT(window->currentPage()->findChild<WorkflowEditorView *>(), 20000);
    turned(*window, QStringLiteral("the workflow editor"));
    {
        IssueDetailSheet sheet(app.fixture.running, sampleIssue(), app.agents, window.get());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        turned(sheet, QStringLiteral("the issue sheet"));
    }
    {
        NewIssueSheet sheet(app.fixture.running, QStringLiteral("Todo"), window.get());
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        turned(sheet, QStringLiteral("the new issue sheet"));
    }
    readBrowserWindow(QStringLiteral("light"), failures, true);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n\n"))));
}

namespace {

constexpr const char *platformThemeChild = "PLINDOR_PLATFORM_THEME_CHILD";

// The window under qt6ct, started light: the desktop turns dark while a page and a form are open,
// then light again.
void followPlatformThemeInChild()
{
    // As the app starts: its readable roles set before the first pass of the event loop, where
    // qt6ct takes up the palette and watches the configuration folder of that moment. The
    // fixture moves the folder, so each switch is written in both.
    keepPaletteReadable();
    QCoreApplication::processEvents();
    const QString startedWith = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!Theme::isDark(QApplication::palette()));
    BusyApp app;
    QVERIFY(test::writeQt6ct(qEnvironmentVariable("XDG_CONFIG_HOME"), QStringLiteral("airy")));
    QStringList failures;
    std::unique_ptr<MainWindow> window = app.window();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    select(app, *window, SidebarItem::project(app.fixture.api.id));
    NewIssueSheet sheet(app.fixture.running, QStringLiteral("Todo"), window.get());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    // The workflow editor's form, its small chip fields and their placeholders among them, in a
    // window of its own.
    BusyApp second;
    std::unique_ptr<MainWindow> editorWindow = second.window();
    QVERIFY(QTest::qWaitForWindowExposed(editorWindow.get()));
    select(second, *editorWindow, SidebarItem::project(second.fixture.api.id));
    clickNamed(editorWindow->currentPage(), QStringLiteral("tab-Workflow"));
    QTRY_VERIFY_WITH_TIMEOUT(editorWindow->currentPage()->findChild<WorkflowEditorView *>(), 20000);
    for (const auto &[scheme, dark] : {std::pair{QStringLiteral("darker"), true}, std::pair{QStringLiteral("airy"), false}}) {
        for (const QString &home : {startedWith, qEnvironmentVariable("XDG_CONFIG_HOME")})
            QVERIFY(test::writeQt6ct(home, scheme));
        QTRY_COMPARE_WITH_TIMEOUT(Theme::isDark(QApplication::palette()), dark, 30000);
        audit(*window, QStringLiteral("a running project's board, qt6ct ") + scheme, failures);
        audit(sheet, QStringLiteral("the new issue sheet, qt6ct ") + scheme, failures);
        audit(*editorWindow, QStringLiteral("the workflow editor's settings, qt6ct ") + scheme, failures);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("\n\n"))));
}

} // namespace

// The desktop's own switch, through its platform theme: qt6ct, its configuration rewritten while
// the app runs. The app takes its platform theme at start, so the window runs in a process of its
// own (this test again); a palette set by hand once must not keep the app from following.
void DarkPagesTest::pagesFollowThePlatformTheme()
{
    if (qEnvironmentVariableIsSet(platformThemeChild))
        return followPlatformThemeInChild();
    QVERIFY2(QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platformthemes/libqt6ct.so")),
             "qt6ct is missing: scripts/install-deps.sh installs it");
    QTemporaryDir config;
    QVERIFY(test::writeQt6ct(config.path(), QStringLiteral("airy")));
    const std::optional<QString> failed = test::runUnderQt6ct(config.path(), platformThemeChild, QStringLiteral("tst_darkpages"),
                                                              QStringLiteral("pagesFollowThePlatformTheme"));
    QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
}

PLINDOR_GUI_TEST_MAIN(DarkPagesTest)
#include "tst_darkpages.moc"
