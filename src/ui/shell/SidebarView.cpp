/*
 * Shows the sidebar: a list of destinations, local projects and servers with their mirrored
 * projects, above a footer with the API's address. Signals from the models lead through
 * watchModels() or scheduleRefresh() to refreshNow(), which describes the rows it wants, compares
 * them with the list and keeps the widgets it can. Choices go the other way: a click on a row sets
 * the model's selection or runs a button's action, and a context menu goes through menuFor() and
 * perform(). Strings stored in the items tie both directions together, so keyOf() and the code
 * that parses its keys must agree.
 */
#include "ui/shell/SidebarView.h"
#include "ui/shell/PageWidgets.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "sandbox/docker/DockerMonitor.h"
#include "ui/shell/AnimationTicker.h"
#include "server/CorvaneServer.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/OpenIn.h"
#include "ui/shell/RemoteSource.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int itemRole = Qt::UserRole + 1; // "p:<uuid>", "s:<uuid>" or the destination's kind

// The two-character prefix is cut off again with mid(2) where a row is selected or its menu
// opened, so a new prefix must keep that length. A destination is stored as the number of its enum
// value and cast back from it.
QString keyOf(const SidebarItem &item)
{
    switch (item.kind) {
    case SidebarItem::Kind::project: return QStringLiteral("p:") + item.id.toString(QUuid::WithoutBraces);
    case SidebarItem::Kind::server: return QStringLiteral("s:") + item.id.toString(QUuid::WithoutBraces);
    default: return QStringLiteral("d:%1").arg(int(item.kind));
    }
}

