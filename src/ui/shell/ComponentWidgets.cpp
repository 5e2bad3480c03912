#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"

#include "ui/shell/AnimationTicker.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScrollBar>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane {

namespace {

// A wrapped message that its layout centres: the layout places it at its own width (its hint,
// at most its maximum), so its height is that of the text wrapped at that width, not at the
// wider column's, which would leave its last lines outside.
class CentredMessage : public QLabel
{
public:
    // Sized by what holds the empty state: the empty state itself may be only as wide as it asks.
    explicit CentredMessage(QWidget *parent) : QLabel(parent)
    {
        parent->installEventFilter(this);
        if (holder())
            holder()->installEventFilter(this);
    }
    int heightForWidth(int width) const override
    {
        return QLabel::heightForWidth(std::min(width, std::max(sizeHint().width(), minimumWidth())));
    }
    // A wrapped label asks for little width: a short message stays on one line, a long one takes
    // `width`; yet never more than the empty state has, or its lines would run out of it.
    void setPreferredWidth(int width)
    {
        m_preferred = width;
        fit();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::ParentChange && holder())
            holder()->installEventFilter(this);
        if (event->type() == QEvent::Resize && watched != this)
            fit();
        return false;
    }

private:
    QWidget *holder() const { return parentWidget() ? parentWidget()->parentWidget() : nullptr; }
    void fit()
    {
        QWidget *around = holder() ? holder() : parentWidget();
        const QLayout *layout = parentWidget()->layout();
        const QMargins margins = layout ? layout->contentsMargins() : QMargins();
        const int room = around->width() - margins.left() - margins.right();
        setMinimumWidth(std::clamp(room, 0, m_preferred));
    }

    int m_preferred = 0;
};

// Whether any channel of any pixel of two frames of the same size differs by `levels` or more.
bool differsBy(const QImage &a, const QImage &b, int levels)
{
    if (a.size() != b.size() || a.format() != b.format())
        return true;
    for (int y = 0; y < a.height(); ++y) {
        const auto *one = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *other = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (std::abs(qRed(one[x]) - qRed(other[x])) >= levels || std::abs(qGreen(one[x]) - qGreen(other[x])) >= levels
                || std::abs(qBlue(one[x]) - qBlue(other[x])) >= levels)
                return true;
        }
    }
    return false;
}

// The aurora's time, seconds since 1 January 2001: the date when it was first asked for, moved on
// by the animations' shared clock (which tests can hold), so that the mesh never jumps with the
// wall clock.
double auroraSeconds()
{
    static const double start = referenceSeconds(QDateTime::currentDateTimeUtc());
    static const qint64 startMs = AnimationTicker::instance().nowMs();
    return start + double(AnimationTicker::instance().nowMs() - startMs) / 1000.0;
}

} // namespace

QString shellScrollBarStyle(int inset)
{
    const QColor handle = Theme::secondaryForeground();
    // Of the opaque colour: the handle's own opacity is given here.
    const auto rgba = [handle](qreal alpha) { return Theme::css(Theme::withOpacity(handle, alpha)); };
    return QStringLiteral("QScrollBar:vertical{background:transparent;width:8px;margin:%1px 2px %1px 0px;}"
                          "QScrollBar:horizontal{background:transparent;height:8px;margin:0px %1px 2px %1px;}"
                          "QScrollBar::handle{background:%2;border-radius:3px;}"
                          "QScrollBar::handle:vertical{min-height:28px;}"
                          "QScrollBar::handle:horizontal{min-width:28px;}"
                          "QScrollBar::handle:hover,QScrollBar::handle:pressed{background:%3;}"
                          "QScrollBar::add-line,QScrollBar::sub-line{width:0px;height:0px;border:none;background:none;}"
                          "QScrollBar::add-page,QScrollBar::sub-page{background:none;}")
        .arg(inset)
        .arg(rgba(0.35), rgba(0.6));
}

PageScroll::PageScroll(QWidget *content, QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    styleScrollBars(this);
    content->setAutoFillBackground(false);
    setWidget(content);
    viewport()->setAutoFillBackground(false); // the window's aurora shows through
    viewport()->installEventFilter(this);
}

bool PageScroll::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewport() && event->type() == QEvent::Resize && widget())
        widget()->setMaximumWidth(viewport()->width());
    return QScrollArea::eventFilter(watched, event);
}

