#pragma once

#include "ui/shell/Buttons.h"
#include "ui/shell/Components.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>

#include <functional>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace corvane {

class PulsingSymbol;

// Which of the scheme's roles `color` is in the scheme as it is now: the palette's text, the
// secondary or the tertiary tone, or none (a colour of its own: a state's, a project's, a mark's).
enum class SchemeRole { none, primary, secondary, tertiary };
SchemeRole schemeRole(const QColor &color);
// The colour of `role` in the scheme as it is now; `given` for a colour of its own.
QColor schemeColor(SchemeRole role, const QColor &given);

// A colour a painted component was given, as the scheme has it at each paint: given in the
// palette's text or one of the kit's tones, it is that role's colour in the scheme of now, so a
// pill, a dot or a badge made before the desktop turned dark or light reads as one made after;
// any other colour stays as given.
class SchemeColor
{
public:
    SchemeColor() = default;
    SchemeColor(const QColor &color) : m_given(color), m_role(schemeRole(color)) {}
    QColor now() const { return schemeColor(m_role, m_given); }
    bool isValid() const { return m_given.isValid(); }
    bool operator==(const SchemeColor &other) const { return m_role == other.m_role && now() == other.now(); }

private:
    QColor m_given;
    SchemeRole m_role = SchemeRole::none;
};

// Thin widgets over the painters of Components.h. Animated ones run only while shown.

class StatusDotWidget : public QWidget
{
    Q_OBJECT
public:
    StatusDotWidget(const QColor &color, bool pulsing, qreal size, QWidget *parent = nullptr);
    void setState(const QColor &color, bool pulsing);
    bool pulsing() const { return m_pulsing; }
    QColor color() const { return m_color.now(); }
    qreal dotSize() const { return m_size; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void updateSubscription();
    SchemeColor m_color;
    bool m_pulsing;
    qreal m_size;
    qint64 m_shownAtMs = 0;
};

// An on/off switch of the mini control size: a capsule track in the accent colour when on,
// with a white knob that slides over on a toggle.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int slideMs = 120;
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {26, 15}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    qreal knobPosition() const; // 0 off, 1 on
    qint64 m_toggledAtMs = -1;
};