// A capsule with the count in the row's tint; nothing below 1.
class BadgeLabel : public QWidget
{
public:
    // The widget has no layout and gives no size hint, so its fixed size is what a row reads
    // through preferredSize(). It is measured in the font callback because the capsule has to grow
    // with the text.
    BadgeLabel(const QString &text, const QColor &tint, QWidget *parent) : QWidget(parent), m_text(text), m_tint(tint)
    {
        setUiFont(this, uiFont(10, QFont::Bold));
        followFont(this, [this] {
            const QFontMetricsF metrics(font());
            setFixedSize(int(metrics.horizontalAdvance(m_text) + 12), int(metrics.height() + 3));
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint = m_tint.now();
        QColor wash = tint;
        wash.setAlphaF(0.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // The text colour is chosen against the wash and not taken from the tint as is, since a
        // pale tint on its own 20% wash could be hard to read.
        painter.setPen(Theme::readableOnWash(tint, wash));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    SchemeColor m_tint;
};

// A row icon; while live, a band of full colour sweeps across it over a dimmed copy, the way a
// symbol lights up its layers one after another.
class SidebarIcon : public QWidget
{
public:
    static constexpr int side = 16;
    static constexpr int sweepMs = 1200;

    // The tint is kept beside its scheme role: with a role, draw() can ask for the colour that
    // fits the new scheme; without one the tint stays as given.
    SidebarIcon(const QString &symbol, const QColor &tint, bool live, QWidget *parent)
        : QWidget(parent), m_symbol(symbol), m_tint(tint), m_role(schemeRole(tint)), m_live(live)
    {
        setObjectName(live ? QStringLiteral("liveIcon") : QStringLiteral("icon"));
        setFixedSize(side, side);
        draw();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (!m_live) {
            painter.drawImage(rect(), m_image);
            return;
        }
        // The phase runs from 0 to 1 every 1200 ms, so 300 ms into a round it is 0.25. It comes
        // from the shared clock and not from a counter of the icon, which keeps icons in step and
        // lets a newly built icon join the sweep where the old one left off.
        const qreal phase = qreal(AnimationTicker::instance().nowMs() % sweepMs) / sweepMs;
        painter.setOpacity(0.35);
        painter.drawImage(rect(), m_image);
        // The lit band: the icon again, masked by a soft-edged window moving left to right.
        QImage lit = m_image;
        {
            // The inner block ends this painter before the image is drawn; an image should not be
            // read while a painter is still active on it.
            QPainter mask(&lit);
            // DestinationIn keeps the icon's own pixels and scales their alpha by the band's, so
            // the band's colour is irrelevant and black just means fully opaque.
            mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            const qreal width = lit.width();
            // The centre travels from -0.3 to 1.3 widths and the band reaches 0.35 to either side.
            // For a 16 pixel image that is -4.8 to 20.8, so at both ends the light is almost off
            // the icon and the jump back to the start does not show.
            const qreal centre = -0.3 * width + phase * 1.6 * width;
            QLinearGradient band(centre - 0.35 * width, 0, centre + 0.35 * width, 0);
            band.setColorAt(0, Qt::transparent);
            band.setColorAt(0.5, Qt::black);
            band.setColorAt(1, Qt::transparent);
            mask.fillRect(lit.rect(), band);
        }
        painter.setOpacity(1);
        painter.drawImage(rect(), lit);
    }
    void showEvent(QShowEvent *) override
    {
        // Subscribed while shown and dropped in hideEvent(), so a hidden icon asks for no
        // repaints.
        if (m_live)
            AnimationTicker::instance().subscribe(this, 50, [this] { update(); });
    }
    void hideEvent(QHideEvent *) override { AnimationTicker::instance().unsubscribe(this); }
    // An icon in a tone of the text ("Add Project", "Add Server") takes the new scheme's.
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::PaletteChange && m_role != SchemeRole::none)
            draw();
        QWidget::changeEvent(event);
    }

private:
    void draw()
    {
        // The constructor calls this before the icon has been shown, so the pixel ratio is taken
        // from the parent; without a parent it is 1.
        const QWidget *parent = parentWidget();
        m_image = Symbols::image(m_symbol, {side, side}, schemeColor(m_role, m_tint),
                                 parent ? parent->devicePixelRatioF() : 1.0);
        update();
    }

    QString m_symbol;
    QColor m_tint;
    SchemeRole m_role;
    QImage m_image;
    bool m_live;
};

// A sidebar row in one widget: a leading picture (a painted tile, or a child widget such as an
// animated icon), a title painted beside it (cut with an ellipsis when narrow) and, at the end,
// child widgets only where the row has something there (a badge, a status dot, a count). The
// sidebar makes all its rows before the window first paints, and a layout of labels per row cost
// several times as much.
class SidebarRowWidget : public QWidget
{
public:
    // Margins and spacing are plain numbers used by sizeHint(), titleRect() and placeChildren()
    // alike; those three must agree, or the title would run under a badge.
    SidebarRowWidget(const QString &title, const QMargins &margins, int spacing)
        : m_title(title), m_margins(margins), m_spacing(spacing)
    {
        setAccessibleName(title);
    }

    void setTile(const QPixmap &tile) { m_tile = tile; }
    void setLeading(QWidget *leading)
    {
        m_leading = leading;
        leading->setParent(this);
    }
    // Trailing widgets stand left to right in the order they are added.
    void addTrailing(QWidget *trailing)
    {
        trailing->setParent(this);
        m_trailing.append(trailing);
    }
    void setRowMargins(const QMargins &margins)
    {
        m_margins = margins;
        updateGeometry();
        placeChildren();
    }

    QSize sizeHint() const override
    {
        // The title takes the width left over and is cut to it: asking for its whole width would
        // widen every row of the list past the sidebar, and the ends of the rows out of sight.
        const QFontMetrics metrics(font());
        // A 16 pixel icon with margins 6 and 8 and spacing 6 asks for 36; a badge 20 wide adds 26
        // and makes it 62. The tallest part sets the height.
        int width = m_margins.left() + leadingSize().width() + m_spacing + m_margins.right();
        int height = std::max(leadingSize().height(), metrics.height());
        for (const QWidget *trailing : m_trailing) {
            width += m_spacing + preferredSize(trailing).width();
            height = std::max(height, preferredSize(trailing).height());
        }
        return {width, height + m_margins.top() + m_margins.bottom()};
    }
    // Zero width lets the row become narrower than its hint; the title is then cut while the
    // height stays.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // A child's size changed (a count, a badge at a new font): it is placed again, and so is the row.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) {
            placeChildren();
            updateGeometry();
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect inner = rect().marginsRemoved(m_margins);
        if (!m_tile.isNull()) {
            // The tile may hold more pixels than it covers on a dense screen, so it is centred by
            // its size in layout units.
            const QSize side = m_tile.deviceIndependentSize().toSize();
            painter.drawPixmap(QPoint(inner.left(), inner.top() + (inner.height() - side.height()) / 2), m_tile);
        }
        const QRect text = titleRect();
        if (text.width() <= 0)
            return;
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font()).elidedText(m_title, Qt::ElideRight, text.width()));
    }
    void resizeEvent(QResizeEvent *) override
    {
        placeChildren();
        // A title cut short shows whole in the tooltip.
        const bool cut = QFontMetrics(font()).horizontalAdvance(m_title) > titleRect().width();
        setPlainToolTip(this, cut ? m_title : QString());
    }

private:
    // A child's size: its hint, or its fixed size for the painted ones that give no hint.
    static QSize preferredSize(const QWidget *child) { return child->sizeHint().expandedTo(child->minimumSize()); }
    QSize leadingSize() const
    {
        if (m_leading)
            return preferredSize(m_leading);
        return m_tile.isNull() ? QSize() : m_tile.deviceIndependentSize().toSize();
    }
    QRect titleRect() const
    {
        const QRect inner = rect().marginsRemoved(m_margins);
        int left = inner.left() + leadingSize().width() + m_spacing;
        // Each trailing widget takes its width and one spacing from the right, the same sum
        // placeChildren() uses.
        int right = inner.right();
        for (const QWidget *trailing : m_trailing)
            right -= preferredSize(trailing).width() + m_spacing;
        return QRect(QPoint(left, inner.top()), QPoint(right, inner.bottom()));
    }
    void placeChildren()
    {
        const QRect inner = rect().marginsRemoved(m_margins);
        auto centred = [&inner](QWidget *child, int x) {
            const QSize size = preferredSize(child);
            child->setGeometry(x, inner.top() + (inner.height() - size.height()) / 2, size.width(), size.height());
            return size.width();
        };
        if (m_leading)
            centred(m_leading, inner.left());
        // QRect::right() is the last column inside, so one is added to get the edge. In a row 200
        // wide with margins 6 and 8 that edge is 192: a trailing widget 20 wide starts at 172 and
        // the one before it ends at 166 with spacing 6.
        int right = inner.right() + 1;
        for (auto it = m_trailing.crbegin(); it != m_trailing.crend(); ++it) {
            right -= preferredSize(*it).width();
            centred(*it, right);
            right -= m_spacing;
        }
    }

    QString m_title;
    QMargins m_margins;
    int m_spacing;
    QPixmap m_tile;
    QWidget *m_leading = nullptr;
    QList<QWidget *> m_trailing;
};

