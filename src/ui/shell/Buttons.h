#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

#include <optional>

class QAbstractButton;
class QMenu;
class QToolButton;

namespace corvane {

// The toolkit's control sizes, as the buttons and fields use them.
enum class ControlSize { Small, Regular, Large };

// How a button shows itself: translucent and bordered (glass), filled with its tint in white
// text (filled, the prominent action of a sheet or card), or text alone in its tint (plain).
enum class ButtonKind { Glass, Filled, Plain };

// The shell's push button. It paints itself, so every state reads the same on every page: hover
// lightens, a press darkens, a button that is off keeps its shape with dimmed but readable text
// (a filled one turns neutral instead of showing a faded tint), and keyboard focus draws a ring.
// A symbol may lead or trail the title, always a few pixels apart from it; with a menu it shows
// a chevron after the title, inside its padding. It never grows wider than its content.
class Button : public QPushButton
{
    Q_OBJECT
public:
    explicit Button(const QString &text, QWidget *parent = nullptr);
    Button(const QString &text, ButtonKind kind, const std::optional<QColor> &tint = std::nullopt,
           ControlSize size = ControlSize::Regular, QWidget *parent = nullptr);

    void setKind(ButtonKind kind, const std::optional<QColor> &tint = std::nullopt);
    ButtonKind kind() const { return m_kind; }
    // The tint of a filled or plain button; the accent when none was given.
    QColor tint() const;
    void setControlSize(ControlSize size);
    ControlSize controlSize() const { return m_size; }
    // A symbol before the title ("plus", "arrow.clockwise"); empty: none. A QIcon set with
    // setIcon() shows in the same place.
    void setSymbol(const QString &symbol);
    // A symbol after the title ("Add check" then "plus").
    void setTrailingSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    QString trailingSymbol() const { return m_trailing; }
    // For a title that is data (a path, a name): given less than its width, the button cuts the
    // title in the middle with an ellipsis, the whole in its tooltip, rather than ask for the room.
    void setElidesText(bool elides);
    // A menu button that shows its symbol alone, without the menu's chevron ("…" for actions).
    void setMenuIndicatorShown(bool shown);

    // What the button paints at its current state: the title's colour and its fill (transparent for
    // a plain button at rest).
    QColor textColor() const;
    QColor fillColor() const;
    // Where the title, the symbols and the menu chevron sit (empty rectangles for what it lacks).
    struct ContentRects
    {
        QRectF leading;
        QRectF text;
        QRectF trailing;
        QRectF chevron;
    };
    ContentRects contentRects() const;
    static constexpr int symbolGap = 5;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont titleFont() const;
    int controlHeight() const;
    int padding() const;
    qreal cornerRadius() const;
    int symbolSide() const;
    bool isDark() const;
    ButtonKind m_kind = ButtonKind::Glass;
    std::optional<QColor> m_tint;
    ControlSize m_size = ControlSize::Regular;
    QString m_symbol;
    bool m_elides = false;
    bool m_menuIndicator = true;
    QString m_trailing;
    bool m_keyboardFocus = false;
};

// A shell button with `menu` (the button takes it) that opens under it when pressed: the title, then a
// chevron that keeps its distance from the title and from the corner.
Button *menuButton(const QString &text, QMenu *menu, ButtonKind kind = ButtonKind::Glass,
                   ControlSize size = ControlSize::Regular, QWidget *parent = nullptr);

// A borderless button that shows only `symbol` in `color`; `title` is its tooltip and accessible
// name, `name` its object name.
QToolButton *iconButton(const QString &symbol, const QString &title, const QString &name, const QColor &color,
                        QWidget *parent);

// The style sheet of a glass button (any QAbstractButton) for the application's palette as it is
// now: translucent and bordered in the palette's text colour, or, with
// `prominent`, filled with that tint in white text. Hover lightens, a press darkens, a disabled
// button keeps its shape with dimmed but readable text; a checkable plain one shows its checked
// state. For buttons that are not the shell's Button (tool buttons, buttons of other classes).
QString glassButtonStyle(const std::optional<QColor> &prominent = std::nullopt,
                         ControlSize size = ControlSize::Regular);
// Applies the glass style and a pointing-hand cursor to `button`; the glass follows a change of
// the scheme (light glass on a light window, dark glass on a dark one).
void styleGlassButton(QAbstractButton *button, const std::optional<QColor> &prominent = std::nullopt,
                      ControlSize size = ControlSize::Regular);
// Shows `symbol` on `button` in the colour of its title (white on a filled glass button), now and
// after a change of the scheme.
void setButtonSymbol(QAbstractButton *button, const QString &symbol);
// A glass tool button with `symbol` and, if any, `text` beside it; filled in `prominent` when given.
QToolButton *glassButton(const QString &symbol, const QString &text, const std::optional<QColor> &prominent = std::nullopt,
                         ControlSize size = ControlSize::Regular, QWidget *parent = nullptr);

} // namespace corvane
