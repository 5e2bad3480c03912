/*
 * Keeps one window per key for watching and driving a task's sandbox browser. The first show opens
 * the session through the given source, builds the toolbar, picture and status row around it, and
 * connects its signals to a refresh schedule. Those signals serve just as a nudge: refresh() reads
 * the whole state from the session again and writes it into the widgets. Operator actions go the
 * other way, straight from the widgets to the session. m_shownTabs and m_shownURL remember what
 * was last taken over, so that frequent refreshes leave an unchanged menu and address alone.
 */
#include "ui/browser/BrowserWindow.h"

#include "browser/BrowserControl.h"
#include "browser/LiveBrowserSession.h"
#include "ui/browser/BrowserCanvas.h"
#include "ui/browser/BrowserWindowLogic.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace Logic = BrowserWindowLogic;

namespace {

// The registry behind openOrRaise(). It is created on first use, and its QPointers turn null by
// themselves when a window is deleted, so a null entry counts as no window.
QHash<BrowserWindowID, QPointer<BrowserWindow>> &openWindows()
{
    static QHash<BrowserWindowID, QPointer<BrowserWindow>> windows;
    return windows;
}

QColor toneColor(Logic::Label::Tone tone)
{
    // No default case, so the compiler can warn when a tone is added without a colour here.
    switch (tone) {
    case Logic::Label::Tone::amber:
        return Theme::brandAmber();
    case Logic::Label::Tone::sky:
        return Theme::brandSky();
    case Logic::Label::Tone::secondary:
        break;
    }
    return Theme::secondaryForeground();
}

// The shared symbol table lacks some of the window's symbols: their nearest kin there stand in,
// and the two chevrons are drawn here.
QIcon symbolIcon(const QString &symbol, const QColor &color)
{
    return Symbols::icon(symbol, color);
}

QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(uiFont(11).pointSizeF());
    return font;
}

// An icon and a text side by side, as the status row and the overlay show them.
class SymbolText : public QWidget
{
public:
    SymbolText(int iconSize, QWidget *parent) : QWidget(parent), m_iconSize(iconSize)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        m_icon = new QLabel(this);
        m_text = plainLabel(QString(), this);
        row->addWidget(m_icon);
        row->addWidget(m_text);
    }
    // An empty symbol hides the icon and leaves its old pixmap in place; the next call with a
    // symbol replaces it before the label is shown again.
    void set(const QString &text, const QString &symbol, const QColor &color)
    {
        m_text->setText(text);
        setForeground(m_text, color);
        if (!symbol.isEmpty())
            setSymbolPixmap(m_icon, symbol, QSize(m_iconSize, m_iconSize), color);
        m_icon->setVisible(!symbol.isEmpty());
    }
    QLabel *text() const { return m_text; }

private:
    int m_iconSize;
    QLabel *m_icon;
    QLabel *m_text;
};

QToolButton *iconButton(const QString &symbol, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    setSymbolIcon(button, symbol, Theme::secondaryForeground());
    button->setToolTip(tooltip);
    styleGlassButton(button);
    return button;
}

} // namespace

BrowserSessionSource orchestratorSessionSource(std::function<Orchestrator *(const QUuid &projectID)> find)
{
    // The project is looked up at the moment a window opens its session, so the source holds no
    // orchestrator pointer that could go stale. The error text returned here is what open() shows
    // on its "Browser unavailable" page.
    return [find](const BrowserWindowID &key) -> Result<std::unique_ptr<LiveBrowserSession>, QString> {
        Orchestrator *orchestrator = find(key.projectID);
        if (!orchestrator)
            return QStringLiteral("The project isn't loaded.");
        return openLiveBrowser(*orchestrator, key.issueId);
    };
}

