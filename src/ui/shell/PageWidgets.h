#pragma once

#include "ui/shell/Typography.h"

#include <QBoxLayout>
#include <QBrush>
#include <QFont>
#include <QHash>
#include <QObject>
#include <QImage>
#include <QWidget>

#include <functional>

class QLayout;
class QLabel;
class QVBoxLayout;

namespace corvane {

class Animation;

QLabel *symbolLabel(const QString &symbol, int side, const QBrush &fill, QWidget *parent);
// The same for a symbol in a state's or a warning's tint beside its words (setTintedSymbolPixmap).
QLabel *tintedSymbolLabel(const QString &symbol, int side, const QColor &tint, QWidget *parent);
// A plain-text label in the font and colour.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

// A caption: small plain text, secondary unless a colour is given, wrapping unless told not to.
struct CaptionStyle
{
    int pixelSize = 10;
    QColor color; // invalid: the secondary foreground
    bool mono = false;
    bool wrap = true;
};
QLabel *captionLabel(const QString &text, QWidget *parent, const CaptionStyle &style = {});

// Deletes what `layout` holds (widgets and nested layouts) and leaves it empty.
void clearLayout(QLayout *layout);

// The widget's layout emptied by clearLayout, or a new one if it has none yet: for the parts of a
// page rebuilt whole when what they show changes.
template <typename Layout>
Layout *emptiedLayout(QWidget *widget)
{
    if (auto *layout = qobject_cast<Layout *>(widget->layout())) {
        clearLayout(layout);
        return layout;
    }
    delete widget->layout();
    return new Layout(widget);
}

// Coalesces a burst of changes into one refresh at the next turn of the event loop: every view
// that follows models which signal many times a second refreshes through one of these.
class RefreshSchedule : public QObject
{
    Q_OBJECT
public:
    RefreshSchedule(QObject *parent, std::function<void()> refresh);
    void request();
    // Called at the start of the refresh, also of one run directly: a queued one is dropped.
    void clear() { m_pending = false; }
    bool isPending() const { return m_pending; }

private:
    std::function<void()> m_refresh;
    bool m_pending = false;
};

// A large title filled with the brand's horizontal gradient.
class GradientTitle : public QWidget
{
    Q_OBJECT
public:
    GradientTitle(const QString &text, int pixelSize, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void fitFont();
    QString m_text;
    int m_size;
    QFont m_font;
};

// How many columns of at least `minimum` wide, `spacing` apart, fit into `width`; at least one.
int adaptiveColumnCount(int width, int minimum, int spacing);

// A warning alert over `parent`'s window that a change could not be saved; the message is plain text.
void showNotSavedAlert(QWidget *parent, const QString &message);

// Lays its widgets out in as many equal columns of at least `minimum` pixels (more at a larger
// desktop font, see textLength) as the width holds.
class AdaptiveGrid : public QWidget
{
    Q_OBJECT
public:
    AdaptiveGrid(int minimum, int spacing, QWidget *parent = nullptr);
    // Takes the widgets in order; widgets no longer listed are deleted. With `springMs`, widgets
    // that move (or take the place of one that was at the same index) spring from where they were.
    void setWidgets(const QList<QWidget *> &widgets, int springMs = 0);
    const QList<QWidget *> &widgets() const { return m_widgets; }
    int columns() const { return m_columns; }
    Animation *motion() const { return m_motion; }
    // Where each widget goes once any motion has ended.
    const QList<QRect> &targets() const { return m_targets; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    void place(int width);
    void applyMotion();
    int columnMinimum() const;
    int m_minimum;
    int m_spacing;
    int m_columns = 0;
    QList<QWidget *> m_widgets;
    QList<QRect> m_targets;
    QHash<QWidget *, QRect> m_from; // where moving widgets started
    Animation *m_motion;
};

// Text of at most `maxLines` wrapped lines (the last cut with an ellipsis), or of all it needs
// with `wholeText` (for a message the user must read to go on), that cross-fades from the text
// before whenever it changes while shown.
class CrossFadeText : public QWidget
{
    Q_OBJECT
public:
    static constexpr int wholeText = 0;
    CrossFadeText(const QFont &font, const QColor &color, int maxLines, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The text fading out, while the fade runs.
    QString previousText() const;
    Animation *fade() const { return m_fade; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QString m_previous;
    int m_maxLines;
    Animation *m_fade;
};

// Widgets side by side at their preferred sizes; given less room, the row leaves out those at its
// end that do not fit whole instead of squeezing or cutting them.
class ClippedRow : public QWidget
{
    Q_OBJECT
public:
    ClippedRow(int spacing, QWidget *parent = nullptr);
    void setWidgets(const QList<QWidget *> &widgets);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void place();
    int m_spacing;
    QList<QWidget *> m_widgets;
};

// A symbol that pulses (its opacity dips and comes back) continuously while shown.
class PulsingSymbol : public QWidget
{
    Q_OBJECT
public:
    PulsingSymbol(int side, QWidget *parent = nullptr);
    // How far the pulse dims the symbol: in colours readable as text it keeps 3:1, what a symbol
    // needs to be seen, at the dip.
    static constexpr qreal pulseDepth = 0.25;
    void setSymbol(const QString &symbol, const QColor &color) { setSymbol(symbol, QBrush(color)); }
    void setSymbol(const QString &symbol, const QBrush &fill);
    bool pulsing() const { return m_pulsing; }
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QString m_symbol;
    QBrush m_fill;
    QImage m_image;
    bool m_pulsing = false;
};

// A caption-sized line of text after a small symbol, wrapping onto as many lines as it needs.
class SymbolCaption : public QWidget
{
    Q_OBJECT
public:
    SymbolCaption(QWidget *parent = nullptr);
    void set(const QString &symbol, const QString &text, const QColor &color);
    QString text() const;

private:
    QLabel *m_symbol;
    QLabel *m_text;
};

// Problems in coral (or the colour given), one line each; rows are kept and reused as the list
// changes.
class ProblemList : public QWidget
{
    Q_OBJECT
public:
    explicit ProblemList(QWidget *parent = nullptr);
    void setProblems(const QStringList &problems);
    const QStringList &problems() const { return m_problems; }
    // Amber, for instance, where problems only keep a form from being confirmed.
    void setColor(const QColor &color);

private:
    QVBoxLayout *m_column;
    QList<SymbolCaption *> m_rows;
    QStringList m_problems;
    QColor m_color;
};

} // namespace corvane