void styleScrollBars(QAbstractScrollArea *area, int inset, Qt::Orientations orientations)
{
    area->setVerticalScrollBarPolicy(orientations & Qt::Vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(orientations & Qt::Horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Only the bars that can show: parsing a sheet is a good part of making a list. The handle is
    // of the scheme's secondary tone, so the bars follow a change of the scheme.
    const bool following = area->property("shellScrollBars").toBool();
    area->setProperty("shellScrollBars", true);
    area->setProperty("shellScrollBarInset", inset);
    area->setProperty("shellScrollBarOrientations", int(orientations));
    const auto restyle = [area] {
        const QString style = shellScrollBarStyle(area->property("shellScrollBarInset").toInt());
        const auto shown = Qt::Orientations(area->property("shellScrollBarOrientations").toInt());
        if (shown & Qt::Vertical)
            setStyleSheetOnce(area->verticalScrollBar(), style);
        if (shown & Qt::Horizontal)
            setStyleSheetOnce(area->horizontalScrollBar(), style);
    };
    if (following)
        restyle();
    else
        followPalette(area, restyle);
}

namespace {

// Qt keeps the palette a style sheet gave a widget, in the colours of the scheme of that time, in
// the widget and in everything under it: a page held in a scroll area with a transparent style
// sheet (most are) would stay in the old scheme until a restart. Once the application's palette
// has changed, each sheet set again, outer widgets first, builds those palettes from the new one.
class StyleSheetRefresh : public QObject
{
public:
    static void install()
    {
        static StyleSheetRefresh *refresh = nullptr;
        if (!refresh && qApp) {
            refresh = new StyleSheetRefresh(qApp);
            qApp->installEventFilter(refresh);
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] {
                m_pending = false;
                refresh();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    using QObject::QObject;

    static void refresh() { reapplyStyleSheets(); }

    bool m_pending = false;
};

int widgetDepth(const QWidget *widget)
{
    int levels = 0;
    for (; widget; widget = widget->parentWidget())
        ++levels;
    return levels;
}

// Sets the readable roles over each palette the application is given, by the desktop's platform
// theme or by hand. Setting them is itself a change of the palette; the second pass finds nothing
// left to set, so it ends there. What is set is still the palette handed over, so the application
// keeps the mark of one set by hand only when it had it before: a platform theme that finds it
// (qt6ct at its first pass, after the window is built) stops handing over its palette, and the
// app would keep the scheme of its start when the desktop turns dark or light.
// A platform theme may hand its palette to every widget as well (qt6ct does at a live switch):
// those palettes keep the desktop's own roles, which the widgets would draw in until the next
// start, so the readable ones are set there too, in place of each role that came from the desktop.
class ReadablePalette : public QObject
{
public:
    using QObject::QObject;

    static ReadablePalette *&keeper()
    {
        static ReadablePalette *instance = nullptr;
        return instance;
    }

    static void mend()
    {
        const QPalette given = QApplication::palette();
        const QPalette readable = Theme::withReadableRoles(given);
        if (readable == given)
            return;
        if (ReadablePalette *self = keeper())
            self->remember(given, readable);
        const bool setByHand = QCoreApplication::testAttribute(Qt::AA_SetPalette);
        QApplication::setPalette(readable);
        QCoreApplication::setAttribute(Qt::AA_SetPalette, setByHand);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            mend();
        } else if (event->type() == QEvent::PaletteChange && !m_mended.isEmpty()) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->testAttribute(Qt::WA_SetPalette)) {
                m_pending.append(widget);
                if (m_pending.size() == 1)
                    QMetaObject::invokeMethod(this, &ReadablePalette::mendWidgets, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    static constexpr QPalette::ColorRole mendedRoles[] = {QPalette::PlaceholderText, QPalette::Link, QPalette::LinkVisited,
                                                          QPalette::Text, QPalette::WindowText, QPalette::ButtonText};

    // A role's colour in a palette, with what it is drawn on there: the same colour is mended
    // differently in another scheme.
    static QPair<quint64, QRgb> key(const QPalette &palette, QPalette::ColorGroup group, QPalette::ColorRole role)
    {
        const QPalette::ColorRole under = role == QPalette::Text || role == QPalette::PlaceholderText ? QPalette::Base
                                          : role == QPalette::ButtonText                              ? QPalette::Button
                                                                                                      : QPalette::Window;
        return {(quint64(group) << 40) | (quint64(role) << 32) | palette.color(group, role).rgba(), palette.color(group, under).rgba()};
    }

    // Each colour of a role that the desktop handed over and what it became here.
    void remember(const QPalette &given, const QPalette &readable)
    {
        if (m_mended.size() > 512)
            m_mended.clear();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (const QPalette::ColorRole role : mendedRoles)
                if (given.color(group, role) != readable.color(group, role))
                    m_mended.insert(key(given, group, role), readable.color(group, role).rgba());
    }

    void mendWidgets()
    {
        const QList<QPointer<QWidget>> widgets = std::exchange(m_pending, {});
        for (const QPointer<QWidget> &widget : widgets) {
            if (!widget)
                continue;
            QPalette palette = widget->palette();
            bool changed = false;
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                for (const QPalette::ColorRole role : mendedRoles) {
                    const auto found = m_mended.constFind(key(palette, group, role));
                    if (found != m_mended.cend()) {
                        palette.setColor(group, role, QColor::fromRgba(*found));
                        changed = true;
                    }
                }
            }
            if (changed)
                widget->setPalette(palette);
        }
    }

    QHash<QPair<quint64, QRgb>, QRgb> m_mended;
    QList<QPointer<QWidget>> m_pending;
};

// Runs a widget's restyle once after each change of the scheme under it, when the palette has
// settled (a change arrives as several events, and the widget's own palette is resolved last).
class PaletteFollower : public QObject
{
public:
    PaletteFollower(QWidget *widget, std::function<void()> restyle) : QObject(widget), m_restyle(std::move(restyle))
    {
        widget->installEventFilter(this);
        StyleSheetRefresh::install();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool change = event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
        if (change && !m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] {
                m_pending = false;
                m_restyle();
            }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_restyle;
    bool m_pending = false;
};

constexpr const char *toneProperty = "shellForegroundTone";

void paintForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color
        && widget->foregroundRole() == QPalette::WindowText)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
    // Inside a button a label would otherwise draw in the button's text colour.
    widget->setForegroundRole(QPalette::WindowText);
}

// Text: a colour of its own keeps its hue at the lightness the scheme needs for it to read.
QColor foregroundColor(const QWidget *widget)
{
    const auto role = SchemeRole(widget->property(toneProperty).toInt());
    const QColor given = widget->property("shellForegroundTint").value<QColor>();
    return role == SchemeRole::none ? Theme::readableText(given) : schemeColor(role, given);
}

constexpr const char *keptSymbolProperty = "shellSymbol";

// The symbol of a label or a button, drawn from what setSymbolPixmap / setSymbolIcon kept.
void paintSymbol(QWidget *widget)
{
    QBrush fill = widget->property("shellSymbolFill").value<QBrush>();
    if (fill.style() == Qt::SolidPattern) {
        const SchemeRole role = SchemeRole(widget->property("shellSymbolRole").toInt());
        fill.setColor(role == SchemeRole::none && widget->property("shellSymbolReadable").toBool()
                          ? Theme::readableText(fill.color(), widget->palette())
                          : schemeColor(role, fill.color()));
    }
    const QString symbol = widget->property(keptSymbolProperty).toString();
    const QSize size = widget->property("shellSymbolSize").toSize();
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setPixmap(QPixmap::fromImage(Symbols::image(symbol, size, fill, label->devicePixelRatioF())));
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setIcon(Symbols::icon(symbol, fill.color()));
}

void keepSymbol(QWidget *widget, const QString &symbol, QSize size, const QBrush &fill)
{
    const bool following = widget->property(keptSymbolProperty).isValid();
    widget->setProperty(keptSymbolProperty, symbol);
    widget->setProperty("shellSymbolSize", size);
    widget->setProperty("shellSymbolFill", fill);
    widget->setProperty("shellSymbolRole",
                        int(fill.style() == Qt::SolidPattern ? schemeRole(fill.color()) : SchemeRole::none));
    if (following)
        paintSymbol(widget);
    else
        followPalette(widget, [widget] { paintSymbol(widget); });
}

} // namespace

void reapplyStyleSheets()
{
    QList<std::pair<int, QPointer<QWidget>>> styled;
    for (QWidget *widget : QApplication::allWidgets())
        if (!widget->styleSheet().isEmpty())
            styled.append({widgetDepth(widget), widget});
    std::stable_sort(styled.begin(), styled.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[levels, widget] : styled) {
        if (!widget)
            continue;
        const QString sheet = widget->styleSheet();
        widget->setStyleSheet(QString());
        widget->setStyleSheet(sheet);
    }
}

void keepPaletteReadable()
{
    ReadablePalette *&keeper = ReadablePalette::keeper();
    if (keeper || !qApp)
        return;
    keeper = new ReadablePalette(qApp);
    qApp->installEventFilter(keeper);
    ReadablePalette::mend();
}

void onPaletteChange(QWidget *widget, std::function<void()> restyle)
{
    new PaletteFollower(widget, std::move(restyle));
}

void followPalette(QWidget *widget, std::function<void()> restyle)
{
    restyle();
    onPaletteChange(widget, std::move(restyle));
}

void setStyleSheetOnce(QWidget *widget, const QString &styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    followPalette(line, [line] {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, Theme::withOpacity(Theme::secondaryForeground(), 0.2));
        if (palette != line->palette())
            line->setPalette(palette);
    });
    return line;
}

SchemeRole schemeRole(const QColor &color)
{
    return color == QGuiApplication::palette().color(QPalette::WindowText) ? SchemeRole::primary
           : color == Theme::secondaryForeground()                        ? SchemeRole::secondary
           : color == Theme::tertiaryForeground()                         ? SchemeRole::tertiary
                                                                          : SchemeRole::none;
}

QColor schemeColor(SchemeRole role, const QColor &given)
{
    switch (role) {
    case SchemeRole::primary: return QGuiApplication::palette().color(QPalette::WindowText);
    case SchemeRole::secondary: return Theme::secondaryForeground();
    case SchemeRole::tertiary: return Theme::tertiaryForeground();
    case SchemeRole::none: break;
    }
    return given;
}

void setSymbolPixmap(QLabel *label, const QString &symbol, QSize size, const QBrush &fill)
{
    label->setProperty("shellSymbolReadable", QVariant());
    keepSymbol(label, symbol, size, fill);
}

void setTintedSymbolPixmap(QLabel *label, const QString &symbol, QSize size, const QColor &tint)
{
    label->setProperty("shellSymbolReadable", true);
    keepSymbol(label, symbol, size, QBrush(tint));
}

void setSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color)
{
    keepSymbol(button, symbol, button->iconSize(), QBrush(color));
}

void setForeground(QWidget *widget, const QColor &color)
{
    // The palette's text and the design kit's tones are the scheme's: a widget given one takes
    // the new one when the scheme changes. A colour of its own (a state's, a project's) keeps its
    // hue and takes the lightness the scheme needs for it to read.
    const bool following = widget->property(toneProperty).isValid();
    widget->setProperty(toneProperty, int(schemeRole(color)));
    widget->setProperty("shellForegroundTint", color);
    paintForeground(widget, foregroundColor(widget));
    if (following)
        return;
    new PaletteFollower(widget, [widget] { paintForeground(widget, foregroundColor(widget)); });
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Escaped inside markup of our own, the text is taken as rich text and shown literally; the
    // spaces and line breaks stay as they are.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainToolTip(text));
}

ElidedLabel::ElidedLabel(QWidget *parent, Qt::TextElideMode mode) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    if (text == m_full && !text.isEmpty())
        return;
    m_full = text;
    setText(text); // read by accessibility; painted cut to the width
    setPlainToolTip(this, text);
    updateGeometry();
    update();
}