// Builds just the "Connecting…" page; the session is opened by showEvent(). The first page added
// to a QStackedWidget becomes the current one, so it stays in view until open() puts another in
// front.
BrowserWindow::BrowserWindow(BrowserWindowID key, BrowserSessionSource source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_key(std::move(key)), m_source(std::move(source)),
      m_refreshSchedule(new RefreshSchedule(this, [this] { refresh(); }))
{
    // Reads m_key because the parameter was moved from in the initializer list.
    setWindowTitle(Logic::windowTitle(m_key.identifier));
    setMinimumSize(760, 520);
    resize(1180, 860);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_placeholder = new QWidget(m_stack);
    auto *connecting = new QVBoxLayout(m_placeholder);
    connecting->setAlignment(Qt::AlignCenter);
    connecting->setSpacing(8);
    connecting->addWidget(new Spinner(24, QColor(), m_placeholder), 0, Qt::AlignHCenter);
    connecting->addWidget(plainLabel(QStringLiteral("Connecting…"), m_placeholder), 0, Qt::AlignHCenter);
    m_stack->addWidget(m_placeholder);
}

// Covers a window that is destroyed without being closed, for example along with its parent. On
// the usual path closeEvent() has already closed the session, so LiveBrowserSession::close() has
// to accept a second call.
BrowserWindow::~BrowserWindow()
{
    if (m_session)
        m_session->close();
}

// Returns the window for the key, making one if needed. The source matters just for a new window;
// one that is already open keeps the source and session it has.
BrowserWindow *BrowserWindow::openOrRaise(const BrowserWindowID &key, const BrowserSessionSource &source)
{
    // operator[] adds a null entry for an unknown key. The reference points into the hash, so
    // nothing may add or remove entries until the pointer has been copied out of it below.
    QPointer<BrowserWindow> &slot = openWindows()[key];
    if (!slot) {
        auto *window = new BrowserWindow(key, source);
        // By default closing merely hides a window. Deleting it instead means that the next
        // openOrRaise() starts with a fresh window and session rather than one whose session is
        // closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        slot = window;
        // A closed window leaves the registry: its entry would otherwise stay for the app's life.
        connect(window, &QObject::destroyed, [key, window] {
            const auto found = openWindows().constFind(key);
            // When destroyed is emitted the QPointer is normally null already, hence the first
            // test. An entry that points to another living window is left alone. The captured
            // pointer is compared and not dereferenced, since the BrowserWindow part is gone by
            // then.
            if (found != openWindows().cend() && (found->isNull() || found->data() == window))
                openWindows().remove(key);
        });
    }
    BrowserWindow *window = slot;
    // For a new window, show() leads through showEvent() to open(). For an existing one, the next
    // two calls bring it to the front and give it the keyboard.
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

qsizetype BrowserWindow::registeredWindowCount()
{
    return openWindows().size();
}

// Qt also sends a show event when a minimized window is restored, so open() has to cope with
// repeated calls.
void BrowserWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    open();
}

void BrowserWindow::closeEvent(QCloseEvent *event)
{
    // The session stays with the window: a later show does not open a second one.
    if (m_session)
        m_session->close();
    QWidget::closeEvent(event);
}

void BrowserWindow::open()
{
    // One attempt per window: an open session or an earlier error ends the call here. After a
    // failure, a new attempt takes a new window, which openOrRaise() makes once this one has been
    // closed and deleted.
    if (m_session || !m_error.isEmpty())
        return;
    Result<std::unique_ptr<LiveBrowserSession>, QString> opened = m_source(m_key);
    if (!opened) {
        m_error = opened.error();
        auto *unavailable = new EmptyState(QStringLiteral("macwindow.badge.plus"), QStringLiteral("Browser unavailable"),
                                           m_error, QString(), {}, m_stack);
        m_stack->addWidget(unavailable);
        m_stack->setCurrentWidget(unavailable);
        return;
    }
    std::unique_ptr<LiveBrowserSession> session = std::move(opened).value();
    // The order matters. buildSessionView() reads m_session, so the session is stored first; the
    // signals are connected once the widgets exist that refresh() writes to. Anything the session
    // changed in start() before the connections were made is picked up by the direct refresh() at
    // the end.
    session->start();
    m_session = std::move(session);
    buildSessionView();
    for (auto signal : {&LiveBrowserSession::stateChanged, &LiveBrowserSession::frameChanged, &LiveBrowserSession::pagesChanged,
                        &LiveBrowserSession::currentPageIdChanged, &LiveBrowserSession::inControlChanged,
                        &LiveBrowserSession::agentWaitingChanged})
        connect(m_session.get(), signal, m_refreshSchedule, &RefreshSchedule::request);
    refresh();
}

// Runs once, with m_session already set. It creates the widgets and their connections; whatever
// depends on the session's state, such as visibility, enabled buttons and texts, is left to
// refresh(), which has to follow.
void BrowserWindow::buildSessionView()
{
    auto *view = new QWidget(m_stack);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(10, 10, 10, 10);
    toolbar->setSpacing(8);
    m_back = iconButton(QStringLiteral("chevron.left"), QStringLiteral("Back"), view);
    m_forward = iconButton(QStringLiteral("chevron.right"), QStringLiteral("Forward"), view);
    m_reload = iconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload"), view);
    auto *marker = new QLabel(view);
    setSymbolPixmap(marker, QStringLiteral("shippingbox"), QSize(16, 16), Theme::secondaryForeground());
    marker->setToolTip(QStringLiteral("The address, tab names and title are what the browser in the task's sandbox reports. "
                                      "The agent controls that browser, so Plindor can't verify them: don't rely on them to "
                                      "decide where you are."));
    m_address = new QLineEdit(view);
    m_address->setPlaceholderText(QStringLiteral("Address (reported by the sandbox)"));
    QFont addressFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    addressFont.setPointSizeF(uiFont(12).pointSizeF());
    setUiFont(m_address, addressFont);
    // A function rather than a fixed string, so that the border colour is read from the theme
    // again whenever the palette changes.
    const auto fieldStyle = [] {
        return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 3px 6px; }")
            .arg(Theme::tertiaryForeground().name(QColor::HexArgb));
    };
    followPalette(m_address, [this, fieldStyle] { setStyleSheetOnce(m_address, fieldStyle()); });
    m_tabs = new QToolButton(view);
    setSymbolIcon(m_tabs, QStringLiteral("square.on.square"), Theme::secondaryForeground());
    styleGlassButton(m_tabs);
    m_tabs->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // InstantPopup opens the menu on a plain click, as the button has no action of its own.
    m_tabs->setPopupMode(QToolButton::InstantPopup);
    m_tabs->setMenu(new QMenu(m_tabs));
    // The icons take the new scheme's tone in place, an open menu's too.
    onPaletteChange(m_tabs->menu(), [menu = m_tabs->menu()] {
        for (QAction *action : menu->actions())
            action->setIcon(symbolIcon(action->property("tabSymbol").toString(), Theme::secondaryForeground()));
    });
    // A change that came while the menu was open is shown once it closes.
    connect(m_tabs->menu(), &QMenu::aboutToHide, m_refreshSchedule, &RefreshSchedule::request);
    m_note = new QLineEdit(view);
    m_note->setPlaceholderText(QStringLiteral("Note for the agent (optional)"));
    followPalette(m_note, [this, fieldStyle] { setStyleSheetOnce(m_note, fieldStyle()); });
    // Measured in its style: the sheet's padding is part of what the placeholder needs.
    fitToPlaceholder(m_note, 240);
    m_handBack = new QPushButton(symbolIcon(QStringLiteral("arrow.uturn.backward.circle.fill"), Qt::white),
                                 QStringLiteral("Hand Back"), view);
    m_handBack->setToolTip(QStringLiteral("Give the browser back to the agent. Its next browser action sees your note and the current page."));
    m_takeControl = new QPushButton(symbolIcon(QStringLiteral("hand.raised.fill"), Qt::white),
                                    QStringLiteral("Take Control"), view);
    styleGlassButton(m_handBack, Theme::brandMint());
    styleGlassButton(m_takeControl, Theme::brandAmber());
    m_takeControl->setToolTip(QStringLiteral("Drive this browser yourself. The agent's browser actions wait until you hand back."));
    for (QWidget *item : std::initializer_list<QWidget *>{m_back, m_forward, m_reload, marker})
        toolbar->addWidget(item);
    toolbar->addWidget(m_address, 1);
    for (QWidget *item : std::initializer_list<QWidget *>{m_tabs, m_note, m_handBack, m_takeControl})
        toolbar->addWidget(item);
    column->addLayout(toolbar);

    m_banner = new QWidget(view);
    QColor bannerColor = Theme::brandAmber();
    bannerColor.setAlphaF(0.14);
    // A plain child widget paints no background unless this is set; it then fills itself with the
    // palette's Window colour, here amber at 14 percent opacity.
    m_banner->setAutoFillBackground(true);
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, bannerColor);
    m_banner->setPalette(palette);
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(12, 6, 12, 6);
    banner->setSpacing(8);
    auto *hand = new QLabel(m_banner);
    setSymbolPixmap(hand, QStringLiteral("hand.raised.fill"), QSize(14, 14), Theme::brandAmber());
    auto *bannerTitle = new QLabel(QStringLiteral("You have control. The agent's browser actions wait until you hand back."), m_banner);
    setUiFont(bannerTitle, captionFont(font()));
    bannerTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto *bannerWarning = new QLabel(QStringLiteral("Anything you type is visible to the agent: use test accounts, not your own "
                                                    "passwords. This is a picture from the sandbox: the address and anything that "
                                                    "looks like a system dialog can be faked."),
                                     m_banner);
    setUiFont(bannerWarning, captionFont(font()));
    setForeground(bannerWarning, Theme::secondaryForeground());
    bannerWarning->setWordWrap(true);
    banner->addWidget(hand);
    banner->addWidget(bannerTitle);
    banner->addWidget(bannerWarning, 1);
    column->addWidget(m_banner);

    auto *picture = new QWidget(view);
    auto *layers = new QGridLayout(picture);
    layers->setContentsMargins(0, 0, 0, 0);
    // Canvas and overlay share one grid cell. Siblings stack in the order they are created, so the
    // overlay has to be made after the canvas to lie on top of it.
    m_canvas = new BrowserCanvas(picture);
    m_overlay = new QWidget(picture);
    // Lets clicks and moves pass through to the canvas below while the overlay is showing.
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *overlay = new QVBoxLayout(m_overlay);
    overlay->setAlignment(Qt::AlignCenter);
    overlay->setSpacing(6);
    const QColor overlayColor(255, 255, 255, 204);
    m_overlaySpinner = new Spinner(22, overlayColor, m_overlay);
    m_overlayIcon = new QLabel(m_overlay);
    m_overlayText = plainLabel(QString(), m_overlay);
    m_overlayText->setAlignment(Qt::AlignCenter);
    m_overlayText->setWordWrap(true);
    m_overlayText->setMaximumWidth(480);
    m_overlayText->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(overlayColor.name(QColor::HexArgb)));
    overlay->addWidget(m_overlaySpinner, 0, Qt::AlignHCenter);
    overlay->addWidget(m_overlayIcon, 0, Qt::AlignHCenter);
    overlay->addWidget(m_overlayText);
    layers->addWidget(m_canvas, 0, 0);
    layers->addWidget(m_overlay, 0, 0);
    column->addWidget(picture, 1);

    auto *status = new QHBoxLayout;
    status->setContentsMargins(12, 6, 12, 6);
    status->setSpacing(8);
    m_state = new SymbolText(12, view);
    m_title = plainLabel(QString(), view);
    setForeground(m_title, Theme::secondaryForeground());
    auto *reported = new SymbolText(12, view);
    reported->set(QStringLiteral("Reported by the sandbox, not verified"), QStringLiteral("shippingbox"), Theme::tertiaryForeground());
    reported->setToolTip(QStringLiteral("Everything in this window is drawn by the task's browser, which the agent controls."));
    m_waiting = new SymbolText(12, view);
    for (QWidget *item : std::initializer_list<QWidget *>{m_state, m_title, reported, m_waiting}) {
        // Sets the caption font on the item itself and then on the labels inside it; m_title has
        // none inside, so the inner loop does nothing for it.
        setUiFont(item, captionFont(font()));
        for (QLabel *label : item->findChildren<QLabel *>())
            setUiFont(label, captionFont(font()));
    }
    status->addWidget(m_state);
    status->addWidget(m_title);
    status->addStretch(1);
    status->addWidget(reported);
    status->addWidget(m_waiting);
    column->addLayout(status);

    m_stack->addWidget(view);
    m_stack->setCurrentWidget(view);

    LiveBrowserSession *session = m_session.get();
    // With the session as context object, Qt drops these connections when the session is
    // destroyed, so the captured raw pointer is not used after that. The lambdas that also read a
    // field of the window take this as context instead.
    connect(m_back, &QToolButton::clicked, session, [session] { session->goHistory(-1); });
    connect(m_forward, &QToolButton::clicked, session, [session] { session->goHistory(1); });
    connect(m_reload, &QToolButton::clicked, session, [session] { session->reload(); });
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        m_session->navigate(m_address->text());
        // Giving up focus lets refreshAddress() write to the field again, so the address the page
        // then reports, perhaps after a redirect, replaces the typed one.
        m_address->clearFocus();
    });
    // Shared by the button and by Enter in the note field. The note goes out before it is cleared,
    // and an empty one is fine. Clearing it keeps an old note from being sent with the next hand
    // back.
    const auto handBack = [this] {
        m_session->handBack(m_note->text());
        m_note->clear();
    };
    connect(m_handBack, &QPushButton::clicked, this, handBack);
    connect(m_note, &QLineEdit::returnPressed, this, handBack);
    connect(m_takeControl, &QPushButton::clicked, session, [session] { session->takeControl(); });
}

