#pragma once

#include <QApplication>
#include <QFont>

namespace corvane::test {

// The font a desktop theme hands the application while it lives: larger than the one the tests
// use and of another family, as a user's desktop sets it. Widgets made meanwhile take it; the
// font before comes back after.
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

} // namespace corvane::test