// A list flowing top to bottom lays its rows out again only when its height changes: after the
// sidebar narrows, its rows would keep their old width, their counts out of sight past the edge.
class RowsFollowWidth : public QObject
{
public:
    // The list is the parent, so the filter is deleted together with it.
    explicit RowsFollowWidth(QListWidget *list) : QObject(list), m_list(list) { list->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_list && event->type() == QEvent::Resize) {
            auto *resize = static_cast<QResizeEvent *>(event);
            // The filter sees the event before the list does, so the layout is queued to run once
            // the list has dealt with its new size. The list is also the context, so a call still
            // waiting is dropped if the list is deleted.
            if (resize->size().width() != resize->oldSize().width())
                QMetaObject::invokeMethod(m_list, [list = m_list] { list->doItemsLayout(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QListWidget *m_list;
};

SidebarRowWidget *sidebarRow(const QString &title, const QString &symbol, const QColor &tint, const QString &badge,
                             bool live = false)
{
    // The spacing a horizontal box of the style puts between the icon, the title and the badge.
    auto *row = new SidebarRowWidget(title, QMargins(6, 3, 8, 3), 6);
    row->setLeading(new SidebarIcon(symbol, tint, live, row));
    if (!badge.isEmpty())
        row->addTrailing(new BadgeLabel(badge, tint, row));
    return row;
}

QWidget *projectRow(const Project &project, const StatusMark &mark, int indent)
{
    auto *row = new SidebarRowWidget(project.name, QMargins(6 + indent, 3, 8, 3), 8);
    const QColor color = Theme::projectColor(project.colorIndex);
    row->setTile(symbolTile(
        20, 5, [&](const QRectF &rect) { return QBrush(Theme::standardGradient(color, rect)); }, project.symbol, 10));
    // A running mark gives the dot and the count, another mark the dot alone, and no mark nothing.
    if (mark.kind != StatusMark::Kind::none) {
        row->addTrailing(new StatusDotWidget(mark.color, mark.pulsing, mark.size, row));
        if (mark.kind == StatusMark::Kind::running) {
            auto *count = plainLabel(QString::number(mark.running), row);
            count->setObjectName(QStringLiteral("runningCount"));
            setUiFont(count, uiFont(10, QFont::Bold));
            setForeground(count, mark.color);
            row->addTrailing(count);
        }
    }
    return row;
}

QWidget *brandHeader()
{
    auto *header = new QWidget;
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(6, 6, 6, 8);
    layout->setSpacing(10);
    auto *tile = new QLabel(header);
    tile->setPixmap(symbolTile(
        32, 9, [](const QRectF &rect) { return QBrush(Theme::brandDiagonal(rect)); },
        QStringLiteral("point.3.filled.connected.trianglepath.dotted"), 15));
    // The logo tile floats a little over the sidebar, as the brand's mark does everywhere.
    auto *shadow = new QGraphicsDropShadowEffect(tile);
    QColor shade = Theme::brandViolet();
    shade.setAlphaF(0.5f);
    shadow->setColor(shade);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 3);
    tile->setGraphicsEffect(shadow);
    layout->addWidget(tile);
    auto *name = plainLabel(QStringLiteral("Plindor"), header);
    setUiFont(name, uiFont(16, QFont::Bold));
    layout->addWidget(name, 1);
    return header;
}

// The footer's capsule of glass.
class FooterCapsule : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        paintGlassCard(painter, area, area.height() / 2, std::nullopt, darkWindow(this));
    }
};

// The API address; when it is a link, a click opens it through the web-only gate.
class FooterAddressLabel : public QLabel
{
public:
    // An empty function means the address is plain text: no hand cursor and no reaction to clicks.
    // PlainText keeps an error message from being read as markup.
    FooterAddressLabel(const QString &text, std::function<void()> open, QWidget *parent)
        : QLabel(parent), m_open(std::move(open))
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        if (m_open)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the label, so a press can still be called off by moving away
        // before letting go.
        if (m_open && rect().contains(event->position().toPoint()))
            m_open();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_open;
};

// Draws a selected row as a soft capsule of the brand's colour behind the row's widget, and
// nothing else (no focus frame, no hover). Drawn here rather than through a style sheet, which
// would put every row widget under the style-sheet style and make each slower to set up.
class SelectionDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        if (!(option.state & QStyle::State_Selected))
            return;
        QColor wash = Theme::brandIndigo();
        wash.setAlpha(40);
        // The view paints its rows with a painter it goes on using, so the pen, brush and hint are
        // put back.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(wash);
        painter->drawRoundedRect(QRectF(option.rect), 6, 6);
        painter->restore();
    }
};

