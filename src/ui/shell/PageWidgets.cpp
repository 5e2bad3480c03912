/*
 * Small widgets and helpers that pages are built from: labels, emptying a layout, a coalesced
 * refresh, and rows, grids, texts and symbols that size or animate themselves. The animated ones
 * share one pattern: a setter stores the new state and starts an Animation, whose callback
 * repaints or moves things, and the paint or placing code reads the progress back from it.
 * PulsingSymbol takes its time straight from the shared ticker instead, while it is shown. In
 * AdaptiveGrid the order matters: place() works out the target rectangles, and applyMotion() then
 * moves the widgets towards them.
 */
#include "ui/shell/PageWidgets.h"

#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Motion.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace corvane {

QLabel *symbolLabel(const QString &symbol, int side, const QBrush &fill, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setSymbolPixmap(label, symbol, {side, side}, fill);
    label->setFixedSize(side, side);
    return label;
}

QLabel *tintedSymbolLabel(const QString &symbol, int side, const QColor &tint, QWidget *parent)
{
    auto *label = new QLabel(parent);
    setTintedSymbolPixmap(label, symbol, {side, side}, tint);
    label->setFixedSize(side, side);
    return label;
}

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    setUiFont(label, font);
    setForeground(label, color);
    return label;
}

QLabel *captionLabel(const QString &text, QWidget *parent, const CaptionStyle &style)
{
    auto *label = styledLabel(text, uiFont(style.pixelSize, QFont::Normal, style.mono),
                              style.color.isValid() ? style.color : Theme::secondaryForeground(), parent);
    label->setWordWrap(style.wrap);
    return label;
}

void clearLayout(QLayout *layout)
{
    // Widgets go at the next turn of the event loop: one of them may be the button whose click
    // asked for this.
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A nested layout is its own layout item, so it is emptied here and then freed by the
        // delete at the end of the loop.
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        if (QWidget *widget = item->widget()) {
            // Hidden and taken from its parent at once, so that the old widget is neither seen nor
            // found among the parent's children while its deletion waits.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller; deleting a widget's item leaves the widget
        // itself alone.
        delete item;
    }
}

RefreshSchedule::RefreshSchedule(QObject *parent, std::function<void()> refresh)
    : QObject(parent), m_refresh(std::move(refresh))
{
}

void RefreshSchedule::request()
{
    if (m_pending)
        return;
    m_pending = true;
    // With `this` as the context, the call is dropped if the schedule is destroyed first. clear()
    // doesn't stop the timer, so the flag is looked at again when it fires: after a clear() and a
    // new request() two timers are under way, the first one refreshes and the second finds nothing
    // pending.
    QTimer::singleShot(0, this, [this] {
        if (m_pending) {
            // Lowered before the refresh runs, so that a request made during it queues another one
            // instead of being lost.
            m_pending = false;
            m_refresh();
        }
    });
}


int adaptiveColumnCount(int width, int minimum, int spacing)
{
    if (minimum <= 0)
        return 1;
    // n columns need n * minimum + (n - 1) * spacing, and adding one spacing to both sides turns
    // that into a plain division. For a width of 500, a minimum of 160 and a spacing of 12 it is
    // 512 / 172, so 2 columns; a width below one minimum gives 0, which is raised to 1.
    return std::max(1, (width + spacing) / (minimum + spacing));
}

// ---- ClippedRow ----

ClippedRow::ClippedRow(int spacing, QWidget *parent) : QWidget(parent), m_spacing(spacing)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The row keeps the pointers as given and neither reparents nor deletes the widgets, so the caller
// must make them children of the row and set a new list before any of them goes.
void ClippedRow::setWidgets(const QList<QWidget *> &widgets)
{
    m_widgets = widgets;
    place();
    updateGeometry();
}

QSize ClippedRow::sizeHint() const
{
    int width = 0, height = 0;
    for (QWidget *widget : m_widgets) {
        width += widget->sizeHint().width() + (width > 0 ? m_spacing : 0);
        height = std::max(height, widget->sizeHint().height());
    }
    return {width, height};
}