void ElidedLabel::setKeptEnd(qsizetype count)
{
    m_keptEnd = count;
    update();
}

QString ElidedLabel::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    if (m_keptEnd <= 0 || m_keptEnd >= m_full.size() || metrics.horizontalAdvance(m_full) <= width())
        return metrics.elidedText(m_full, m_mode, width());
    const QString end = m_full.right(m_keptEnd);
    const QString start = metrics.elidedText(m_full.left(m_full.size() - m_keptEnd), Qt::ElideRight,
                                             std::max(0, width() - metrics.horizontalAdvance(end)));
    return start + end;
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {10, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up, and a pixel more: a width rounded to the nearest pixel can be a fraction short
    // of the text, which then elides ("You" drawn as "Y…") where it had all the room it asked for.
    return {qCeil(QFontMetricsF(font()).horizontalAdvance(m_full)) + 1, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), int(alignment() | Qt::AlignVCenter), shownText());
}

QPixmap symbolTile(int size, qreal radius, const std::function<QBrush(const QRectF &)> &fill, const QString &symbol,
                   qreal symbolSize)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        const QRectF rect(0, 0, size, size);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, fill(rect));
        const qreal inset = (size - symbolSize) / 2;
        Symbols::paint(painter, QRectF(inset, inset, symbolSize, symbolSize), symbol, Qt::white);
    }
    return QPixmap::fromImage(image);
}

