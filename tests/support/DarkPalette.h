#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace corvane::test {

// A desktop's dark scheme: light text on a dark window, as a dark theme hands it to the app.
inline QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x1e, 0x1f, 0x24);
    const QColor base(0x16, 0x17, 0x1b);
    const QColor text(0xec, 0xec, 0xf0);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window.lighter(115));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window.lighter(125));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x96));
        palette.setColor(group, QPalette::Highlight, QColor(0x5e, 0x5c, 0xe6));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Light, window.lighter(160));
        palette.setColor(group, QPalette::Midlight, window.lighter(140));
        palette.setColor(group, QPalette::Mid, window.lighter(120));
        palette.setColor(group, QPalette::Dark, window.darker(130));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7a, 0x7a, 0x82));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x7a, 0x82));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7a, 0x7a, 0x82));
    palette.setColor(QPalette::Disabled, QPalette::Button, window);
    return palette;
}

// The dark scheme for the application while it lives, as a desktop hands it over: every widget
// made or shown meanwhile takes it, those under a style sheet too. The light one comes back after.
class DarkScheme
{
public:
    DarkScheme() : m_before(QApplication::palette()) { QApplication::setPalette(darkPalette()); }
    ~DarkScheme() { QApplication::setPalette(m_before); }
    DarkScheme(const DarkScheme &) = delete;
    DarkScheme &operator=(const DarkScheme &) = delete;

private:
    QPalette m_before;
};

} // namespace corvane::test