QSize ClippedRow::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout make the row narrower than its widgets, which is when
    // place() starts to leave some out.
    return {0, sizeHint().height()};
}

void ClippedRow::resizeEvent(QResizeEvent *)
{
    place();
}

void ClippedRow::place()
{
    // Each widget whole or not at all: a pill cut in half reads as another word.
    int x = 0;
    bool room = true;
    for (QWidget *widget : std::as_const(m_widgets)) {
        const QSize hint = widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
        // Once one widget doesn't fit, `room` stays false for the rest, even for a narrower one
        // that would. With widths 50, 80 and 20, a spacing of 6 and 100 pixels of room, the second
        // would end at 136, so it and the third are both hidden and the order has no gaps.
        room = room && x + hint.width() <= width();
        widget->setVisible(room);
        widget->setGeometry(x, (height() - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + m_spacing;
    }
}

// ---- CrossFadeText ----

namespace {

// `text` wrapped at `width` into at most `maxLines` lines, the last one cut with an ellipsis; into
// as many as it needs with none.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // This is the last line allowed, so it takes all the text that is left and elides it,
        // rather than just the part that wrapped onto it. With maxLines at 2 this happens on the
        // second pass, when one line is already stored. A maxLines of 0 never gets here, and the
        // loop runs until the text is used up.
        if (maxLines > 0 && lines.size() + 1 == maxLines) {
            // simplified() turns line breaks and runs of spaces into single spaces, as the rest is
            // drawn on one line.
            const QString rest = text.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

CrossFadeText::CrossFadeText(const QFont &font, const QColor &color, int maxLines, QWidget *parent)
    : QWidget(parent), m_maxLines(maxLines), m_fade(new Animation(this, [this] { update(); }))
{
    setUiFont(this, font);
    // Through the palette: the palette's text and the kit's tones follow a change of the scheme.
    setForeground(this, color);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CrossFadeText::setText(const QString &text)
{
    if (text == m_text)
        return;
    // A change in the middle of a fade starts over from the text that was fading in; the one
    // before it is dropped.
    m_previous = m_text;
    m_text = text;
    // The new text may wrap onto another number of lines, so the layout has to ask heightForWidth
    // again.
    updateGeometry();
    // The old text fades out while the new one fades in; from nothing there is nothing to fade.
    if (m_previous.isEmpty())
        m_fade->finish();
    else
        m_fade->start(0, 1, Motion::easeInOutMs, Motion::easeInOut());
    update();
}

QString CrossFadeText::previousText() const
{
    // m_previous keeps its value after the fade, so whether the animation runs decides if it still
    // counts.
    return m_fade->isRunning() ? m_previous : QString();
}

int CrossFadeText::heightForWidth(int width) const
{
    // An empty text still takes one line, so the page doesn't jump when the first text arrives.
    // The wrapping is the same as in paintEvent, which keeps the measured height and the drawn
    // lines in step.
    const int lines = std::max<int>(1, int(wrappedLines(m_text, font(), width, m_maxLines).size()));
    return lines * fontMetrics().lineSpacing();
}

QSize CrossFadeText::sizeHint() const
{
    return {200, heightForWidth(200)};
}

QSize CrossFadeText::minimumSizeHint() const
{
    return {40, fontMetrics().lineSpacing()};
}

void CrossFadeText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const int lineHeight = fontMetrics().lineSpacing();
    const auto draw = [&](const QString &text, double opacity) {
        painter.setOpacity(opacity);
        int y = 0;
        for (const QString &line : wrappedLines(text, font(), width(), m_maxLines)) {
            painter.drawText(QRect(0, y, width(), lineHeight), int(Qt::AlignLeft | Qt::AlignVCenter), line);
            y += lineHeight;
        }
    };
    const double progress = m_fade->value();
    // The two opacities add up to 1: at a progress of 0.25 the old text is drawn at 0.75 and the
    // new one at 0.25. With no fade running, the new text alone is drawn in full.
    if (m_fade->isRunning())
        draw(m_previous, 1 - progress);
    draw(m_text, m_fade->isRunning() ? progress : 1.0);
}

// ---- PulsingSymbol ----

PulsingSymbol::PulsingSymbol(int side, QWidget *parent) : QWidget(parent)
{
    setFixedSize(side, side);
}

void PulsingSymbol::setSymbol(const QString &symbol, const QBrush &fill)
{
    if (symbol == m_symbol && fill == m_fill)
        return;
    m_symbol = symbol;
    m_fill = fill;
    // Rendered once here for the screen's pixel ratio, so that each step of the pulse merely draws
    // the finished image at another opacity.
    m_image = Symbols::image(symbol, size(), fill, devicePixelRatioF());
    update();
}

void PulsingSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // At the bottom of the dip, with a pulse level of 1, the opacity is 1 - 0.25 = 0.75.
    if (m_pulsing)
        painter.setOpacity(1 - pulseDepth * Motion::pulseLevel(AnimationTicker::instance().nowMs()));
    painter.drawImage(rect(), m_image);
}

void PulsingSymbol::showEvent(QShowEvent *)
{
    m_pulsing = true;
    // A dip of opacity needs no more than twenty frames a second to look smooth.
    AnimationTicker::instance().subscribe(this, 50, [this] { update(); });
}

void PulsingSymbol::hideEvent(QHideEvent *)
{
    // Unsubscribing ends the repaints for a symbol nobody sees; showEvent subscribes again.
    m_pulsing = false;
    AnimationTicker::instance().unsubscribe(this);
}

// ---- GradientTitle ----

GradientTitle::GradientTitle(const QString &text, int pixelSize, QWidget *parent)
    : QWidget(parent), m_text(text), m_size(pixelSize)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    followFont(this, [this] {
        fitFont();
        updateGeometry();
        update();
    });
}

void GradientTitle::fitFont()
{
    m_font = uiFont(m_size, QFont::Bold);
    // The rounded families come first, and the interface font's own family is the last resort when
    // none of them is installed.
    m_font.setFamilies({QStringLiteral("SF Pro Rounded"), QStringLiteral("Nunito"), QStringLiteral("Ubuntu"),
                        m_font.family()});
}

QSize GradientTitle::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    return {metrics.horizontalAdvance(m_text) + 4, metrics.height()};
}

void GradientTitle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(m_font);
    const int advance = metrics.horizontalAdvance(m_text);
    // The same 4 pixels of slack as in sizeHint, so the last letter isn't cut off at the edge of
    // its advance.
    const QRectF bounds(0, 0, std::min(width(), advance + 4), height());
    // The brand's colours, as light or as dark as the scheme of the moment needs them to read.
    const QLinearGradient ink = Theme::readableBrandHorizontal(QRectF(0, 0, advance, height()), QGuiApplication::palette());
    // The key must name whatever changes the picture: the font, the text and the colours of the
    // gradient. Without the colours, a title cached under the light scheme would come back under
    // the dark one. The zero byte keeps the end of the font's key apart from the start of the
    // text.
    QByteArray look = "title" + m_font.key().toUtf8() + '\0' + m_text.toUtf8();
    for (const QGradientStop &stop : ink.stops())
        look += stop.second.name().toUtf8();
    paintCached(painter, bounds, look, [&](QPainter &into) {
        into.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addText(0, metrics.ascent(), m_font, m_text);
        into.fillPath(path, ink);
    });
}