QWidget *sectionTitle(const QString &title)
{
    auto *label = plainLabel(title);
    label->setContentsMargins(8, 10, 0, 2);
    setUiFont(label, uiFont(11, QFont::DemiBold));
    setForeground(label, Theme::secondaryForeground());
    return label;
}

} // namespace

SidebarView::SidebarView(AppModel &model, RemoteSource &remote, DesktopServices &desktop, QWidget *parent)
    : QWidget(parent), m_model(model), m_remote(remote), m_desktop(desktop), m_list(new QListWidget(this))
{
    // As function members, the question and the alert can be replaced; perform() tests each before
    // the call, and an unset confirmRemoval means nothing is removed.
    confirmRemoval = [this](const QString &name) {
        return QMessageBox::question(this, QStringLiteral("Remove from Plindor"),
                                     QStringLiteral("Remove \u201C%1\u201D from Plindor? Its stored variables are "
                                                    "deleted too; the project folder stays.")
                                         .arg(name))
            == QMessageBox::Yes;
    };
    reportUnsaved = [this](const QString &message) { showNotSavedAlert(window(), message); };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows follow the width of the viewport, which shrinks and grows with the scroll bar.
    m_list->setResizeMode(QListView::Adjust);
    new RowsFollowWidth(m_list);
    styleScrollBars(m_list, 6);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    // The list draws no background of its own and no focus frame; its delegate draws the selection.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setItemDelegate(new SelectionDelegate(m_list));
    // A row's height is its widget's: after the desktop's font changed, every row takes its new one.
    onFontChange(m_list, [list = m_list] {
        bool changed = false;
        for (int i = 0; i < list->count(); ++i)
            if (QWidget *row = list->itemWidget(list->item(i)); row && list->item(i)->sizeHint() != row->sizeHint()) {
                list->item(i)->setSizeHint(row->sizeHint());
                changed = true;
            }
        // The list takes new size hints in only when it lays its rows out again.
        if (changed)
            list->doItemsLayout();
    });
    column->addWidget(m_list, 1);
    // The footer stays below the list, so it shows however far the list scrolls.
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(10, 10, 10, 10);
    m_footer = new FooterCapsule(this);
    bottom->addWidget(m_footer);
    column->addLayout(bottom);

    // Section titles and buttons carry no itemRole, so their key is empty and matches no branch.
    // Code here that changes the current row blocks this signal, otherwise a rebuild would
    // overwrite the model's selection.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *current) {
        if (!current)
            return;
        const QString key = current->data(itemRole).toString();
        if (key.startsWith(u"p:"))
            m_model.setSelection(SidebarItem::project(QUuid(key.mid(2))));
        else if (key.startsWith(u"s:"))
            m_model.setSelection(SidebarItem::server(QUuid(key.mid(2))));
        else if (key.startsWith(u"d:"))
            m_model.setSelection(SidebarItem::of(SidebarItem::Kind(key.mid(2).toInt())));
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The action is copied out of the map first: it may lead to a refresh that clears
        // m_buttons while it runs.
        if (auto action = m_buttons.value(item))
            action();
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *row = m_list->itemAt(at);
        if (!row || row->data(itemRole).toString().startsWith(u"d:"))
            return;
        const QString key = row->data(itemRole).toString();
        // Titles and buttons get this far with an empty key and become a server with a null id;
        // serverFor() finds none, menuFor() returns an empty list and no menu opens.
        const SidebarItem item{key.startsWith(u"p:") ? SidebarItem::Kind::project : SidebarItem::Kind::server,
                               QUuid(key.mid(2))};
        const QList<MenuEntry> entries = menuFor(item);
        if (entries.isEmpty())
            return;
        // exec() runs its own event loop, in which a refresh may delete the row; the actions
        // therefore hold copies of the item and the entry, not the row.
        QMenu menu;
        // A named std::function because it calls itself for submenus. An entry with a submenu just
        // opens it; its own action is not wired, its children's are.
        std::function<void(QMenu *, const QList<MenuEntry> &)> fill = [&](QMenu *into, const QList<MenuEntry> &list) {
            for (const MenuEntry &entry : list) {
                if (entry.action == MenuEntry::Action::separator)
                    into->addSeparator();
                else if (!entry.submenu.isEmpty())
                    fill(into->addMenu(entry.text), entry.submenu);
                else
                    into->addAction(entry.text, this, [this, item, entry] { perform(item, entry); });
            }
        };
        fill(&menu, entries);
        menu.exec(m_list->viewport()->mapToGlobal(at));
    });
    // The server sheets open from the model's fields, as every other part of the app opens them.
    connect(this, &SidebarView::addServerRequested, &m_model, [this] { m_model.setShowingAddServer(true); });
    connect(this, &SidebarView::serverProjectRequested, &m_model,
            [this](const QUuid &server, const std::optional<QUuid> &moving) {
                AppModel::ServerProjectTarget target;
                target.server = server;
                target.moving = moving;
                m_model.setServerProjectTarget(target);
            });
    connect(this, &SidebarView::removeServerProjectRequested, &m_model,
            [this](const QUuid &server, const QString &name) {
                AppModel::RemoveServerProjectTarget target;
                target.server = server;
                target.name = name;
                m_model.setRemoveServerProject(target);
            });
    // Changes to the set of projects, orchestrators or servers go to watchModels(), since new
    // orchestrators need their signals connected; changes that add none go straight to the
    // refresh.
    connect(&m_model, &AppModel::projectsChanged, this, &SidebarView::watchModels);
    connect(&m_model, &AppModel::orchestratorsChanged, this, &SidebarView::watchModels);
    connect(&m_model, &AppModel::selectionChanged, this, &SidebarView::syncSelection);
    connect(&m_remote, &RemoteSource::changed, this, &SidebarView::watchModels);
    connect(&m_model.server(), &CorvaneServer::portChanged, this, &SidebarView::scheduleRefresh);
    connect(&m_model.server(), &CorvaneServer::lastErrorChanged, this, &SidebarView::scheduleRefresh);
    // The monitor can be null, and then there is nothing to follow; refreshNow() counts its
    // containers as 0.
    if (DockerMonitor *docker = m_model.dockerMonitor())
        connect(docker, &DockerMonitor::containersChanged, this, &SidebarView::scheduleRefresh);
    // watchModels() only asks for a refresh; the direct call after it fills the list before the
    // constructor returns, so the first paint already has its rows.
    watchModels();
    refreshNow();
}

