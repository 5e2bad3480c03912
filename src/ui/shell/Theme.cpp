#include "ui/shell/Theme.h"

#include "ui/shell/Components.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace corvane::Theme {

QColor paletteColor(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
}

// Function-local statics: built on first use, thread-safe by the language.
const QColor &brandIndigo() { static const QColor c = paletteColor(0.38, 0.36, 0.98); return c; }
const QColor &brandViolet() { static const QColor c = paletteColor(0.62, 0.37, 0.97); return c; }
const QColor &brandPink() { static const QColor c = paletteColor(0.93, 0.36, 0.68); return c; }
const QColor &brandMint() { static const QColor c = paletteColor(0.25, 0.82, 0.62); return c; }
const QColor &brandAmber() { static const QColor c = paletteColor(1.0, 0.70, 0.25); return c; }
const QColor &brandCoral() { static const QColor c = paletteColor(1.0, 0.38, 0.40); return c; }
const QColor &brandSky() { static const QColor c = paletteColor(0.30, 0.68, 1.0); return c; }

const QColor &standardGray() { static const QColor c = paletteColor(0.557, 0.557, 0.576); return c; }

namespace {
// The application's palette; without a GUI application (plain logic under test) a light one.
QPalette applicationPalette()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette();
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    light.setColor(QPalette::WindowText, Qt::black);
    return light;
}

} // namespace

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