// ---- StatusDotWidget ----

StatusDotWidget::StatusDotWidget(const QColor &color, bool pulsing, qreal size, QWidget *parent)
    : QWidget(parent), m_color(color), m_pulsing(pulsing), m_size(size)
{
    const int side = int(std::ceil(statusDotFrameSide(size)));
    setFixedSize(side, side);
}

void StatusDotWidget::setState(const QColor &color, bool pulsing)
{
    if (SchemeColor(color) == m_color && pulsing == m_pulsing)
        return;
    const bool started = pulsing && !m_pulsing;
    m_color = color;
    m_pulsing = pulsing;
    if (started)
        m_shownAtMs = AnimationTicker::instance().nowMs();
    updateSubscription();
    update();
}

QSize StatusDotWidget::sizeHint() const
{
    return size();
}

void StatusDotWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qint64 elapsed = AnimationTicker::instance().nowMs() - m_shownAtMs;
    paintStatusDot(painter, QRectF(rect()).center(), m_color.now(), m_pulsing, m_size,
                   qreal(elapsed % statusDotPulseMs) / statusDotPulseMs);
}

void StatusDotWidget::showEvent(QShowEvent *)
{
    // Showing again starts the pulse from its beginning.
    m_shownAtMs = AnimationTicker::instance().nowMs();
    updateSubscription();
}