// ---- AdaptiveGrid ----

AdaptiveGrid::AdaptiveGrid(int minimum, int spacing, QWidget *parent)
    : QWidget(parent), m_minimum(minimum), m_spacing(spacing), m_motion(new Animation(this, [this] { applyMotion(); }))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AdaptiveGrid::setWidgets(const QList<QWidget *> &widgets, int springMs)
{
    if (widgets == m_widgets)
        return; // nothing moves, so nothing is laid out or painted again
    // The starting places must be read before the old widgets are deleted and before place() moves
    // the others.
    QHash<QWidget *, QRect> from;
    if (springMs > 0) {
        // A widget starts from where it is now; a new one from the place of the one it replaces.
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            // When [A, B] becomes [A, C, D], A starts from its own place and C from B's; D has no
            // predecessor at its index, so it gets no entry and appears at its target right away.
            if (m_widgets.contains(widgets[i]))
                from.insert(widgets[i], widgets[i]->geometry());
            else if (i < m_widgets.size())
                from.insert(widgets[i], m_widgets[i]->geometry());
        }
    }
    for (QWidget *old : std::as_const(m_widgets))
        if (!widgets.contains(old))
            delete old;
    m_widgets = widgets;
    for (QWidget *widget : widgets) {
        widget->setParent(this);
        widget->show();
    }
    // Fills m_targets for the new list, which the motion started below heads for.
    place(width());
    if (!from.isEmpty()) {
        m_from = from;
        m_motion->start(0, 1, springMs, Motion::spring());
    } else {
        m_from.clear();
        // Stopped before applyMotion(), which puts the widgets straight onto their targets when no
        // motion runs.
        m_motion->finish();
        applyMotion();
    }
    updateGeometry();
}

