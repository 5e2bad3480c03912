#include "ui/shell/Typography.h"

#include "ui/shell/ComponentWidgets.h"

#include <QApplication>
#include <QFontInfo>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane {

namespace {

constexpr const char *typeSizeProperty = "shellTypeSize"; // the size as given, at the body size
constexpr const char *typeFontProperty = "shellTypeFont"; // the font last given at that size

// What the application's font makes of the views' sizes; worked out again when the font changed.
struct TypeMeasure
{
    QFont appFont;
    qreal scale = 1;
    qreal pointsPerUnit = 0; // points of type per pixel of a size given at the body size
};

const TypeMeasure &typeMeasure()
{
    static TypeMeasure known;
    const QFont app = QGuiApplication::font();
    if (known.pointsPerUnit > 0 && known.appFont == app)
        return known;
    // The resolution the font system turns points into pixels with.
    QFont probe(app);
    probe.setPointSizeF(72);
    const qreal dpi = std::max(1, QFontInfo(probe).pixelSize());
    const qreal pixels = app.pointSizeF() > 0 ? app.pointSizeF() * dpi / 72.0 : app.pixelSize();
    known.appFont = app;
    known.scale = std::max(1.0, pixels / bodyTypeSize);
    known.pointsPerUnit = known.scale * 72.0 / dpi;
    return known;
}

// What refits itself after a change; it goes with its widget.
class FontRefit : public QObject
{
public:
    FontRefit(QWidget *widget, std::function<void()> refit) : QObject(widget), m_refit(std::move(refit))
    {
        all().push_back(this);
    }
    ~FontRefit() override { std::erase(all(), this); }

    static std::vector<FontRefit *> &all()
    {
        static std::vector<FontRefit *> refits;
        return refits;
    }
    // Each in turn, the latest first: what is made inside a widget comes after it, and the
    // outer one's refit reads the inner ones' new sizes. A refit may make or end others.
    static void runAll()
    {
        std::vector<QPointer<FontRefit>> now;
        for (auto it = all().rbegin(); it != all().rend(); ++it)
            now.emplace_back(*it);
        for (const QPointer<FontRefit> &refit : now)
            if (refit)
                refit->m_refit();
    }

private:
    std::function<void()> m_refit;
};

// Once the application's font changed, gives every widget its type again at the new size, then
// lets what is fitted to font metrics fit itself anew. A pass changes nothing a pass before it
// has done, so one more costs no more than a look.
class TypeFollower : public QObject
{
public:
    static TypeFollower *instance()
    {
        static QPointer<TypeFollower> follower;
        if (!follower && qApp) {
            follower = new TypeFollower(qApp);
            qApp->installEventFilter(follower);
        }
        return follower;
    }

    // The application hears of the change first and each window after it; what runs while they
    // are told (a chart's scene does) may run a pass before the last window has its new font. So
    // each of them asks for a pass, and one after the last is the one that counts.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ApplicationFontChange && !m_pending) {
            m_pending = true;
            QMetaObject::invokeMethod(this, [this] { follow(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    using QObject::QObject;

    void follow()
    {
        m_pending = false;
        // What a style sheet styles keeps the font it had (its own and its children's) until
        // the sheet is set again.
        reapplyStyleSheets();
        const qreal pointsPerUnit = typeMeasure().pointsPerUnit;
        for (QWidget *widget : QApplication::allWidgets()) {
            const QVariant size = widget->property(typeSizeProperty);
            if (!size.isValid())
                continue;
            QFont font = widget->property(typeFontProperty).value<QFont>();
            // Another font set since, by other means: that one is the widget's now.
            if (!qFuzzyCompare(widget->font().pointSizeF(), font.pointSizeF())) {
                widget->setProperty(typeSizeProperty, QVariant());
                widget->setProperty(typeFontProperty, QVariant());
                continue;
            }
            font.setPointSizeF(size.toReal() * pointsPerUnit);
            widget->setProperty(typeFontProperty, font);
            widget->setFont(font);
        }
        FontRefit::runAll();
    }

    bool m_pending = false;
};

} // namespace

qreal typeScale()
{
    return typeMeasure().scale;
}

QFont uiFont(qreal size, QFont::Weight weight, bool mono)
{
    QFont font = mono ? QFont(QStringLiteral("monospace")) : QFont();
    if (mono)
        font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(std::max(0.5, size * typeMeasure().pointsPerUnit));
    font.setWeight(weight);
    return font;
}

int textLength(int length)
{
    return int(std::ceil(length * typeMeasure().scale));
}

void setUiFont(QWidget *widget, const QFont &font)
{
    TypeFollower::instance();
    // A size in pixels is taken as given at the body size.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() / typeMeasure().pointsPerUnit : font.pixelSize();
    QFont sized = font;
    sized.setPointSizeF(std::max(0.5, size * typeMeasure().pointsPerUnit));
    widget->setProperty(typeSizeProperty, size);
    widget->setProperty(typeFontProperty, sized);
    widget->setFont(sized);
}

void onFontChange(QWidget *widget, std::function<void()> refit)
{
    TypeFollower::instance();
    new FontRefit(widget, std::move(refit));
}

void followFont(QWidget *widget, std::function<void()> refit)
{
    refit();
    onFontChange(widget, std::move(refit));
}

} // namespace corvane