// Runs again when the lists change and goes over all orchestrators, old and new; UniqueConnection
// refuses the pairs that exist already. That works for member function pointers, not for lambdas,
// so the slot has to stay a method.
void SidebarView::watchModels()
{
    for (Orchestrator *orchestrator : m_model.orchestrators() + m_remote.remoteOrchestrators())
        for (auto signal : {&Orchestrator::runningChanged, &Orchestrator::statusChanged, &Orchestrator::configChanged})
            connect(orchestrator, signal, this, &SidebarView::scheduleRefresh, Qt::UniqueConnection);
    scheduleRefresh();
}

void SidebarView::scheduleRefresh()
{
    m_refresh->request();
}

// Local orchestrators come first in the joined list, so one of them wins if a mirror has the same
// project id. Null means the project has no orchestrator, and callers check for it.
Orchestrator *SidebarView::orchestratorFor(const QUuid &project) const
{
    for (Orchestrator *orchestrator : m_model.orchestrators() + m_remote.remoteOrchestrators())
        if (orchestrator->project().id == project)
            return orchestrator;
    return nullptr;
}

std::optional<ServerFacts> SidebarView::serverFor(const QUuid &id) const
{
    for (const ServerFacts &server : m_remote.servers())
        if (server.id == id)
            return server;
    return std::nullopt;
}

std::optional<QUuid> SidebarView::serverOfProject(const QUuid &project) const
{
    return m_remote.serverOfProject(project);
}

namespace {
constexpr int rowKeyRole = Qt::UserRole + 2;    // each row's own key, buttons and titles included
constexpr int signatureRole = Qt::UserRole + 3; // what the row's widget was made from

// The alpha is part of the key; without it a dot that differs just in opacity would keep its old
// widget.
QString colorKey(const QColor &color)
{
    return color.name(QColor::HexArgb);
}
} // namespace

