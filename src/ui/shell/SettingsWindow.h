#pragma once

#include <QWidget>

namespace corvane {

// What the main window asks of the settings window a factory builds, beyond showing it.
class SettingsPages
{
public:
    virtual ~SettingsPages() = default;
    // Brings forward the tab a message sends the user to ("… in Settings → Model Gateway");
    // false, and the window left as it was, when it names none.
    virtual bool showTabNamedIn(const QString &message) = 0;
};

// The settings window as far as it goes yet: the About facts of the application. The settings
// panes take their place here as they are built.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(const QString &versionText, QWidget *parent = nullptr);
};

} // namespace corvane