namespace {
double relativeLuminance(const QColor &color)
{
    const auto channel = [](float value) {
        return value <= 0.04045f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double ratioOfLuminances(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The luminances of every surface text can sit on, in order: a text's weakest contrast is with the
// surface nearest to it in luminance, found by bisection.
struct Surfaces
{
    std::vector<double> luminances;

    explicit Surfaces(const std::vector<QColor> &colours)
    {
        luminances.reserve(colours.size());
        for (const QColor &colour : colours)
            luminances.push_back(relativeLuminance(colour));
        std::sort(luminances.begin(), luminances.end());
    }

    double weakest(const QColor &ink) const
    {
        if (luminances.empty())
            return 21;
        const double light = relativeLuminance(ink);
        const auto above = std::lower_bound(luminances.begin(), luminances.end(), light);
        double least = std::numeric_limits<double>::max();
        if (above != luminances.end())
            least = ratioOfLuminances(light, *above);
        if (above != luminances.begin())
            least = std::min(least, ratioOfLuminances(light, *std::prev(above)));
        return least;
    }
};

// What text sits on as the kit paints it: the palette's window (and its colour for a window in the
// back) and the aurora's grounds at their strongest; each of them bare, under one or two layers of
// glass, under the neutral washes of fields, code, hovered and selected rows, and under glass
// tinted by any of the colours a card takes (a project's, a state's).
std::vector<QColor> surfaceColours(const QPalette &palette)
{
    const bool dark = isDark(palette);
    std::vector<QColor> grounds{palette.color(QPalette::Active, QPalette::Window), palette.color(QPalette::Inactive, QPalette::Window)};
    for (const QColor &ground : auroraGrounds(dark))
        grounds.push_back(ground);
    const QColor glass = glassFill(dark);
    const QColor washes[] = {fieldFill(), quietFill(), selectionFill(), codeFill()};
    std::vector<QColor> tints(projectPalette().begin(), projectPalette().end());
    tints.push_back(standardGray());
    std::vector<QColor> surfaces;
    for (const QColor &ground : grounds) {
        const QColor glassed = over(glass, ground);
        for (const QColor &layer : {ground, glassed, over(glass, glassed)}) {
            surfaces.push_back(layer);
            for (const QColor &wash : washes)
                surfaces.push_back(over(wash, layer));
        }
        for (const QColor &tint : tints)
            surfaces.push_back(over(withOpacity(tint, glassTintOpacity), glassed));
    }
    return surfaces;
}

// The surfaces of a palette, worked out once for each scheme (views ask for them as they paint).
const Surfaces &surfacesOf(const QPalette &palette)
{
    struct Kept
    {
        QRgb window, inactive;
        bool dark;
        std::shared_ptr<const Surfaces> surfaces;
    };
    static thread_local std::vector<Kept> kept;
    const QRgb window = palette.color(QPalette::Active, QPalette::Window).rgba();
    const QRgb inactive = palette.color(QPalette::Inactive, QPalette::Window).rgba();
    const bool dark = isDark(palette);
    for (const Kept &entry : kept)
        if (entry.window == window && entry.inactive == inactive && entry.dark == dark)
            return *entry.surfaces;
    if (kept.size() >= 8)
        kept.erase(kept.begin());
    kept.push_back({window, inactive, dark, std::make_shared<const Surfaces>(surfaceColours(palette))});
    return *kept.back().surfaces;
}

// The text toned toward the window as far as it goes while keeping `floor` on every surface text
// sits on.
QColor tone(const QPalette &palette, double floor)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    const Surfaces &surfaces = surfacesOf(palette);
    qreal low = 0, high = 1;
    for (int step = 0; step < 12; ++step) {
        const qreal share = (low + high) / 2;
        if (surfaces.weakest(mix(text, window, share)) >= floor)
            low = share;
        else
            high = share;
    }
    return mix(text, window, low);
}
} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mix(const QColor &from, const QColor &to, qreal share)
{
    const QColor a = from.toRgb(), b = to.toRgb();
    const auto between = [share](float x, float y) { return x + (y - x) * float(share); };
    return QColor::fromRgbF(between(a.redF(), b.redF()), between(a.greenF(), b.greenF()),
                            between(a.blueF(), b.blueF()), between(a.alphaF(), b.alphaF()));
}

namespace {
// `from` moved toward `to` only as far as `reads` needs; all the way when nothing short of it reads.
QColor approach(const QColor &from, const QColor &to, const std::function<bool(const QColor &)> &reads)
{
    if (reads(from))
        return from;
    qreal low = 0, high = 1;
    for (int step = 0; step < 12; ++step) {
        const qreal share = (low + high) / 2;
        if (reads(mix(from, to, share)))
            high = share;
        else
            low = share;
    }
    return mix(from, to, high);
}

// A little over the 4.5:1 text needs, so that antialiased stems still reach it.
constexpr double readableFloor = 4.7;

// `tint` moved toward the palette's text until it reads on every one of `surfaces`. Where even the
// text would not (a dense wash of a light colour in dark), the other way, if that reads better.
QColor readableOnAll(const QColor &tint, const QPalette &palette, const Surfaces &surfaces)
{
    const auto reads = [&surfaces](const QColor &ink) { return surfaces.weakest(ink) >= readableFloor; };
    const QColor toText = approach(QColor(tint.rgb()), palette.color(QPalette::WindowText), reads);
    if (reads(toText))
        return toText;
    const QColor away = approach(QColor(tint.rgb()), isDark(palette) ? QColor(Qt::black) : QColor(Qt::white), reads);
    return surfaces.weakest(away) > surfaces.weakest(toText) ? away : toText;
}

// The readable steps asked for, kept for each scheme: pills and rows ask for theirs as they paint.
QColor keptReadable(const QColor &tint, const QPalette &palette, const QColor &wash)
{
    struct Kept
    {
        QRgb window = 0, inactive = 0, text = 0;
        QHash<quint64, QRgb> steps;
    };
    static thread_local Kept kept;
    const QRgb window = palette.color(QPalette::Active, QPalette::Window).rgba();
    const QRgb inactive = palette.color(QPalette::Inactive, QPalette::Window).rgba();
    const QRgb text = palette.color(QPalette::WindowText).rgba();
    if (kept.window != window || kept.inactive != inactive || kept.text != text || kept.steps.size() > 4096)
        kept = {window, inactive, text, {}};
    const quint64 key = (quint64(tint.rgb()) << 32) | wash.rgba();
    if (const auto found = kept.steps.constFind(key); found != kept.steps.cend())
        return QColor::fromRgba(*found);
    QColor step;
    if (wash.alpha() == 0) {
        step = readableOnAll(tint, palette, surfacesOf(palette));
    } else {
        std::vector<QColor> washed = surfaceColours(palette);
        for (QColor &surface : washed)
            surface = over(wash, surface);
        step = readableOnAll(tint, palette, Surfaces(washed));
    }
    kept.steps.insert(key, step.rgba());
    return step;
}
} // namespace

QColor readableText(const QColor &tint, const QPalette &palette)
{
    return keptReadable(tint, palette, Qt::transparent);
}

QColor readableText(const QColor &tint) { return readableText(tint, applicationPalette()); }

QColor readableText(const QColor &tint, const QPalette &palette, const QColor &wash)
{
    return keptReadable(tint, palette, wash);
}

QColor readableOnWash(const QColor &tint, const QColor &wash) { return readableText(tint, applicationPalette(), wash); }

QColor readableOn(const QColor &tint, const QColor &surface)
{
    const QColor opaque = QColor(surface.rgb());
    const QColor ink = contrastRatio(Qt::black, opaque) >= contrastRatio(Qt::white, opaque) ? Qt::black : Qt::white;
    return approach(QColor(tint.rgb()), ink, [&opaque](const QColor &text) { return contrastRatio(text, opaque) >= readableFloor; });
}

namespace {
// A field's placeholder as the desktop gives it, its alpha kept, when it reads on the field and on
// the window (a field without a fill of its own) and stands apart from the text typed there: an
// empty field must not look filled. Otherwise the lightest step between the field and its text
// that reads.
QColor readablePlaceholder(const QColor &given, const QColor &text, const QColor &base, const QColor &window)
{
    const auto weakest = [&](const QColor &ink) {
        return std::min(contrastRatio(over(ink, base), QColor(base.rgb())), contrastRatio(over(ink, window), QColor(window.rgb())));
    };
    // A little over what coloured text takes: a placeholder is often a word of round letters
    // ("owner/name"), whose glyphs at a field's size never reach their ink.
    const auto reads = [&](const QColor &ink) { return weakest(ink) >= 5.2; };
    // Well short of the text's own contrast: typed text at 15:1 and a placeholder at 5:1 differ
    // by three times in lightness; at 1.5 times they still look alike. The step is aimed a little
    // past that, since a small font's antialiased glyphs never show their full ink and so look
    // nearer each other than their colours are.
    const auto apart = [&](const QColor &ink) { return contrastRatio(over(ink, base), over(text, base)) >= 1.6; };
    if (reads(given) && apart(given))
        return given;
    const QColor from = apart(given) ? over(given, base) : QColor(base.rgb());
    const QColor mended = approach(from, QColor(text.rgb()), reads);
    if (apart(mended))
        return mended;
    // Where the text itself barely reads (a desktop's grey scheme for a window in the back), as
    // near the text as still looks empty.
    return approach(over(text, base), from, apart);
}
} // namespace

QPalette withReadableRoles(QPalette palette)
{
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // A desktop's text short of reading on its own fill (a grey scheme's fields in a window in
        // the back) is taken as far as it must go; text that reads stays the desktop's.
        for (const auto &[text, fill] : {std::pair{QPalette::Text, QPalette::Base}, std::pair{QPalette::WindowText, QPalette::Window},
                                         std::pair{QPalette::ButtonText, QPalette::Button}}) {
            const QColor given = palette.color(group, text);
            if (contrastRatio(over(given, palette.color(group, fill)), QColor(palette.color(group, fill).rgb())) < 4.5)
                palette.setColor(group, text, readableOn(given, palette.color(group, fill)));
        }
        QPalette scheme = palette;
        scheme.setCurrentColorGroup(group);
        const QColor placeholder = readablePlaceholder(palette.color(group, QPalette::PlaceholderText), palette.color(group, QPalette::Text),
                                                       palette.color(group, QPalette::Base), palette.color(group, QPalette::Window));
        const QColor link = readableText(linkColor(), scheme);
        if (palette.color(group, QPalette::PlaceholderText) != placeholder)
            palette.setColor(group, QPalette::PlaceholderText, placeholder);
        if (palette.color(group, QPalette::Link) != link)
            palette.setColor(group, QPalette::Link, link);
        if (palette.color(group, QPalette::LinkVisited) != link)
            palette.setColor(group, QPalette::LinkVisited, link);
    }
    return palette;
}

QColor over(const QColor &wash, const QColor &under)
{
    QColor shown = mix(QColor(under.rgb()), QColor(wash.rgb()), wash.alphaF());
    shown.setAlpha(255);
    return shown;
}

QColor fillUnderWhite(const QColor &tint)
{
    // The lighter top of its gradient and a hovered button's lighter fill included.
    return approach(QColor(tint.rgb()), Qt::black,
                    [](const QColor &fill) { return contrastRatio(Qt::white, fill.lighter(118)) >= 4.5; });
}

QColor secondaryForeground(const QPalette &palette) { return tone(palette, 5.4); }
QColor tertiaryForeground(const QPalette &palette) { return tone(palette, 5.0); }
namespace {
// Views ask for the tones while they paint: they are worked out once for each palette.
struct Tones
{
    qint64 palette = -1;
    QColor secondary;
    QColor tertiary;
};
const Tones &applicationTones()
{
    static thread_local Tones tones;
    const QPalette palette = applicationPalette();
    if (tones.palette != palette.cacheKey())
        tones = {palette.cacheKey(), secondaryForeground(palette), tertiaryForeground(palette)};
    return tones;
}
} // namespace

QColor secondaryForeground() { return applicationTones().secondary; }
QColor tertiaryForeground() { return applicationTones().tertiary; }

const std::array<QColor, 8> &projectPalette()
{
    static const std::array<QColor, 8> palette = {brandIndigo(), brandPink(), brandMint(), brandAmber(),
                                                  brandSky(), brandViolet(), brandCoral(),
                                                  paletteColor(0.20, 0.75, 0.85)};
    return palette;
}

QColor projectColor(qint64 colorIndex)
{
    // Through unsigned arithmetic the most negative index has a magnitude too (2^63, entry 0).
    const quint64 magnitude = colorIndex < 0 ? quint64(0) - quint64(colorIndex) : quint64(colorIndex);
    return projectPalette()[magnitude % 8];
}

namespace {

QLinearGradient brandGradient(QPointF from, QPointF to, const std::function<QColor(const QColor &)> &shown = {})
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0.0, shown ? shown(brandIndigo()) : brandIndigo());
    gradient.setColorAt(0.5, shown ? shown(brandViolet()) : brandViolet());
    gradient.setColorAt(1.0, shown ? shown(brandPink()) : brandPink());
    return gradient;
}