// Works in three steps: it lists the wanted rows with their inputs, fits the QListWidget to that
// list, and brings the footer and the selection up to date. Calling it again with nothing changed
// builds no widget.
void SidebarView::refreshNow()
{
    m_refresh->clear();
    m_badges.clear();

    // Each row: a key that stays with what it shows (a project, a server, a destination), what its
    // widget is made from, and how to make it. Rows whose inputs are the same keep their widget.
    struct Row
    {
        QString key;
        QString signature;
        std::function<QWidget *()> build;
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        QString item; // the selectable item's key, for the selection
        std::function<void()> action;
    };
    QList<Row> rows;
    auto addSection = [&rows](const QString &key, std::function<QWidget *()> build) {
        // A title's signature is its key, which does not change, so it is built again only when
        // the whole list is.
        rows.append({QStringLiteral("section:") + key, key, std::move(build), Qt::NoItemFlags, {}, {}});
    };
    auto addButton = [&rows](const QString &key, const QString &text, const QString &symbol, int indent,
                             std::function<void()> action) {
        // Enabled but not selectable, with no item key: a click runs the action through m_buttons
        // and sets no selection in the model.
        rows.append({QStringLiteral("button:") + key, text + symbol + QString::number(indent),
                     [text, symbol, indent] {
                         auto *row = sidebarRow(text, symbol, Theme::secondaryForeground(), {});
                         row->setRowMargins(QMargins(6 + indent, 2, 8, 2));
                         return row;
                     },
                     Qt::ItemIsEnabled, {}, std::move(action)});
    };
    auto addProject = [&rows](const Project &project, const StatusMark &mark, int indent) {
        // All that projectRow() draws from has to be in the signature, or a change of it would
        // leave an old widget standing. The separator 0x1f keeps neighbours apart: without it 1
        // followed by 12 and 11 followed by 2 would read the same.
        const QString signature = QStringList{project.name, project.symbol, QString::number(project.colorIndex),
                                              QString::number(int(mark.kind)), colorKey(mark.color),
                                              QString::number(mark.pulsing), QString::number(mark.size),
                                              QString::number(mark.running), QString::number(indent)}
                                      .join(QChar(0x1f));
        const QString key = keyOf(SidebarItem::project(project.id));
        rows.append({key, signature, [project, mark, indent] { return projectRow(project, mark, indent); },
                     Qt::ItemIsSelectable | Qt::ItemIsEnabled, key, {}});
    };

    const QList<ServerFacts> servers = m_remote.servers();
    QList<int> localRunning;
    QList<LocalSandboxUse> sandboxUse;
    for (Orchestrator *orchestrator : m_model.orchestrators()) {
        localRunning.append(int(orchestrator->running().size()));
        LocalSandboxUse use;
        use.running = localRunning.last();
        // No configuration yet leaves configLoaded false, and sandboxCount() then skips the
        // project.
        if (const ServiceConfig *config = orchestrator->config()) {
            use.configLoaded = true;
            use.configuredProvider = config->sandbox.provider;
            use.dockerEnabled = config->docker.enabled;
        }
        sandboxUse.append(use);
    }
    const DockerMonitor *docker = m_model.dockerMonitor();
    const int containers = docker ? int(docker->managedContainers().size()) : 0;
    // Mirrored agents come from the connection facts in servers, not from the mirror
    // orchestrators, so they are counted once.
    const int agents = runningAgentTotal(localRunning, servers);

    addSection(QStringLiteral("brand"), [] { return brandHeader(); });
    struct Destination
    {
        const char *title;
        const char *symbol;
        QColor tint;
        int badge;
        bool live;
        SidebarItem::Kind kind;
    };
    const Destination destinations[] = {
        {"Mission Control", "gauge.with.dots.needle.67percent", Theme::brandIndigo(), 0, false,
         SidebarItem::Kind::dashboard},
        {"Live Agents", "waveform", Theme::brandPink(), agents, agents > 0, SidebarItem::Kind::agents},
        {"Activity", "list.bullet.rectangle.portrait", Theme::brandSky(), 0, false, SidebarItem::Kind::activity},
        {"Sandboxes", "shippingbox.fill", Theme::brandMint(), sandboxCount(containers, sandboxUse), false,
         SidebarItem::Kind::docker},
    };
    for (const Destination &d : destinations) {
        const SidebarItem item = SidebarItem::of(d.kind);
        const QString badge = sidebarBadgeText(d.badge);
        // Recorded whether or not the widget is rebuilt, as badgeOf() reads this map and not the
        // labels.
        m_badges.insert(keyOf(item), badge);
        const QString title = QString::fromUtf8(d.title), symbol = QString::fromUtf8(d.symbol);
        const QColor tint = d.tint;
        const bool live = d.live;
        // Title, symbol and tint are fixed for each destination, so the badge and the live flag
        // are enough. Going from three agents to none changes both and makes a row with a still
        // icon.
        rows.append({keyOf(item), badge + QChar(0x1f) + QString::number(live),
                     [title, symbol, tint, badge, live] { return sidebarRow(title, symbol, tint, badge, live); },
                     Qt::ItemIsSelectable | Qt::ItemIsEnabled, keyOf(item), {}});
    }

    addSection(QStringLiteral("Projects"), [] { return sectionTitle(QStringLiteral("Projects")); });
    for (const Project &project : m_model.projects()) {
        Orchestrator *orchestrator = orchestratorFor(project.id);
        // A project without orchestrator passes false and gets no mark, so the default status
        // given here is not shown.
        addProject(project,
                   projectStatusMark(orchestrator != nullptr, orchestrator ? int(orchestrator->running().size()) : 0,
                                     orchestrator ? orchestrator->status() : ServiceStatus{}),
                   0);
    }
    addButton(QStringLiteral("addProject"), QStringLiteral("Add Project"), QStringLiteral("plus.circle.fill"), 0,
              [this] { m_model.setShowingAddProject(true); });

    addSection(QStringLiteral("Servers"), [] { return sectionTitle(QStringLiteral("Servers")); });
    // Each server row is followed by its mirrored projects and, for a connected admin, its own
    // button, whose key holds the server's id to stay distinct.
    for (const ServerFacts &server : servers) {
        const bool connected = server.connection && server.connection->connected();
        const QString badge = sidebarBadgeText(serverRunningCount(server));
        const QString key = keyOf(SidebarItem::server(server.id));
        m_badges.insert(key, badge);
        const QString name = server.name;
        const QColor tint = connected ? Theme::brandMint() : Theme::secondaryForeground();
        rows.append({key, name + QChar(0x1f) + colorKey(tint) + QChar(0x1f) + badge,
                     [name, tint, badge] { return sidebarRow(name, QStringLiteral("server.rack"), tint, badge); },
                     Qt::ItemIsSelectable | Qt::ItemIsEnabled, key, {}});
        for (Orchestrator *orchestrator : m_remote.orchestratorsOf(server.id))
            addProject(orchestrator->project(),
                       projectStatusMark(true, int(orchestrator->running().size()), orchestrator->status()), 14);
        if (server.connection && server.connection->adminConnected()) {
            const QUuid id = server.id;
            addButton(QStringLiteral("serverProject:") + id.toString(), QStringLiteral("Add Project"),
                      QStringLiteral("plus.circle"), 14, [this, id] { Q_EMIT serverProjectRequested(id, std::nullopt); });
        }
    }
    addButton(QStringLiteral("addServer"), QStringLiteral("Add Server"), QStringLiteral("plus.circle.fill"), 0,
              [this] { Q_EMIT addServerRequested(); });

    // The same rows in the same order keep their widgets, but for those whose inputs changed; a
    // row that came, went or moved lays the list out again.
    bool sameRows = m_list->count() == rows.size();
    // Stops at the first difference. Keys are compared by position, so a project moved up one
    // place, or one added, makes the list start afresh, while a new badge does not.
    for (int i = 0; sameRows && i < rows.size(); ++i)
        sameRows = m_list->item(i)->data(rowKeyRole).toString() == rows[i].key;
    {
        // Clearing and filling the list can change its current item, and the handler would pass
        // that on to the model as the user's choice.
        const QSignalBlocker blocker(m_list);
        if (!sameRows) {
            m_list->clear();
            // The map is keyed by item pointers, which clear() has just deleted.
            m_buttons.clear();
        }
        for (int i = 0; i < rows.size(); ++i) {
            const Row &row = rows[i];
            QListWidgetItem *entry = sameRows ? m_list->item(i) : new QListWidgetItem(m_list);
            if (!sameRows) {
                entry->setFlags(row.flags);
                entry->setData(rowKeyRole, row.key);
                if (!row.item.isEmpty())
                    entry->setData(itemRole, row.item);
            }
            // A changed signature replaces one widget in place; setItemWidget() deletes the one it
            // takes over from.
            if (!sameRows || entry->data(signatureRole).toString() != row.signature) {
                QWidget *widget = row.build();
                entry->setData(signatureRole, row.signature);
                // The list sizes a row by its item's hint and does not ask the widget.
                entry->setSizeHint(widget->sizeHint());
                m_list->setItemWidget(entry, widget);
            }
            if (row.action)
                m_buttons.insert(entry, row.action);
        }
    }

    // Footer: the local API's address and the settings button.
    const CorvaneServer &api = m_model.server();
    const std::optional<quint16> port = api.port();
    // The dashboard's URL is asked for only with a port, as it is built from one.
    const FooterAddress address = footerAddress(
        api.baseURL(), port, port ? std::optional<QUrl>(QUrl(api.dashboardURL(*port))) : std::nullopt, api.lastError());
    const QString footerSignature = QStringList{address.label, address.toolTip, colorKey(address.dotColor),
                                                QString::number(address.isLink), address.url.toString()}
                                        .join(QChar(0x1f));
    // Everything the footer shows from the API is in the signature, so anything new drawn here has
    // to be added there as well.
    if (footerSignature != m_footerSignature) {
        m_footerSignature = footerSignature;
        auto *footer = emptiedLayout<QHBoxLayout>(m_footer);
        footer->setContentsMargins(10, 7, 10, 7);
        footer->setSpacing(6);
        footer->addWidget(new StatusDotWidget(address.dotColor, false, 5, m_footer));
        std::function<void()> open;
        // Left empty for a status text, which makes the label ignore clicks. The URL is copied, as
        // address ends with this call.
        if (address.isLink)
            open = [this, url = address.url] { openWebLink(url, m_desktop); };
        auto *text = new FooterAddressLabel(address.label, std::move(open), m_footer);
        text->setObjectName(QStringLiteral("footerAddress"));
        setPlainToolTip(text, address.toolTip);
        // A fixed-width face for the address, the general one for a message, both at the size of
        // uiFont(11).
        QFont caption = QFontDatabase::systemFont(address.isLink ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
        caption.setPointSizeF(uiFont(11).pointSizeF());
        setUiFont(text, caption);
        setForeground(text, Theme::secondaryForeground());
        footer->addWidget(text);
        footer->addStretch();
        auto *settings = new QToolButton(m_footer);
        settings->setObjectName(QStringLiteral("settings"));
        settings->setAutoRaise(true);
        setSymbolIcon(settings, QStringLiteral("gearshape"), Theme::secondaryForeground());
        connect(settings, &QToolButton::clicked, this, &SidebarView::settingsRequested);
        footer->addWidget(settings);
    }

    // Last, since it looks for the row among the items just made.
    syncSelection();
}

void SidebarView::syncSelection()
{
    // The model already holds this selection; without the blocker the handler would send it back.
    const QSignalBlocker blocker(m_list);
    const std::optional<SidebarItem> selection = m_model.selection();
    QListWidgetItem *row = selection ? rowFor(*selection) : nullptr;
    // With no selection, or one whose row is missing, no row stays highlighted. The model keeps
    // its selection, so the row is marked again once a refresh brings it back.
    m_list->setCurrentItem(row);
    if (!row)
        m_list->clearSelection();
}

// Compares itemRole, which buttons and titles lack, so they are not found. The first match wins;
// null means no row.
QListWidgetItem *SidebarView::rowFor(const SidebarItem &item) const
{
    const QString key = keyOf(item);
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(itemRole).toString() == key)
            return m_list->item(i);
    return nullptr;
}