void AdaptiveGrid::applyMotion()
{
    const double progress = m_motion->value();
    for (qsizetype i = 0; i < m_widgets.size() && i < m_targets.size(); ++i) {
        const QRect to = m_targets[i];
        const auto start = m_from.constFind(m_widgets[i]);
        if (!m_motion->isRunning() || start == m_from.cend()) {
            m_widgets[i]->setGeometry(to);
            continue;
        }
        // A plain mix of start and target: from x 0 to x 200 at a progress of 0.25 gives 50.
        // Rounding rather than cutting off keeps the steps even in both directions.
        const auto mix = [progress](int a, int b) { return int(std::lround(a + (b - a) * progress)); };
        m_widgets[i]->setGeometry(mix(start->x(), to.x()), mix(start->y(), to.y()), mix(start->width(), to.width()),
                                  mix(start->height(), to.height()));
    }
}

int AdaptiveGrid::heightForWidth(int width) const
{
    if (m_widgets.isEmpty())
        return 0;
    // A trial run of place() for any width, which moves nothing. Columns, row heights and gaps
    // have to follow the same rules in both, or the grid would ask for a height that its own
    // placing doesn't fill.
    const int columns = adaptiveColumnCount(width, columnMinimum(), m_spacing);
    const int cellWidth = (width - (columns - 1) * m_spacing) / columns;
    int height = 0;
    for (int start = 0; start < m_widgets.size(); start += columns) {
        int rowHeight = 0;
        for (int i = start; i < std::min<int>(start + columns, m_widgets.size()); ++i) {
            QWidget *w = m_widgets[i];
            rowHeight = std::max(rowHeight, w->hasHeightForWidth() ? w->heightForWidth(cellWidth) : w->sizeHint().height());
        }
        height += rowHeight + (start > 0 ? m_spacing : 0);
    }
    return height;
}

QSize AdaptiveGrid::sizeHint() const
{
    // Before the first layout the grid may be narrower than one column, so the height is worked
    // out for at least that width.
    const int w = std::max(width(), columnMinimum());
    return {columnMinimum(), heightForWidth(w)};
}

QSize AdaptiveGrid::minimumSizeHint() const
{
    // The height follows the width (heightForWidth); a height here would hold the page to the
    // height of a single column.
    return {columnMinimum(), 0};
}

int AdaptiveGrid::columnMinimum() const
{
    // The widgets' text grows with the desktop's font, and the room it needs with it. (Not what
    // each widget asks: a card that moves a part under another when narrow asks for less once it
    // is narrow, and the columns would go back and forth.)
    return textLength(m_minimum);
}

void AdaptiveGrid::resizeEvent(QResizeEvent *)
{
    place(width());
}

