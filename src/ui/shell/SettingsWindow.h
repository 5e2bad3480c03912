#pragma once

#include <QWidget>

namespace corvane {

// The settings window as far as it goes yet: the About facts of the application. The settings
// panes take their place here as they are built.
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(const QString &versionText, QWidget *parent = nullptr);
};

} // namespace corvane