// Brings every part of the view in line with the session. It can run at any time and as often as
// needed, since it reads the current state and does nothing without a session.
void BrowserWindow::refresh()
{
    // Cleared before any state is read: clearing at the end could wipe out a request that came in
    // while this was running.
    m_refreshSchedule->clear();
    if (!m_session)
        return;
    LiveBrowserSession &session = *m_session;
    const bool control = session.inControl();
    const LiveBrowserSession::State &state = session.state();
    // These stay visible but disabled while the operator is just watching. The note, Hand Back and
    // the banner are hidden then, and Take Control shows in their place.
    for (QWidget *item : std::initializer_list<QWidget *>{m_back, m_forward, m_reload, m_address})
        item->setEnabled(control);
    setPlainToolTip(m_address, Logic::addressTooltip(control));
    m_note->setVisible(control);
    m_handBack->setVisible(control);
    m_takeControl->setVisible(!control);
    m_takeControl->setEnabled(Logic::canTakeControl(state));
    m_banner->setVisible(control);

    refreshTabs();

    // Each frame is decoded once; bytes that are no image leave the picture black.
    const std::optional<BrowserFrame> &frame = session.frame();
    const QImage image = frame ? QImage::fromData(frame->jpeg, "JPEG") : QImage();
    m_canvas->setVisible(!image.isNull() || !frame);
    // The size comes from the frame, not from the decoded image, because the canvas uses it to
    // turn pointer positions into page coordinates. Without a frame it is empty.
    m_canvas->update(image, frame ? QSizeF(frame->width, frame->height) : QSizeF(), &session, control);
    const std::optional<Logic::Label> overlay = Logic::overlay(state, frame.has_value());
    m_overlay->setVisible(overlay.has_value());
    if (overlay) {
        // Connecting spins; the other states show their symbol at the title size.
        m_overlaySpinner->setVisible(overlay->symbol.isEmpty());
        m_overlayIcon->setVisible(!overlay->symbol.isEmpty());
        if (!overlay->symbol.isEmpty())
            m_overlayIcon->setPixmap(symbolIcon(overlay->symbol, QColor(255, 255, 255, 204)).pixmap(22, 22));
        // For the width set below: a text 200 pixels wide gets a minimum of 204 and stays on one
        // line, while one of 600 is held to 480, the label's maximum, and wraps.
        m_overlayText->setText(overlay->text);
        // A wrapped label asks for little width; a short text stays on one line.
        m_overlayText->setMinimumWidth(std::min(480, m_overlayText->fontMetrics().horizontalAdvance(overlay->text) + 4));
    }

    const Logic::Label label = Logic::stateLabel(state, control);
    // SymbolText is local to this source file, so the members are cast back to it here. The
    // unchecked casts hold as long as buildSessionView() creates m_state and m_waiting as
    // SymbolText.
    static_cast<SymbolText *>(m_state)->set(label.text, label.symbol, toneColor(label.tone));
    const std::optional<BrowserPage> page = session.currentPage();
    m_title->setVisible(page && !page->title.isEmpty());
    m_title->setText(page ? page->title : QString());
    const std::optional<QString> waiting = Logic::waitingText(control, session.agentWaiting());
    m_waiting->setVisible(waiting.has_value());
    static_cast<SymbolText *>(m_waiting)->set(waiting.value_or(QString()), QStringLiteral("clock.badge.exclamationmark"), Theme::brandAmber());
    refreshAddress();
}

