#pragma once

#include <QWidget>

#include <optional>

namespace corvane {

class DesktopServices;

// The About pane: the product, what it does, its reference links and its version, with an
// optional last line from the host (the server window names its server there).
class AboutSettings : public QWidget
{
    Q_OBJECT
public:
    AboutSettings(const QString &versionText, const std::optional<QString> &detail, DesktopServices &desktop,
                  QWidget *parent = nullptr);
    // The items of the centred column, top to bottom.
    QList<QWidget *> items() const { return m_items; }

private:
    QList<QWidget *> m_items;
};

} // namespace corvane