QString SidebarView::badgeOf(const SidebarItem &item) const
{
    return m_badges.value(keyOf(item));
}

QList<MenuEntry> SidebarView::menuFor(const SidebarItem &item) const
{
    if (item.kind == SidebarItem::Kind::server) {
        const auto server = serverFor(item.id);
        return server ? serverMenu(*server) : QList<MenuEntry>{};
    }
    if (item.kind != SidebarItem::Kind::project)
        return {};
    Orchestrator *orchestrator = orchestratorFor(item.id);
    // Asked before the local menu: a project the source ties to a server gets the server's menu
    // even without a mirror. Without a connected admin link that menu is empty and none opens.
    if (const auto server = serverOfProject(item.id)) {
        const auto facts = serverFor(*server);
        const bool admin = facts && facts->connection && facts->connection->connected()
            && facts->connection->role == u"admin";
        return serverProjectMenu(admin, orchestrator && orchestrator->isActive(),
                                 facts ? facts->connection : std::nullopt,
                                 orchestrator ? orchestrator->project().name : QString());
    }
    return projectMenu(orchestrator != nullptr, orchestrator && orchestrator->isActive(), m_remote.servers());
}

void SidebarView::perform(const SidebarItem &item, const MenuEntry &entry)
{
    // Looked up anew from the id, because the models may have changed while the menu was open; a
    // project that is gone leaves null and an empty path.
    Orchestrator *orchestrator = item.kind == SidebarItem::Kind::project ? orchestratorFor(item.id) : nullptr;
    QString repoPath;
    for (const Project &project : m_model.projects())
        if (project.id == item.id)
            repoPath = project.repoPath;
    switch (entry.action) {
    case MenuEntry::Action::separator:
        break;
    case MenuEntry::Action::startStop:
        // Decided by the state at the click, not by the label that was shown.
        if (orchestrator)
            orchestrator->isActive() ? orchestrator->stop() : orchestrator->start();
        break;
    case MenuEntry::Action::reveal:
        revealInFileManager(repoPath, m_desktop);
        break;
    case MenuEntry::Action::openTerminal:
        openInTerminal(repoPath, m_desktop);
        break;
    case MenuEntry::Action::moveToServer:
        // The entry's server is the target chosen in the submenu, the item's id the project to
        // move.
        Q_EMIT serverProjectRequested(entry.server, item.id);
        break;
    case MenuEntry::Action::removeProject: {
        QString name;
        for (const Project &project : m_model.projects())
            if (project.id == item.id)
                name = project.name;
        // removeProject() gives a reason text if the removal could not be saved; a plain success
        // shows nothing.
        if (confirmRemoval && confirmRemoval(name))
            if (const auto unsaved = m_model.removeProject(item.id); unsaved && reportUnsaved)
                reportUnsaved(projectRemovalUnsavedText(*unsaved));
        break;
    }
    case MenuEntry::Action::signOut:
        m_remote.signOut(item.id);
        break;
    case MenuEntry::Action::removeServer:
        // The selection leaves the server first, so the detail pane does not go looking for one
        // that no longer exists.
        if (m_model.selection() == SidebarItem::server(item.id))
            m_model.setSelection(SidebarItem::of(SidebarItem::Kind::dashboard));
        if (const auto unsaved = m_remote.removeServer(item.id); unsaved && reportUnsaved)
            reportUnsaved(serverRemovalUnsavedText(*unsaved));
        break;
    case MenuEntry::Action::removeFromServer:
        // Needs both, as the request names the project by the mirror's name; if either is gone,
        // nothing is sent.
        if (const auto server = serverOfProject(item.id); server && orchestrator)
            Q_EMIT removeServerProjectRequested(*server, orchestrator->project().name);
        break;
    }
}

} // namespace corvane