QString normalisedState(const QString &state)
{
    return state.trimmed().toLower();
}

} // namespace

QLinearGradient brandHorizontal(const QRectF &rect)
{
    const qreal middle = rect.center().y();
    return brandGradient({rect.left(), middle}, {rect.right(), middle});
}

QLinearGradient readableBrandHorizontal(const QRectF &rect, const QPalette &palette)
{
    const qreal middle = rect.center().y();
    return brandGradient({rect.left(), middle}, {rect.right(), middle},
                         [&palette](const QColor &stop) { return readableText(stop, palette); });
}

QLinearGradient brandDiagonal(const QRectF &rect)
{
    return brandGradient(rect.topLeft(), rect.bottomRight());
}

QLinearGradient readableBrandDiagonal(const QRectF &rect, const QPalette &palette)
{
    return brandGradient(rect.topLeft(), rect.bottomRight(), [&palette](const QColor &stop) { return readableText(stop, palette); });
}

QLinearGradient standardGradient(const QColor &color, const QRectF &rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0.0, color.lighter(118));
    gradient.setColorAt(1.0, color);
    return gradient;
}

QColor stateColor(const QString &state)
{
    const QString name = normalisedState(state);
    if (name == u"backlog")
        return standardGray();
    if (name == u"todo" || name == u"open" || name == u"unstarted")
        return brandSky();
    if (name == u"in progress" || name == u"started" || name == u"in-progress")
        return brandViolet();
    if (name == u"human review" || name == u"in review" || name == u"review")
        return brandAmber();
    if (name == u"done" || name == u"closed" || name == u"merged" || name == u"completed")
        return brandMint();
    if (name == u"canceled" || name == u"cancelled" || name == u"duplicate")
        return paletteColor(0.55, 0.55, 0.55);
    return brandIndigo();
}