// Needs m_session, which refresh() has checked before calling. Without a menu title the button is
// hidden and the menu left as it was; otherwise the title is updated even while the menu is open.
void BrowserWindow::refreshTabs()
{
    const LiveBrowserSession &session = *m_session;
    const std::optional<QString> tabsTitle = Logic::tabsMenuTitle(session.pages());
    m_tabs->setVisible(tabsTitle.has_value());
    if (!tabsTitle)
        return;
    m_tabs->setText(*tabsTitle);
    // Frames arrive many times a second: the menu is rebuilt only when its items change, and
    // never under the operator's pointer or keys while it is open.
    QMenu *menu = m_tabs->menu();
    const QList<Logic::TabItem> items = Logic::tabItems(session.pages(), session.currentPageId());
    if (items == m_shownTabs || menu->isVisible())
        return;
    // Recorded just when the menu is really rebuilt. A change skipped because the menu was open
    // therefore still differs from m_shownTabs, and the refresh requested on closing picks it up.
    m_shownTabs = items;
    menu->clear();
    for (const Logic::TabItem &item : items) {
        QAction *action = menu->addAction(symbolIcon(item.symbol, Theme::secondaryForeground()), item.label);
        // An icon can't tell which symbol it was made from, so the name is kept for the palette
        // handler in buildSessionView().
        action->setProperty("tabSymbol", item.symbol);
        // The action keeps the id, not the page, because the list may change before the item is
        // chosen. The page is looked up again at that moment, and if it has gone, nothing happens.
        const QString id = item.pageId;
        connect(action, &QAction::triggered, this, [this, id] {
            for (const BrowserPage &page : m_session->pages()) {
                if (page.id == id)
                    m_session->select(page);
            }
        });
    }
}

void BrowserWindow::refreshAddress()
{
    const std::optional<BrowserPage> page = m_session->currentPage();
    const QString url = page ? page->url : QString();
    // Compares with the last reported address, not with the field's text. If the page stays at A
    // while the operator has typed B and left the field, further refreshes return here and B stays
    // until a different address is reported.
    if (url == m_shownURL)
        return;
    // Recorded before the focus check, so an address reported during editing counts as seen and is
    // not written in later.
    m_shownURL = url;
    // While the operator edits the field, the page's reports leave it alone.
    if (!m_address->hasFocus())
        m_address->setText(url);
}

} // namespace corvane