void StatusDotWidget::hideEvent(QHideEvent *)
{
    AnimationTicker::instance().unsubscribe(this);
}

void StatusDotWidget::updateSubscription()
{
    if (m_pulsing && isVisible())
        AnimationTicker::instance().subscribe(this, 33, [this] { update(); });
    else
        AnimationTicker::instance().unsubscribe(this);
}

// ---- ToggleSwitch ----

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::toggled, this, [this] {
        if (!AnimationTicker::isSeen(this))
            return;
        m_toggledAtMs = AnimationTicker::instance().nowMs();
        AnimationTicker::instance().subscribe(this, 16, [this] {
            update();
            if (AnimationTicker::instance().nowMs() - m_toggledAtMs >= slideMs)
                AnimationTicker::instance().unsubscribe(this);
        });
    });
}

qreal ToggleSwitch::knobPosition() const
{
    const qreal target = isChecked() ? 1 : 0;
    if (m_toggledAtMs < 0)
        return target;
    const qreal t = std::clamp(qreal(AnimationTicker::instance().nowMs() - m_toggledAtMs) / slideMs, 0.0, 1.0);
    return isChecked() ? t : 1 - t;
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal on = knobPosition();
    QColor off(120, 120, 128, 60);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor fill = QColor::fromRgbF(off.redF() + (accent.redF() - off.redF()) * on,
                                         off.greenF() + (accent.greenF() - off.greenF()) * on,
                                         off.blueF() + (accent.blueF() - off.blueF()) * on,
                                         off.alphaF() + (1 - off.alphaF()) * on);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? fill : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 3;
    const qreal x = track.left() + 1.5 + (track.width() - knob - 3) * on;
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

void ToggleSwitch::hideEvent(QHideEvent *)
{
    AnimationTicker::instance().unsubscribe(this);
    m_toggledAtMs = -1;
}

// ---- WorkingShimmerWidget ----

WorkingShimmerWidget::WorkingShimmerWidget(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WorkingShimmerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const qint64 elapsed = AnimationTicker::instance().nowMs() - m_shownAtMs;
    paintWorkingShimmer(painter, rect(), m_color, shimmerPhase(qreal(elapsed % shimmerPeriodMs) / shimmerPeriodMs));
}

void WorkingShimmerWidget::showEvent(QShowEvent *)
{
    m_shownAtMs = AnimationTicker::instance().nowMs();
    AnimationTicker::instance().subscribe(this, 33, [this] { update(); });
}

void WorkingShimmerWidget::hideEvent(QHideEvent *)
{
    AnimationTicker::instance().unsubscribe(this);
}

// ---- TickingTextLabel ----

TickingTextLabel *TickingTextLabel::elapsed(const QDateTime &since, QWidget *parent)
{
    return new TickingTextLabel([since](const QDateTime &now) { return elapsedText(since, now); }, parent);
}

TickingTextLabel *TickingTextLabel::countdown(const QDateTime &until, QWidget *parent)
{
    return new TickingTextLabel([until](const QDateTime &now) { return countdownText(until, now); }, parent);
}

TickingTextLabel::TickingTextLabel(Text text, QWidget *parent) : QLabel(parent), m_text(std::move(text))
{
    setTextFormat(Qt::PlainText);
    refresh();
}

void TickingTextLabel::refresh()
{
    setText(m_text(QDateTime::currentDateTimeUtc()));
}

void TickingTextLabel::showEvent(QShowEvent *)
{
    refresh();
    AnimationTicker::instance().subscribe(this, 1000, [this] { refresh(); });
}

void TickingTextLabel::hideEvent(QHideEvent *)
{
    AnimationTicker::instance().unsubscribe(this);
}

// ---- pills, chips, glyphs ----

PillWidget::PillWidget(PillSpec pill, QWidget *parent) : QWidget(parent), m_pill(std::move(pill)), m_color(m_pill.color)
{
    setPlainToolTip(this, m_pill.toolTip);
    followFont(this, [this] { setFixedSize(sizeHint()); });
}

QSize PillWidget::sizeHint() const
{
    return pillSize(m_pill).toSize() + QSize(1, 1);
}

void PillWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PillSpec pill = m_pill;
    pill.color = m_color.now();
    paintPill(painter, {0, 0}, pill);
}

IdentifierChipWidget::IdentifierChipWidget(const QString &identifier, const QColor &color, QWidget *parent)
    : QWidget(parent), m_identifier(identifier), m_color(color)
{
    followFont(this, [this] { setFixedSize(sizeHint()); });
}

QSize IdentifierChipWidget::sizeHint() const
{
    return identifierChipSize(m_identifier).toSize() + QSize(1, 1);
}

void IdentifierChipWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintIdentifierChip(painter, {0, 0}, m_identifier, m_color.now());
}

