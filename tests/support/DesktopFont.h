#pragma once

#include <QApplication>
#include <QFont>
#include <QSize>
#include <QTest>

#include <optional>

namespace corvane::test {

// The font a desktop theme hands the application while it lives: larger than the one the tests
// use and of another family, as a user's desktop sets it, and one of the suite's own fonts
// (tests/fonts/fonts.conf), so that every machine measures the same glyphs. Widgets made
// meanwhile take it; the font before comes back after.
class DesktopFont
{
public:
    explicit DesktopFont(const QFont &font = desktopFont()) : m_before(QApplication::font()) { QApplication::setFont(font); }
    ~DesktopFont() { QApplication::setFont(m_before); }
    DesktopFont(const DesktopFont &) = delete;
    DesktopFont &operator=(const DesktopFont &) = delete;

    static QFont desktopFont()
    {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPointSize(12);
        return font;
    }

private:
    QFont m_before;
};

// The suite's sans at `points`, as a desktop hands its font over.
inline QFont desktopSansFont(int points)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(points);
    return font;
}

// The rows of a test that lays a window out at the default size and at the smallest, each at the
// tests' font and at a desktop's: the columns "size" and "desktopFont".
inline void addWindowRows()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("desktopFont");
    QTest::newRow("1280x800") << QSize(1280, 800) << false;
    QTest::newRow("1100x700") << QSize(1100, 700) << false;
    QTest::newRow("1280x800, desktop font") << QSize(1280, 800) << true;
    QTest::newRow("1100x700, desktop font") << QSize(1100, 700) << true;
}

// The desktop's font while it lives, when the row asks for it.
inline std::optional<DesktopFont> desktopFontIf(bool wanted)
{
    if (!wanted)
        return std::nullopt;
    return std::optional<DesktopFont>(std::in_place);
}

} // namespace corvane::test
