/*
 * Gives buttons one look by two routes: Button paints itself, while styleGlassButton and
 * setButtonSymbol dress a stock QAbstractButton with a style sheet and a coloured icon. Button
 * caches neither layout nor colours: sizeHint reports the room its parts need, and paintEvent asks
 * contentRects, fillColor and textColor afresh. The style sheet route keeps its state in dynamic
 * properties on the button, from which a later restyle rebuilds the look. The two routes use
 * closely matching alphas and tint steps, so a change to one usually belongs in the other.
 */
#include "ui/shell/Buttons.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace corvane {

using namespace Theme;

Button::Button(const QString &text, QWidget *parent) : Button(text, ButtonKind::Glass, std::nullopt, ControlSize::Regular, parent)
{
}

Button::Button(const QString &text, ButtonKind kind, const std::optional<QColor> &tint, ControlSize size, QWidget *parent)
    : QPushButton(text, parent), m_kind(kind), m_tint(tint), m_size(size)
{
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes Qt repaint when the pointer enters or leaves, which fillColor needs
    // because it reads underMouse().
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Button::setKind(ButtonKind kind, const std::optional<QColor> &tint)
{
    m_kind = kind;
    m_tint = tint;
    // Kind and tint alter colours only, so a repaint is enough; setters that alter a measured part
    // also call updateGeometry.
    update();
}

QColor Button::tint() const
{
    return m_tint.value_or(accent());
}

void Button::setControlSize(ControlSize size)
{
    m_size = size;
    updateGeometry();
    update();
}

void Button::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void Button::setTrailingSymbol(const QString &symbol)
{
    m_trailing = symbol;
    updateGeometry();
    update();
}

// Measuring and painting both take the font from here, so a title is drawn in the font it was laid
// out in. With a caller's font, the control size still decides height, padding and corners.
QFont Button::titleFont() const
{
    // A font the caller gave the button (a path in the code face) is its title's.
    if (testAttribute(Qt::WA_SetFont))
        return font();
    switch (m_size) {
    case ControlSize::Small: return uiFont(11, QFont::DemiBold);
    case ControlSize::Regular: return uiFont(12, QFont::DemiBold);
    case ControlSize::Large: return uiFont(13, QFont::DemiBold);
    }
    return uiFont(12, QFont::DemiBold);
}

int Button::controlHeight() const
{
    switch (m_size) {
    case ControlSize::Small: return textLength(22);
    case ControlSize::Regular: return textLength(28);
    case ControlSize::Large: return textLength(34);
    }
    return textLength(28);
}

int Button::padding() const
{
    switch (m_size) {
    case ControlSize::Small: return 8;
    case ControlSize::Regular: return 11;
    case ControlSize::Large: return 16;
    }
    return 11;
}

// An upper limit: paintEvent caps it at half the frame's height. A large button 34 high has a
// frame of 33, so 17 becomes 16.5 and the ends are full half circles.
qreal Button::cornerRadius() const
{
    switch (m_size) {
    case ControlSize::Small: return 6;
    case ControlSize::Regular: return 8;
    case ControlSize::Large: return 17;
    }
    return 8;
}

// QFontInfo gives the pixel size of the font really used, where QFont::pixelSize() is -1 for a
// font set in points. A 12 pixel title gets a 13 pixel symbol.
int Button::symbolSide() const
{
    return QFontInfo(titleFont()).pixelSize() + 1;
}

// Judged from this button's own palette, so it follows a palette set on the button or inherited
// from a parent.
bool Button::isDark() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

// Lays the parts out from left to right: symbol or icon, title, trailing symbol, menu chevron.
// sizeHint adds up the same parts with the same sides and gaps; change both together, or the
// button is given the wrong room.
Button::ContentRects Button::contentRects() const
{
    const QFontMetricsF metrics(titleFont(), this);
    const qreal side = symbolSide();
    const qreal chevronSide = side - 3;
    const bool leading = !m_symbol.isEmpty() || !icon().isNull();
    qreal textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    qreal width = textWidth;
    // The gap is added only when something already stands before the part, so a lone symbol has
    // none.
    const auto addPart = [&width](qreal partWidth) { width += (width > 0 ? symbolGap : 0) + partWidth; };
    if (leading)
        addPart(side);
    if (!m_trailing.isEmpty())
        addPart(side);
    if (menu() && m_menuIndicator)
        addPart(chevronSide);
    // A title that elides takes what the parts beside it leave.
    const qreal room = QPushButton::width() - 2.0 * padding();
    if (m_elides && textWidth > 0 && width > room) {
        // The title alone gives way. With a title of 100, other parts and gaps of 20 and a room of
        // 78, the excess is 42 and the title keeps 58. When the parts by themselves fill the room
        // it becomes 0 and no title is drawn.
        const qreal cut = std::max<qreal>(0, textWidth - (width - room));
        width -= textWidth - cut;
        textWidth = cut;
    }
    // Centred when the button is wider than its content (a caller gave it a larger size), and
    // always without a title.
    const qreal centred = (QPushButton::width() - width) / 2;
    // A title that neither fits nor elides starts at the padding and runs over on the right, so
    // its beginning stays readable.
    qreal x = textWidth > 0 ? std::max<qreal>(padding(), centred) : centred;
    const qreal middle = QPushButton::height() / 2.0;
    ContentRects rects;
    // Each call moves x past the part and its gap, so the calls must stay in visual order. A part
    // that is absent keeps its empty rectangle, by which paintEvent knows to skip it.
    const auto place = [&x, middle](qreal partWidth, qreal partHeight) {
        const QRectF rect(x, middle - partHeight / 2, partWidth, partHeight);
        x += partWidth + symbolGap;
        return rect;
    };
    if (leading)
        rects.leading = place(side, side);
    if (textWidth > 0)
        rects.text = place(textWidth, metrics.height());
    if (!m_trailing.isEmpty())
        rects.trailing = place(side, side);
    if (menu() && m_menuIndicator)
        rects.chevron = place(chevronSide, chevronSide);
    return rects;
}

QSize Button::sizeHint() const
{
    const QFontMetricsF metrics(titleFont(), this);
    const qreal side = symbolSide();
    qreal width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const auto addPart = [&width](qreal partWidth) { width += (width > 0 ? symbolGap : 0) + partWidth; };
    if (!m_symbol.isEmpty() || !icon().isNull())
        addPart(side);
    if (!m_trailing.isEmpty())
        addPart(side);
    if (menu() && m_menuIndicator)
        addPart(side - 3);
    // Rounded up, so that a fractional text width never leaves the title short of room.
    const int content = int(std::ceil(width));
    // A button of a symbol alone is square; with its chevron, a little wider.
    const int horizontal = text().isEmpty() ? std::max((controlHeight() - content) / 2, padding() / 2) : padding();
    // A regular button 28 high with a 13 pixel symbol gets (28 - 13) / 2 = 7 on each side, which
    // makes 27, and the height as lower bound brings it to a square 28.
    return {std::max(controlHeight(), content + 2 * horizontal), controlHeight()};
}

QSize Button::minimumSizeHint() const
{
    QSize size = sizeHint();
    if (m_elides && !text().isEmpty()) {
        // Room for a few characters of the title and its ellipsis.
        const QFontMetricsF metrics(titleFont(), this);
        const qreal title = metrics.horizontalAdvance(text());
        // Takes off what the title can give up: a title of 100 against a sample of 45 lowers the
        // width by 55, and a title shorter than the sample lowers it by nothing. Rounding down
        // keeps the minimum from being too narrow.
        size.setWidth(size.width() - int(std::floor(title - std::min(title, metrics.horizontalAdvance(QStringLiteral("abcdef…"))))));
    }
    return size;
}

void Button::setMenuIndicatorShown(bool shown)
{
    // Affects only the chevron and its room; the menu still opens from the button.
    m_menuIndicator = shown;
    updateGeometry();
    update();
}

void Button::setElidesText(bool elides)
{
    // The constructor's Fixed policy makes layouts hold the button at sizeHint, so the smaller
    // minimum counts only once a caller sets a horizontal policy that can shrink.
    m_elides = elides;
    updateGeometry();
    update();
}

QColor Button::textColor() const
{
    if (!isEnabled())
        return disabledText();
    switch (m_kind) {
    case ButtonKind::Filled: return Qt::white;
    // Tests m_tint rather than calling tint(), whose accent fallback would colour plain buttons
    // that were given no tint.
    case ButtonKind::Plain: return m_tint ? readableText(*m_tint) : palette().color(QPalette::WindowText);
    case ButtonKind::Glass: return palette().color(QPalette::WindowText);
    }
    return palette().color(QPalette::WindowText);
}

QColor Button::fillColor() const
{
    // Pressed or checked is tested before hover in each kind, because a pressed button is normally
    // under the mouse as well.
    const bool hovered = underMouse() && isEnabled();
    const bool down = isDown() || isChecked();
    const bool dark = isDark();
    switch (m_kind) {
    case ButtonKind::Filled: {
        // Off, a filled button drops its tint: a faded tint reads as half enabled.
        if (!isEnabled())
            return dark ? QColor::fromRgbF(1, 1, 1, 0.10f) : QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.20f);
        // The title is white on this kind, so the tint first goes through fillUnderWhite; the
        // pressed and hovered shades start from that result, not from the raw tint.
        const QColor base = fillUnderWhite(tint());
        return down ? base.darker(118) : hovered ? base.lighter(112) : base;
    }
    case ButtonKind::Plain:
        if (down)
            return fieldFill();
        return hovered ? quietFill() : QColor(Qt::transparent);
    case ButtonKind::Glass:
        // Off, glass is not raised above the window (a lighter face and a firm edge read as live):
        // a flat grey wash in light, no face in dark (see paintEvent for its edge).
        if (!isEnabled())
            return dark ? QColor(Qt::transparent) : QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.12f);
        // Checked outweighs pressed: a checked button stays at 0.43 while it is held down, and an
        // unchecked one shows 0.27.
        if (down)
            return QColor::fromRgbF(0.5f, 0.5f, 0.5f, isChecked() ? 0.43f : 0.27f);
        if (dark)
            return QColor::fromRgbF(1, 1, 1, hovered ? 0.12f : 0.07f);
        return QColor::fromRgbF(1, 1, 1, hovered ? 0.80f : 0.55f);
    }
    return Qt::transparent;
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres a one pixel pen on the pixel grid, so the edge is sharp and is
    // not clipped by the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(cornerRadius(), frame.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);
    const QColor fill = fillColor();
    // A disabled filled button takes the flat branch, with the grey that fillColor returns for it.
    if (m_kind == ButtonKind::Filled && isEnabled())
        painter.fillPath(shape, standardGradient(fill, frame));
    else if (fill.alpha() > 0)
        painter.fillPath(shape, fill);
    if (m_kind == ButtonKind::Glass && isEnabled()) {
        painter.setPen(QPen(isDark() ? QColor::fromRgbF(1, 1, 1, 0.14f) : QColor::fromRgbF(0, 0, 0, 0.09f), 1));
        painter.drawPath(shape);
    } else if (m_kind == ButtonKind::Glass && isDark()) {
        // With no face in dark, a faint edge keeps the button's shape in its place.
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.06f), 1));
        painter.drawPath(shape);
    } else if (m_kind == ButtonKind::Filled && isEnabled()) {
        painter.setPen(QPen(fillUnderWhite(tint()).darker(115), 1));
        painter.drawPath(shape);
    }
    // The focus flag alone is not enough for the ring; the button must also hold the focus now.
    if (m_keyboardFocus && hasFocus()) {
        // On a filled button the accent would not show: a light ring inside it does.
        const bool filled = m_kind == ButtonKind::Filled && isEnabled();
        const qreal inset = filled ? 2.5 : 1;
        QPainterPath ring;
        // The radius shrinks with the inset to follow the outer corner: from 8 it stays 8 at an
        // inset of 1 and becomes 6.5 at 2.5.
        ring.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius - inset + 1, radius - inset + 1);
        painter.setPen(QPen(filled ? QColor::fromRgbF(1, 1, 1, 0.8f) : withOpacity(accent(), 0.8), filled ? 1.5 : 2));
        painter.drawPath(ring);
    }

    const QColor color = textColor();
    const ContentRects rects = contentRects();
    if (!rects.leading.isEmpty()) {
        // A named symbol wins over a QIcon. It is painted in the title's colour, while an icon
        // keeps its own colours and has only its disabled mode to dim it.
        if (!m_symbol.isEmpty())
            Symbols::paint(painter, rects.leading, m_symbol, color);
        else
            icon().paint(&painter, rects.leading.toAlignedRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
    if (!rects.text.isEmpty()) {
        painter.setFont(titleFont());
        painter.setPen(color);
        // The extra half pixel keeps rounding from eliding a title that just fits. Cutting in the
        // middle leaves both ends readable, which suits paths.
        const QString shown = m_elides ? QFontMetricsF(titleFont(), this).elidedText(text(), Qt::ElideMiddle, rects.text.width() + 0.5)
                                       : text();
        painter.drawText(rects.text, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    if (!rects.trailing.isEmpty())
        Symbols::paint(painter, rects.trailing, m_trailing, color);
    if (!rects.chevron.isEmpty())
        paintChevron(painter, rects.chevron.center(), rects.chevron.width() - 1, Qt::DownArrow, color);
}

void Button::focusInEvent(QFocusEvent *event)
{
    // A click or the window becoming active again gives the focus without a ring. The flag is set
    // before the base handler, which asks for the repaint.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason
                      || event->reason() == Qt::ShortcutFocusReason;
    QPushButton::focusInEvent(event);
}

void Button::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QPushButton::focusOutEvent(event);
}

void Button::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
    QPushButton::changeEvent(event);
}

Button *menuButton(const QString &text, QMenu *menu, ButtonKind kind, ControlSize size, QWidget *parent)
{
    auto *button = new Button(text, kind, std::nullopt, size, parent);
    // The window flags are passed on because setParent without them would turn the popup into an
    // ordinary child widget. The parent also gives the menu an owner, which setMenu does not do.
    // `menu` must not be null.
    menu->setParent(button, menu->windowFlags());
    button->setMenu(menu);
    // The chevron counts towards the width only once the menu is set.
    button->updateGeometry();
    return button;
}

QToolButton *iconButton(const QString &symbol, const QString &title, const QString &name, const QColor &color, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    setSymbolIcon(button, symbol, color);
    button->setAutoRaise(true);
    // The button shows no text, so the title reaches the user through the accessible name and the
    // tool tip.
    button->setAccessibleName(title);
    setPlainToolTip(button, title);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString glassButtonStyle(const std::optional<QColor> &prominent, ControlSize size)
{
    int radius = 8;
    QString padding = QStringLiteral("4px 10px");
    // The menu chevron keeps clear of the rounded corner and of the title.
    int indicatorRight = 8;
    // indicatorRight also sets the title's right padding for tool buttons with an instant popup:
    // the offset, 9 for the arrow and 7 between them. Regular gives 8 + 9 + 7 = 24, small 22 and
    // large 29.
    if (size == ControlSize::Small) {
        radius = 6;
        padding = QStringLiteral("2px 8px");
        indicatorRight = 6;
    } else if (size == ControlSize::Large) {
        radius = 17;
        padding = QStringLiteral("6px 16px");
        indicatorRight = 13;
    }
    const QString shape = QStringLiteral("border-radius:%1px;padding:%2;font-weight:600;").arg(radius).arg(padding);
    // A button with a menu keeps its arrow inside the glass, beside the title rather than under it.
    const QString menu = QStringLiteral("QToolButton[popupMode=\"2\"]{padding-right:%1px;}"
                                        "QToolButton::menu-indicator{subcontrol-origin:padding;"
                                        "subcontrol-position:right center;right:%2px;width:9px;height:9px;}"
                                        "QPushButton::menu-indicator{subcontrol-origin:padding;"
                                        "subcontrol-position:right center;right:%2px;}")
                             .arg(indicatorRight + 9 + 7)
                             .arg(indicatorRight);
    // Off, a button keeps its shape and a readable title; a filled one drops its tint, which
    // faded would read as half enabled.
    const QString disabledText = css(Theme::disabledText());
    if (prominent) {
        const QColor tint = Theme::fillUnderWhite(*prominent);
        // These state rules are equally specific, so the later one wins: pressed has to follow
        // hover, and disabled comes after both.
        return QStringLiteral("QAbstractButton{background:%1;color:white;border:1px solid %2;%3}"
                              "QAbstractButton:hover{background:%4;}"
                              "QAbstractButton:pressed{background:%5;}"
                              "QAbstractButton:disabled{background:rgba(128,128,128,51);border-color:transparent;color:%6;}%7")
            .arg(tint.name(), tint.darker(115).name(), shape, tint.lighter(112).name(), tint.darker(118).name(),
                 disabledText, menu);
    }
    // Glass is the window's own light: a pale wash on a light window, a faint one on a dark
    // window, under the palette's text either way.
    const bool dark = Theme::isDark(QGuiApplication::palette());
    // Alphas here run from 0 to 255: 18 is about the 0.07 and 140 about the 0.55 of Button's own
    // glass. They are fixed in the returned string, so a palette change needs a new call.
    const QString fill = dark ? QStringLiteral("rgba(255,255,255,18)") : QStringLiteral("rgba(255,255,255,140)");
    const QString hover = dark ? QStringLiteral("rgba(255,255,255,31)") : QStringLiteral("rgba(255,255,255,200)");
    const QString edge = dark ? QStringLiteral("rgba(255,255,255,36)") : QStringLiteral("rgba(0,0,0,20)");
    // Off, glass is not raised above the window, as the shell's own Button: a flat grey wash in
    // light, no face and a faint edge in dark.
    const QString off = dark ? QStringLiteral("transparent;border-color:rgba(255,255,255,15)")
                             : QStringLiteral("rgba(128,128,128,31);border-color:transparent");
    // %6 holds more than a colour: `off` finishes the background and adds a border-color
    // declaration of its own. Checked follows pressed, so a checked button keeps its face while
    // held down, as in Button::fillColor.
    return QStringLiteral("QAbstractButton{background:%1;border:1px solid %2;color:palette(window-text);%3}"
                          "QAbstractButton:hover{background:%4;}"
                          "QAbstractButton:pressed{background:rgba(127,127,127,70);}"
                          "QAbstractButton:checked{background:rgba(127,127,127,110);}"
                          "QAbstractButton:disabled{color:%5;background:%6;}%7")
        .arg(fill, edge, shape, hover, disabledText, off, menu);
}

namespace {
constexpr const char *symbolProperty = "shellButtonSymbol";
constexpr const char *prominentProperty = "shellGlassProminent";

// A button's symbol in its title's colour: white on a filled one, the palette's text on glass.
void paintButtonSymbol(QAbstractButton *button)
{
    const QString symbol = button->property(symbolProperty).toString();
    // Lets styleGlassButton call this on a button that has not been given a symbol.
    if (symbol.isEmpty())
        return;
    const QColor color = button->property(prominentProperty).toBool()
                             ? QColor(Qt::white)
                             : button->palette().color(QPalette::WindowText);
    // The last colour used is kept on the button, so a restyle that leaves it unchanged builds no
    // new icon.
    if (button->property("shellButtonSymbolColor").value<QColor>() == color)
        return;
    button->setProperty("shellButtonSymbolColor", color);
    button->setIcon(Symbols::icon(symbol, color));
}
} // namespace

void styleGlassButton(QAbstractButton *button, const std::optional<QColor> &prominent, ControlSize size)
{
    // Must be set before any restyle, as paintButtonSymbol reads it to choose white or the
    // palette's text.
    button->setProperty(prominentProperty, prominent.has_value());
    button->setCursor(Qt::PointingHandCursor);
    // A later call restyles the same button: one follower, the latest look.
    const bool following = button->property("shellGlassFollows").toBool();
    button->setProperty("shellGlassFollows", true);
    // Without a tint an invalid QVariant is stored, which removes the property; restyle then reads
    // it back as no tint and returns to glass.
    button->setProperty("shellGlassTint", prominent ? QVariant(*prominent) : QVariant());
    button->setProperty("shellGlassSize", int(size));
    // Captures the button alone and reads tint and size from its properties. The follower
    // registered by the first call therefore applies the values of the latest one.
    const auto restyle = [button] {
        const QVariant tint = button->property("shellGlassTint");
        const std::optional<QColor> prominent = tint.isValid() ? std::optional(tint.value<QColor>()) : std::nullopt;
        setStyleSheetOnce(button, glassButtonStyle(prominent, ControlSize(button->property("shellGlassSize").toInt())));
        paintButtonSymbol(button);
    };
    if (following)
        restyle();
    else
        followPalette(button, restyle);
}

void setButtonSymbol(QAbstractButton *button, const QString &symbol)
{
    // Has to be read before the property is written below, or the first call would look like a
    // repeat and register no follower.
    const bool following = button->property(symbolProperty).isValid();
    button->setProperty(symbolProperty, symbol);
    // Forgets the last colour; otherwise a new symbol in the same colour would be taken as already
    // painted and the old icon would stay.
    button->setProperty("shellButtonSymbolColor", QVariant());
    if (following)
        paintButtonSymbol(button);
    else
        followPalette(button, [button] { paintButtonSymbol(button); });
}

QToolButton *glassButton(const QString &symbol, const QString &text, const std::optional<QColor> &prominent,
                         ControlSize size, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    if (!text.isEmpty()) {
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    if (size == ControlSize::Large)
        button->setMinimumHeight(34);
    // Styled before the symbol is set, so the first icon already knows whether the button is
    // filled and is not drawn in the wrong colour.
    styleGlassButton(button, prominent, size);
    setButtonSymbol(button, symbol);
    return button;
}

} // namespace corvane