PriorityGlyphWidget::PriorityGlyphWidget(std::optional<int> priority, QWidget *parent)
    : QWidget(parent), m_bars(priorityBars(priority))
{
    setFixedSize(sizeHint());
    if (m_bars)
        setPlainToolTip(this, m_bars->toolTip);
    else
        hide();
}

QSize PriorityGlyphWidget::sizeHint() const
{
    return m_bars ? QSize(17, 12) : QSize(0, 0);
}

void PriorityGlyphWidget::paintEvent(QPaintEvent *)
{
    if (!m_bars)
        return;
    QPainter painter(this);
    paintPriorityGlyph(painter, {0, 0}, *m_bars);
}

RunnerBadgeWidget::RunnerBadgeWidget(RunnerKind runner, std::optional<SandboxProvider> sandbox,
                                     const std::optional<QString> &gateway, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Whole or not at all, as each pill: a row squeezed narrower would pile its pills up.
    row->setSizeConstraint(QLayout::SetFixedSize);
    for (const PillSpec &pill : runnerBadgePills(runner, sandbox, gateway))
        row->addWidget(new PillWidget(pill, this));
}

// ---- GlassCard and StatTile ----

GlassCard::GlassCard(qreal radius, int padding, std::optional<QColor> tint, bool interactive, QWidget *parent)
    : QFrame(parent), m_radius(radius), m_tint(std::move(tint)), m_interactive(interactive),
      m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(padding, padding, padding, padding);
    setAttribute(Qt::WA_Hover, interactive);
}

void GlassCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    paintGlassCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_tint, dark);
    if (m_interactive && m_hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, QColor(255, 255, 255, dark ? 14 : 60));
    }
}

void GlassCard::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    if (m_interactive)
        update();
}

void GlassCard::leaveEvent(QEvent *)
{
    m_hovered = false;
    if (m_interactive)
        update();
}

StatTile::StatTile(const QString &title, const QString &value, const QString &symbol, const QColor &tint,
                   const std::optional<QString> &footnote, bool live, QWidget *parent)
    : GlassCard(22, 16, tint, false, parent)
{
    contentLayout()->setSpacing(10);
    auto *header = new QHBoxLayout;
    auto *tile = new QLabel(this);
    tile->setPixmap(symbolTile(
        28, 8, [&](const QRectF &rect) { return QBrush(Theme::standardGradient(tint, rect)); }, symbol, 13));
    header->addWidget(tile);
    header->addStretch();
    if (live) {
        m_dot = new StatusDotWidget(tint, true, 6, this);
        header->addWidget(m_dot);
    }
    contentLayout()->addLayout(header);
    m_value = plainLabel(value, this);
    setUiFont(m_value, uiFont(valuePixelSize, QFont::DemiBold));
    // The value takes the width the tile has and shrinks to fit it, down to 0.6 of its size, in
    // the line its whole size needs.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    followFont(m_value, [this] {
        m_value->setFixedHeight(QFontMetrics(uiFont(valuePixelSize, QFont::DemiBold)).height());
        m_valueSize = 0;
        fitValue();
    });
    contentLayout()->addWidget(m_value);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = plainLabel(title, this);
    setUiFont(titleLabel, uiFont(12, QFont::Medium));
    setForeground(titleLabel, Theme::secondaryForeground());
    texts->addWidget(titleLabel);
    if (footnote) {
        auto *note = plainLabel(*footnote, this);
        setUiFont(note, uiFont(11));
        setForeground(note, Theme::tertiaryForeground());
        texts->addWidget(note);
    }
    contentLayout()->addLayout(texts);
}

void StatTile::setValue(const QString &value)
{
    m_value->setText(value);
    fitValue();
}

int StatTile::valueFontSize() const
{
    return m_valueSize;
}

void StatTile::resizeEvent(QResizeEvent *event)
{
    GlassCard::resizeEvent(event);
    fitValue();
}

void StatTile::fitValue()
{
    const int available = contentsRect().width() - 2 * 16;
    const int natural = QFontMetrics(uiFont(valuePixelSize, QFont::DemiBold)).horizontalAdvance(m_value->text());
    const double scale = natural <= available || natural <= 0 ? 1.0 : std::max(0.6, double(available) / natural);
    const int size = int(std::floor(valuePixelSize * scale));
    if (size != m_valueSize) {
        m_valueSize = size;
        setUiFont(m_value, uiFont(size, QFont::DemiBold));
    }
}

// ---- EmptyState, SectionTitle, KeyValueRow ----