bool AdaptiveGrid::event(QEvent *event)
{
    // A widget of the grid asks for another size (say its text wraps onto another line): the grid
    // has no layout to hear it, so it places its widgets again itself.
    if (event->type() == QEvent::LayoutRequest)
        place(width());
    return QWidget::event(event);
}

void AdaptiveGrid::place(int width)
{
    m_columns = adaptiveColumnCount(width, columnMinimum(), m_spacing);
    // Pixels that don't divide evenly stay free at the right: 501 wide with 2 columns and a
    // spacing of 12 gives cells of 244 and leaves 1 over.
    const int cellWidth = std::max(1, (width - (m_columns - 1) * m_spacing) / m_columns);
    m_targets.clear();
    int y = 0;
    for (int start = 0; start < m_widgets.size(); start += m_columns) {
        const int end = std::min<int>(start + m_columns, m_widgets.size());
        int rowHeight = 0;
        for (int i = start; i < end; ++i) {
            QWidget *w = m_widgets[i];
            rowHeight = std::max(rowHeight, w->hasHeightForWidth() ? w->heightForWidth(cellWidth) : w->sizeHint().height());
        }
        // A second pass, since the row's height is known only after all its widgets were measured;
        // each cell of a row gets the height of the tallest.
        for (int i = start; i < end; ++i)
            m_targets << QRect((i - start) * (cellWidth + m_spacing), y, cellWidth, rowHeight);
        y += rowHeight + m_spacing;
    }
    applyMotion();
    // Asks the parent's layout for the height this width needs. The resize that follows comes back
    // here through resizeEvent, and the asking ends once the two heights agree.
    if (heightForWidth(width) != height())
        updateGeometry();
}

SymbolCaption::SymbolCaption(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(14, 14);
    // Aligned to the top, the symbol stays beside the first line when the text wraps.
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_text = styledLabel(QString(), uiFont(11), Theme::secondaryForeground(), this);
    m_text->setWordWrap(true);
    m_text->setObjectName(QStringLiteral("text"));
    row->addWidget(m_text, 1);
}

void SymbolCaption::set(const QString &symbol, const QString &text, const QColor &color)
{
    setSymbolPixmap(m_symbol, symbol, QSize(12, 12), QBrush(color));
    m_text->setText(text);
    setForeground(m_text, color);
}

QString SymbolCaption::text() const
{
    return m_text->text();
}

ProblemList::ProblemList(QWidget *parent) : QWidget(parent), m_color(Theme::brandCoral())
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    hide();
}

void ProblemList::setColor(const QColor &color)
{
    m_color = color;
    // setProblems leaves at least as many rows as there are problems, so each index here has its
    // row; spare rows get the colour when they are next filled.
    for (int i = 0; i < m_problems.size(); ++i)
        m_rows[i]->set(QStringLiteral("exclamationmark.triangle.fill"), m_problems[i], m_color);
}

void ProblemList::setProblems(const QStringList &problems)
{
    if (problems == m_problems && !m_rows.isEmpty() == !problems.isEmpty())
        return;
    m_problems = problems;
    // Rows are added but never removed. Going from three problems to one leaves three rows, of
    // which the last two are hidden until a longer list needs them.
    while (m_rows.size() < problems.size()) {
        m_rows.append(new SymbolCaption(this));
        m_rows.last()->setObjectName(QStringLiteral("problem"));
        m_column->addWidget(m_rows.last());
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i < problems.size())
            m_rows[i]->set(QStringLiteral("exclamationmark.triangle.fill"), problems[i], m_color);
        m_rows[i]->setVisible(i < problems.size());
    }
    setVisible(!problems.isEmpty());
}

void showNotSavedAlert(QWidget *parent, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Not saved"), message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("notSaved"));
    // Set explicitly, as the default would guess from the content and could read markup in a
    // message.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once and blocks just the parent's window, so the caller goes on while the
    // alert is up; WA_DeleteOnClose then frees the box.
    box->open();
}

} // namespace corvane