QString stateSymbol(const QString &state)
{
    const QString name = normalisedState(state);
    if (name == u"backlog")
        return QStringLiteral("tray");
    if (name == u"todo" || name == u"open")
        return QStringLiteral("circle");
    if (name == u"in progress")
        return QStringLiteral("circle.lefthalf.filled");
    if (name == u"human review" || name == u"in review")
        return QStringLiteral("eye.circle");
    if (name == u"done" || name == u"closed")
        return QStringLiteral("checkmark.circle.fill");
    if (name == u"canceled" || name == u"cancelled" || name == u"duplicate")
        return QStringLiteral("xmark.circle");
    return QStringLiteral("circle.dashed");
}

QColor transcriptKindColor(TranscriptItem::Kind kind)
{
    using Kind = TranscriptItem::Kind;
    switch (kind) {
    case Kind::assistant: return brandViolet();
    case Kind::thinking: return secondaryForeground();
    case Kind::toolCall: return brandSky();
    case Kind::toolResult: return secondaryForeground();
    case Kind::toolError: return brandCoral();
    case Kind::system: return brandMint();
    case Kind::user: return brandIndigo();
    case Kind::error: return brandCoral();
    case Kind::hostTool: return brandPink();
    }
    return brandIndigo();
}

QString relativeTimeText(const QDateTime &date, const QDateTime &now)
{
    const qint64 ms = now.msecsTo(date);
    if (std::llabs(ms) < 10'000)
        return QStringLiteral("just now");
    // No short relative formatter in Qt: the abbreviated English units, largest whole unit first.
    const qint64 seconds = std::llabs(ms) / 1000;
    struct Unit { qint64 seconds; const char *singular; const char *plural; };
    static const Unit units[] = {
        {365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    for (const Unit &unit : units) {
        const qint64 count = seconds / unit.seconds;
        if (count == 0)
            continue;
        const QString amount = QStringLiteral("%1 %2").arg(count).arg(
            QLatin1String(count == 1 ? unit.singular : unit.plural));
        return ms < 0 ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
    }
    return QStringLiteral("just now");
}

QString durationText(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    // Beyond 64 bits (infinity included) the largest representable count is shown.
    const double limit = double(std::numeric_limits<qint64>::max());
    const qint64 s = seconds >= limit ? std::numeric_limits<qint64>::max() : qint64(seconds);
    if (s <= 59)
        return QStringLiteral("%1s").arg(s);
    if (s <= 3599)
        return QStringLiteral("%1m %2s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString tokenCountText(qint64 tokens)
{
    if (tokens <= 999)
        return QString::number(tokens);
    if (tokens < 1'000'000)
        return QString::asprintf("%.1fk", double(tokens) / 1000.0).replace(QStringLiteral(".0k"), QStringLiteral("k"));
    return QString::asprintf("%.2fM", double(tokens) / 1'000'000.0);
}

QString costText(double dollars)
{
    if (dollars > 0 && dollars < 0.01)
        return QStringLiteral("<$0.01");
    return QString::asprintf("$%.2f", dollars);
}

QString runPhaseText(RunPhase phase)
{
    switch (phase) {
    case RunPhase::preparingWorkspace: return QStringLiteral("Preparing workspace");
    case RunPhase::buildingPrompt: return QStringLiteral("Building prompt");
    case RunPhase::launchingAgentProcess: return QStringLiteral("Launching agent");
    case RunPhase::initializingSession: return QStringLiteral("Initializing session");
    case RunPhase::streamingTurn: return QStringLiteral("Working");
    case RunPhase::verifying: return QStringLiteral("Running checks");
    case RunPhase::finishing: return QStringLiteral("Finishing");
    }
    return {};
}

QString moneyText(double dollars)
{
    return QString::asprintf("$%.2f", dollars);
}

QString abbreviatedHome(const QString &path)
{
    return abbreviatedHome(path, QDir::homePath());
}

QString abbreviatedHome(const QString &path, const QString &home)
{
    if (home.isEmpty())
        return path;
    QString shown = path;
    return shown.replace(home, QStringLiteral("~"));
}

QString css(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // Alpha as 0…255: a style sheet reads a bare 1 as one of 255, not as opaque.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(rgb.red()).arg(rgb.green()).arg(rgb.blue()).arg(rgb.alpha());
}

QColor withOpacity(const QColor &color, qreal opacity)
{
    QColor faded = color;
    faded.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return faded;
}

const QColor &fieldFill() { static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.18f); return c; }
const QColor &quietFill() { static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.10f); return c; }
const QColor &outline() { static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.35f); return c; }
const QColor &hairline() { static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.22f); return c; }
const QColor &selectionFill() { static const QColor c = withOpacity(brandViolet(), 0.16); return c; }
const QColor &accent() { return brandViolet(); }
const QColor &linkColor() { return brandViolet(); }
const QColor &errorColor() { return brandCoral(); }
const QColor &disabledText() { static const QColor c = paletteColor(0.42, 0.42, 0.46); return c; }
const QColor &codeFill() { static const QColor c = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.16f); return c; }
const QColor &consoleFill() { static const QColor c = paletteColor(0.11, 0.11, 0.14); return c; }
const QColor &consoleText() { static const QColor c = paletteColor(0.86, 0.87, 0.90); return c; }

} // namespace corvane::Theme