EmptyState::EmptyState(const QString &symbol, const QString &title, const QString &message,
                       const QString &actionTitle, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    // The symbol pulses gently while nothing else on the page moves.
    m_symbol = new PulsingSymbol(34, this);
    // The brand's colours as readable as text in the scheme: still seen at the pulse's dip.
    followPalette(m_symbol, [this, symbol] {
        m_symbol->setSymbol(symbol, QBrush(Theme::readableBrandDiagonal(QRectF(0, 0, 34, 34), QGuiApplication::palette())));
    });
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    auto *titleLabel = plainLabel(title, this);
    setUiFont(titleLabel, uiFont(13, QFont::DemiBold));
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto *messageLabel = new CentredMessage(this);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setText(message);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignHCenter);
    messageLabel->setMaximumWidth(360);
    messageLabel->setPreferredWidth(std::min(360, messageLabel->fontMetrics().horizontalAdvance(message) + 4));
    setForeground(messageLabel, Theme::secondaryForeground());
    column->addWidget(messageLabel, 0, Qt::AlignHCenter);
    if (emptyStateShowsAction(actionTitle, bool(action))) {
        column->addSpacing(4);
        m_button = new QPushButton(actionTitle, this);
        styleGlassButton(m_button, Theme::brandViolet());
        connect(m_button, &QPushButton::clicked, this, [action] { action(); });
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
}

SectionTitle::SectionTitle(const QString &title, const std::optional<QString> &subtitle, const QString &symbol,
                           QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (!symbol.isEmpty())
        m_symbol = symbolLabel(symbol, 18, Theme::brandHorizontal(QRectF(0, 0, 18, 18)), this);
    m_title = plainLabel(title, this);
    setUiFont(m_title, uiFont(17, QFont::DemiBold));
    if (subtitle) {
        m_subtitle = plainLabel(*subtitle, this);
        setUiFont(m_subtitle, uiFont(12));
        setForeground(m_subtitle, Theme::secondaryForeground());
    }
    place();
}

int SectionTitle::textLeft() const
{
    return m_symbol ? m_symbol->width() + gap : 0;
}

bool SectionTitle::subtitleBeside(int width) const
{
    return !m_subtitle || textLeft() + m_title->sizeHint().width() + gap + m_subtitle->sizeHint().width() <= width;
}

QSize SectionTitle::sizeHint() const
{
    const int width = textLeft() + m_title->sizeHint().width() + (m_subtitle ? gap + m_subtitle->sizeHint().width() : 0);
    return {width, heightForWidth(width)};
}

QSize SectionTitle::minimumSizeHint() const
{
    const int width = textLeft() + std::max(m_title->sizeHint().width(), m_subtitle ? m_subtitle->sizeHint().width() : 0);
    return {width, heightForWidth(width)};
}

int SectionTitle::heightForWidth(int width) const
{
    const int title = std::max(m_title->sizeHint().height(), m_symbol ? m_symbol->height() : 0);
    if (subtitleBeside(width))
        return title;
    return title + m_subtitle->sizeHint().height();
}

bool SectionTitle::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void SectionTitle::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void SectionTitle::place()
{
    const QSize title = m_title->sizeHint();
    const int line = std::max(title.height(), m_symbol ? m_symbol->height() : 0);
    if (m_symbol)
        m_symbol->move(0, (line - m_symbol->height()) / 2);
    m_title->setGeometry(textLeft(), (line - title.height()) / 2, title.width(), title.height());
    if (!m_subtitle)
        return;
    const QSize subtitle = m_subtitle->sizeHint();
    if (subtitleBeside(width())) {
        // On the title's baseline.
        const int baseline = m_title->y() + m_title->contentsRect().top() + m_title->fontMetrics().ascent();
        m_subtitle->setGeometry(m_title->geometry().right() + 1 + gap, baseline - m_subtitle->fontMetrics().ascent(),
                                subtitle.width(), subtitle.height());
    } else {
        m_subtitle->setGeometry(textLeft(), line, std::min(subtitle.width(), width() - textLeft()), subtitle.height());
    }
}

namespace {
constexpr int keyValueGap = 12;
constexpr int stackedGap = 2;
} // namespace

KeyValueRow::KeyValueRow(const QString &key, const QString &value, bool mono, QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_key = plainLabel(QString(), this);
    setForeground(m_key, Theme::secondaryForeground());
    m_value = plainLabel(QString(), this);
    m_value->setWordWrap(true);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set(key, value, mono);
}

void KeyValueRow::set(const QString &key, const QString &value, bool mono)
{
    if (m_key->text() != key)
        m_key->setText(key);
    if (m_value->text() != value)
        m_value->setText(value);
    m_value->setFont(mono ? QFont(chipFont().family()) : QFont()); // an empty font inherits the row's
    updateGeometry();
    place();
}

bool KeyValueRow::sideBySide(int width) const
{
    return m_key->sizeHint().width() + keyValueGap + m_value->minimumSizeHint().width() <= width;
}

QSize KeyValueRow::sizeHint() const
{
    const QSize key = m_key->sizeHint();
    const int valueWidth = m_value->sizeHint().width();
    return {key.width() + keyValueGap + valueWidth, std::max(key.height(), m_value->heightForWidth(valueWidth))};
}

