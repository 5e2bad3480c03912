#pragma once

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QPalette>
#include <QString>
#include <QStringList>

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

// One of the colour schemes qt6ct ships ("darker", "airy", …), as qt6ct hands it to the app: its
// file lists each group's colours in the order of QPalette's roles. An invalid palette (its window
// black on black) when the scheme is missing; install-deps.sh installs qt6ct.
inline QPalette qt6ctPalette(const QString &scheme)
{
    QPalette palette;
    QFile file(QStringLiteral("/usr/share/qt6ct/colors/%1.conf").arg(scheme));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        palette.setColor(QPalette::Window, Qt::black);
        palette.setColor(QPalette::WindowText, Qt::black);
        return palette;
    }
    const std::pair<const char *, QPalette::ColorGroup> groups[] = {
        {"active_colors=", QPalette::Active}, {"inactive_colors=", QPalette::Inactive}, {"disabled_colors=", QPalette::Disabled}};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        for (const auto &[key, group] : groups) {
            if (!line.startsWith(QLatin1String(key)))
                continue;
            const QStringList colours = line.mid(int(qstrlen(key))).split(QLatin1Char(','));
            for (int role = 0; role < colours.size() && role < QPalette::NColorRoles; ++role)
                palette.setColor(group, QPalette::ColorRole(role), QColor(colours.at(role).trimmed()));
        }
    }
    return palette;
}

// `palette` for the application while it lives, as a desktop hands it over: every widget made or
// shown meanwhile takes it, those under a style sheet too. The one before comes back after.
class AppScheme
{
public:
    explicit AppScheme(const QPalette &palette) : m_before(QApplication::palette()) { QApplication::setPalette(palette); }
    ~AppScheme() { QApplication::setPalette(m_before); }
    AppScheme(const AppScheme &) = delete;
    AppScheme &operator=(const AppScheme &) = delete;

private:
    QPalette m_before;
};

// The dark scheme for the application while it lives.
class DarkScheme : public AppScheme
{
public:
    DarkScheme() : AppScheme(darkPalette()) {}
};

} // namespace corvane::test