class WorkingShimmerWidget : public QWidget
{
    Q_OBJECT
public:
    explicit WorkingShimmerWidget(const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {120, 3}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QColor m_color;
    qint64 m_shownAtMs = 0;
};

// ElapsedText and CountdownText: a label refreshed once a second while shown.
class TickingTextLabel : public QLabel
{
    Q_OBJECT
public:
    using Text = std::function<QString(const QDateTime &now)>;
    static TickingTextLabel *elapsed(const QDateTime &since, QWidget *parent = nullptr);
    static TickingTextLabel *countdown(const QDateTime &until, QWidget *parent = nullptr);
    TickingTextLabel(Text text, QWidget *parent = nullptr);
    void refresh();

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    Text m_text;
};

class PillWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PillWidget(PillSpec pill, QWidget *parent = nullptr);
    const PillSpec &pill() const { return m_pill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    PillSpec m_pill;
    SchemeColor m_color;
};

class IdentifierChipWidget : public QWidget
{
    Q_OBJECT
public:
    IdentifierChipWidget(const QString &identifier, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_identifier;
    SchemeColor m_color;
};

class PriorityGlyphWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PriorityGlyphWidget(std::optional<int> priority, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::optional<PriorityBars> m_bars;
};

class RunnerBadgeWidget : public QWidget
{
    Q_OBJECT
public:
    RunnerBadgeWidget(RunnerKind runner, std::optional<SandboxProvider> sandbox,
                      const std::optional<QString> &gateway, QWidget *parent = nullptr);
};

// A translucent rounded card; put the content into `contentLayout()`.
class GlassCard : public QFrame
{
    Q_OBJECT
public:
    GlassCard(qreal radius, int padding, std::optional<QColor> tint, bool interactive, QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    qreal m_radius;
    std::optional<QColor> m_tint;
    bool m_interactive;
    bool m_hovered = false;
    QVBoxLayout *m_layout;
};

class StatTile : public GlassCard
{
    Q_OBJECT
public:
    StatTile(const QString &title, const QString &value, const QString &symbol, const QColor &tint,
             const std::optional<QString> &footnote, bool live, QWidget *parent = nullptr);
    void setValue(const QString &value);
    StatusDotWidget *liveDot() const { return m_dot; }
    static constexpr int valuePixelSize = 28;
    // The value's size now, as given at the body size: smaller (down to 0.6) when the tile is
    // too narrow for it.
    int valueFontSize() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitValue();
    QLabel *m_value;
    StatusDotWidget *m_dot = nullptr;
    int m_valueSize = valuePixelSize;
};

class EmptyState : public QWidget
{
    Q_OBJECT
public:
    EmptyState(const QString &symbol, const QString &title, const QString &message,
               const QString &actionTitle = {}, std::function<void()> action = {}, QWidget *parent = nullptr);
    QPushButton *actionButton() const { return m_button; }
    PulsingSymbol *symbol() const { return m_symbol; }

private:
    QPushButton *m_button = nullptr;
    PulsingSymbol *m_symbol = nullptr;
};

// The symbol, the title and the subtitle on one baseline; where the width is too little for the
// subtitle beside the title (a narrow window at a large desktop font), it goes under the title.
class SectionTitle : public QWidget
{
    Q_OBJECT
public:
    SectionTitle(const QString &title, const std::optional<QString> &subtitle, const QString &symbol = {},
                 QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int gap = 8;
    bool subtitleBeside(int width) const;
    int textLeft() const;
    void place();
    QLabel *m_symbol = nullptr;
    QLabel *m_title;
    QLabel *m_subtitle = nullptr;
};

// A key on the left and its value at the right, wrapping; where the row is too narrow for the
// key beside the value's longest word, the value takes a line of its own under the key rather
// than run out of the row.
class KeyValueRow : public QWidget
{
    Q_OBJECT
public:
    KeyValueRow(const QString &key, const QString &value, bool mono, QWidget *parent = nullptr);
    // Shows another key and value in the same widgets (a selection in them survives an equal text).
    void set(const QString &key, const QString &value, bool mono);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Whether the value stands beside the key at this width.
    bool sideBySide(int width) const;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QLabel *m_key;
    QLabel *m_value;
};

// The window background: a plain base under a slowly moving, blurred colour mesh.
class AuroraBackground : public QWidget
{
    Q_OBJECT
public:
    explicit AuroraBackground(double intensity = 1.0, QWidget *parent = nullptr);
    // How often the mesh is drawn again while shown. It moves a few pixels a second under a wide
    // blur, so a new frame is shown only once it differs visibly from the one on screen.
    static constexpr int frameIntervalMs = 200;
    // Draws the mesh at the animation's present time and repaints the pane (and everything over
    // it) when the frame differs visibly from the one shown; false when nothing was repainted.
    bool nextFrame();
    // How many frames were shown so far.
    int framesRendered() const { return m_framesRendered; }
    // The frame shown: the mesh over the base colour at a small size, scaled to the pane as it paints.
    const QImage &frame() const { return m_frame; }
    // A still background draws one frame and keeps it (the idle benchmark's yardstick).
    void setAnimated(bool animated);
    // For the page audits: the whole pane in the one ground of the aurora that text reads least on
    // (the lightest in a dark scheme, the darkest in a light one), wherever the mesh has drifted.
    void setStrongest(bool strongest);

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    bool isDark() const;
    // False when the new frame does not differ visibly from the one shown.
    bool renderFrame();
    void updateSubscription();
    double m_intensity;
    QImage m_frame;
    QSize m_frameFor; // the size of the pane the frame was drawn for
    int m_framesRendered = 0;
    bool m_animated = true;
    bool m_strongest = false;
};

// The shell's scroll bars, for every scroll area: thin, kept `inset` pixels from the ends so that
// they stay inside the rounded card around the area, and shown only when there is something to
// scroll. Orientations not named never show a bar.
void styleScrollBars(QAbstractScrollArea *area, int inset = 0, Qt::Orientations orientations = Qt::Vertical);
QString shellScrollBarStyle(int inset);

// A scroll area for a whole page: it fills the room it has, and where what it holds needs more
// height (a small window, a large desktop font) it scrolls down to it; never sideways, as what it
// holds is made no wider than what shows, the scroll bar's place taken off.
class PageScroll : public QScrollArea
{
    Q_OBJECT
public:
    explicit PageScroll(QWidget *content, QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// A thin line between rows, in the secondary text colour at 40 % opacity.
QWidget *divider(QWidget *parent);

// `symbol` as the picture of `label`, filled with `fill`. A fill in the palette's text or one of
// the kit's tones is drawn again in the new scheme's after a change of it; a brand colour or a
// gradient (a mark) stays as given.
void setSymbolPixmap(QLabel *label, const QString &symbol, QSize size, const QBrush &fill);
// The same for a button's icon.
void setSymbolIcon(QAbstractButton *button, const QString &symbol, const QColor &color);
// `symbol` drawn in a state's or a warning's `tint` beside its words: an outline (a ring, an eye,
// a dashed circle) in the raw tint all but vanishes on the light surfaces, so it takes the readable
// step of the tint for the scheme, as the words beside it do, again after each change of it.
void setTintedSymbolPixmap(QLabel *label, const QString &symbol, QSize size, const QColor &tint);

// Text in `color` (labels and editors alike). The palette's text and the tones of Theme
// (secondary, tertiary) follow a change of the scheme while the app runs; any other colour keeps
// its hue at the lightness the scheme needs for it to read (Theme::readableText).
void setForeground(QWidget *widget, const QColor &color);

// Runs `restyle` now and again after each change of the palette under `widget` (the desktop
// switching to dark, say): for widgets whose style sheet, icons or colours are worked out from
// the palette. `restyle` leaves what has not changed as it is (see setStyleSheetOnce).
void followPalette(QWidget *widget, std::function<void()> restyle);
// The same without the first run now: for a restyle that needs what is built after it.
void onPaletteChange(QWidget *widget, std::function<void()> restyle);
// Keeps the application's placeholders and links readable in whatever palette the desktop hands
// over, now and after each change of it (Theme::withReadableRoles). Once is enough; again does nothing.
void keepPaletteReadable();
// Qt keeps the palette and the font a style sheet gave a widget, and those of everything under it,
// from the time it was set: after the application's palette or font changed, each sheet is set
// again, outer widgets first, so that they are built from the new ones.
void reapplyStyleSheets();
// Sets the style sheet unless the widget has that one already (setting it again polishes anew).
void setStyleSheetOnce(QWidget *widget, const QString &styleSheet);

// A label that shows data as plain text and never opens links itself.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);

// A tooltip shows whatever it is given as rich text when it looks like markup, so a tooltip that
// holds data (a title, an error, a file name, a session id, an address) goes through here: the
// text is shown as it is, markup and all, and never loads a picture.
QString plainToolTip(const QString &text);
void setPlainToolTip(QWidget *widget, const QString &text);

// One line of data that cuts itself with an ellipsis at whatever width it gets (at the end, or in
// the middle for identifiers whose both ends matter) and holds the whole text in its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    // The last `count` characters always show; the ellipsis cuts what comes before them.
    void setKeptEnd(qsizetype count);
    // The text as painted at the current width.
    QString shownText() const;
    // A data text (a path, a title, a name, an identifier, a message from elsewhere) may give its
    // end to the ellipsis where room is short; any other text is a sentence of the app's own that
    // the user must read whole, and its page must give it the room.
    void setDataText(bool data) { m_dataText = data; }
    bool isDataText() const { return m_dataText; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_full;
    Qt::TextElideMode m_mode;
    qsizetype m_keptEnd = 0;
    bool m_dataText = false;
};

// A square tile of `size` pixels with rounded corners, filled by `fill(tile rectangle)`, with
// `symbol` in white and centred at `symbolSize` pixels.
QPixmap symbolTile(int size, qreal radius, const std::function<QBrush(const QRectF &)> &fill, const QString &symbol,
                   qreal symbolSize);

} // namespace corvane