QSize KeyValueRow::minimumSizeHint() const
{
    const QSize key = m_key->minimumSizeHint();
    const QSize value = m_value->minimumSizeHint();
    return {std::max(key.width(), value.width()), key.height()};
}

int KeyValueRow::heightForWidth(int width) const
{
    const QSize key = m_key->sizeHint();
    if (sideBySide(width))
        return std::max(key.height(), m_value->heightForWidth(width - key.width() - keyValueGap));
    return key.height() + stackedGap + m_value->heightForWidth(width);
}

bool KeyValueRow::event(QEvent *event)
{
    // A label's text or font changed: its size hints did too.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void KeyValueRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void KeyValueRow::place()
{
    const QSize key = m_key->sizeHint();
    const int w = width();
    m_key->setGeometry(0, 0, std::min(key.width(), w), key.height());
    if (sideBySide(w)) {
        const int valueWidth = w - key.width() - keyValueGap;
        m_value->setGeometry(w - valueWidth, 0, valueWidth, m_value->heightForWidth(valueWidth));
    } else {
        m_value->setGeometry(0, key.height() + stackedGap, w, m_value->heightForWidth(w));
    }
}

// ---- AuroraBackground ----

AuroraBackground::AuroraBackground(double intensity, QWidget *parent) : QWidget(parent), m_intensity(intensity)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool AuroraBackground::isDark() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

bool AuroraBackground::renderFrame()
{
    const bool dark = isDark();
    // The mesh is drawn at about 1/24 of the pane, over the base colour, and scaled up as the pane
    // paints: the smooth scale does the rest of the blurring, and a frame costs no picture of the
    // pane's size (making and filling one each frame was most of an idle window's work).
    const QSize small(std::max(8, width() / 24), std::max(6, height() / 24));
    QImage frame(small, QImage::Format_RGB32);
    frame.fill(auroraBaseColor(dark));
    if (m_strongest) {
        const auto grounds = auroraGrounds(dark, m_intensity);
        const auto lighter = [](const QColor &a, const QColor &b) {
            return Theme::contrastRatio(a, Qt::black) < Theme::contrastRatio(b, Qt::black);
        };
        frame.fill(dark ? *std::max_element(grounds.begin(), grounds.end(), lighter)
                        : *std::min_element(grounds.begin(), grounds.end(), lighter));
    } else {
        QPainter painter(&frame);
        painter.setOpacity(auroraOpacity(m_intensity, dark));
        painter.drawImage(0, 0, renderAuroraMesh(small, auroraSeconds()));
    }
    // The mesh moves a few pixels a second under a wide blur, so most frames differ from the one
    // shown by a level of colour here and there. A new frame repaints the pane and everything
    // over it: it is shown only once some colour has moved by two levels.
    if (!m_frame.isNull() && m_frameFor == size() && !differsBy(frame, m_frame, 2))
        return false;
    m_frame = std::move(frame);
    m_frameFor = size();
    ++m_framesRendered;
    return true;
}

bool AuroraBackground::nextFrame()
{
    if (!renderFrame())
        return false;
    update();
    return true;
}

void AuroraBackground::paintEvent(QPaintEvent *event)
{
    // Children over the background (a pulsing dot, a shimmer) repaint it under themselves many
    // times a second: they get the current frame, which moves at its own pace. The painter is
    // clipped to what is repainted, so only that part is scaled.
    if (m_frame.isNull() || m_frameFor != size())
        renderFrame();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // In bands of 64 device rows: the raster engine hands a taller drawing to its thread pool in
    // parts, and waking the pool's threads costs more than scaling the part.
    const QRect area = event->rect();
    const int band = std::max(1, int(64 / devicePixelRatioF()));
    for (int top = area.top(); top <= area.bottom(); top += band) {
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(band, area.bottom() + 1 - top)));
        painter.drawImage(QRectF(rect()), m_frame);
    }
}

void AuroraBackground::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        m_frame = QImage();
    QWidget::changeEvent(event);
}

void AuroraBackground::setAnimated(bool animated)
{
    m_animated = animated;
    updateSubscription();
}

void AuroraBackground::setStrongest(bool strongest)
{
    m_strongest = strongest;
    m_frame = QImage();
    update();
}

void AuroraBackground::showEvent(QShowEvent *)
{
    updateSubscription();
}

void AuroraBackground::updateSubscription()
{
    if (m_animated && isVisible())
        AnimationTicker::instance().subscribe(this, frameIntervalMs, [this] { nextFrame(); });
    else
        AnimationTicker::instance().unsubscribe(this);
}

void AuroraBackground::hideEvent(QHideEvent *)
{
    AnimationTicker::instance().unsubscribe(this);
}

} // namespace corvane
