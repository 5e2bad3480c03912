/*
 * Builds the Settings window: a tab bar on top, a stack holding one pane per tab, and a strip at
 * the bottom for settings that could not be stored. A click in the bar goes out as
 * `selectionPicked` and reaches `showTab`, which switches the stack; code that opens a tab calls
 * `showTab` itself. The bar holds the selected tab, and the stack is kept in step with it.
 * Buttons, panes and lookups all rely on the order of SettingsTabs::all(), so an index in that
 * list is also the index of the button and of the pane.
 */
#include "ui/settings/SettingsView.h"

#include "ui/settings/AboutSettings.h"
#include "ui/settings/CredentialsSettings.h"
#include "ui/settings/EnvironmentSettings.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/GeneralSettings.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/Components.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

SettingsView::SettingsView(AppModel &model, DesktopServices &desktop, const QString &versionText, QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Settings"));
    // Larger at a larger desktop font, so that its tabs and fields hold their text.
    followFont(this, [this] { setFixedSize(textLength(windowWidth), textLength(windowHeight)); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    // The bar starts on General, and the stack shows the first pane added to it, which is General
    // too. The two agree without a call to `showTab`.
    m_bar = new SettingsTabBar(SettingsTab::general, this);
    column->addWidget(m_bar);
    column->addWidget(divider(this));
    m_panes = new QStackedWidget(this);
    column->addWidget(m_panes, 1);
    m_problem = new QWidget(this);
    m_problem->setObjectName(QStringLiteral("storeProblem"));
    auto *problemRow = new QHBoxLayout(m_problem);
    problemRow->setContentsMargins(20, 6, 12, 10);
    problemRow->setSpacing(6);
    problemRow->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::brandCoral(), m_problem),
                          0, Qt::AlignTop);
    m_problemText = styledLabel(QString(), uiFont(11), Theme::brandCoral(), m_problem);
    m_problemText->setWordWrap(true);
    problemRow->addWidget(m_problemText, 1);
    QToolButton *dismiss = iconButton(QStringLiteral("xmark.circle"), QStringLiteral("Dismiss"), QStringLiteral("dismiss"),
                                      Theme::secondaryForeground(), m_problem);
    // Dismissing only hides the strip; its text stays until the next problem replaces it.
    connect(dismiss, &QToolButton::clicked, m_problem, &QWidget::hide);
    problemRow->addWidget(dismiss, 0, Qt::AlignTop);
    // Hidden from the start, so the strip takes no room in the column until showStoreProblem shows
    // it.
    m_problem->hide();
    column->addWidget(m_problem);
    // The panes are added in the order of SettingsTabs::all(), because `pane` and `showTab` find
    // them by their index in that list.
    for (SettingsTab tab : SettingsTabs::all()) {
        QWidget *pane = nullptr;
        // Each tab needs a case here: without one, `pane` stays null and is dereferenced right
        // after the switch.
        switch (tab) {
        case SettingsTab::general:
            pane = new GeneralSettings(model, desktop, m_panes);
            break;
        case SettingsTab::credentials:
            pane = new CredentialsSettings(model, m_panes);
            break;
        case SettingsTab::gateway:
            pane = new GatewaySettingsView(model, m_panes);
            break;
        case SettingsTab::environment:
            pane = new EnvironmentSettings(model, m_panes);
            break;
        case SettingsTab::limits:
            pane = new LimitsSettings(model, m_panes);
            break;
        case SettingsTab::sandbox:
            pane = new SandboxSettingsView(model, m_panes);
            break;
        case SettingsTab::about:
            pane = new AboutSettings(versionText, std::nullopt, desktop, m_panes);
            break;
        }
        pane->setObjectName(SettingsTabs::rawValue(tab));
        m_panes->addWidget(pane);
    }
    // A change a pane shows but the user defaults did not take is said here, whichever pane.
    connect(qobject_cast<GeneralSettings *>(pane(SettingsTab::general)), &GeneralSettings::storeFailed, this,
            &SettingsView::showStoreProblem);
    // The lookup through `pane` works only once the loop above has filled the stack.
    connect(qobject_cast<GatewaySettingsView *>(pane(SettingsTab::gateway)), &GatewaySettingsView::storeFailed, this,
            &SettingsView::showStoreProblem);
    connect(qobject_cast<LimitsSettings *>(pane(SettingsTab::limits)), &LimitsSettings::storeFailed, this,
            &SettingsView::showStoreProblem);
    connect(qobject_cast<SandboxSettingsView *>(pane(SettingsTab::sandbox)), &SandboxSettingsView::storeFailed, this,
            &SettingsView::showStoreProblem);
    // No loop arises from this: `showTab` calls `setSelection`, which does not emit
    // `selectionPicked`.
    connect(m_bar, &SettingsTabBar::selectionPicked, this, &SettingsView::showTab);
}

void SettingsView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The second argument's flag is true for a dark scheme, judged by the palette's window colour
    // being below half lightness. It is worked out at each paint, so a palette change needs no
    // extra state here.
    painter.fillRect(rect(), auroraBaseColor(palette().color(QPalette::Window).lightnessF() < 0.5));
}

SettingsTab SettingsView::currentTab() const
{
    return m_bar->selection();
}

void SettingsView::showTab(SettingsTab tab)
{
    // After a click the bar already has this tab and the call returns at once; when other code
    // opens a tab, this is what moves the highlight.
    m_bar->setSelection(tab);
    m_panes->setCurrentIndex(int(SettingsTabs::all().indexOf(tab)));
}

bool SettingsView::showTabNamedIn(const QString &message)
{
    // When the message names no tab, the current one stays and the caller gets false.
    const std::optional<SettingsTab> tab = SettingsTabs::namedIn(message);
    if (tab)
        showTab(*tab);
    return tab.has_value();
}

// There is one strip for all panes, so a newer message replaces the one shown. The tooltip repeats
// the whole message.
void SettingsView::showStoreProblem(const QString &message)
{
    m_problemText->setText(message);
    setPlainToolTip(m_problemText, message);
    m_problem->show();
}

QString SettingsView::storeProblemText() const
{
    // isVisibleTo asks whether the strip would show if this window did, so a problem is reported
    // even while the window itself is closed. A dismissed one gives an empty text.
    return m_problem->isVisibleTo(this) ? m_problemText->text() : QString();
}

QWidget *SettingsView::pane(SettingsTab tab) const
{
    return m_panes->widget(int(SettingsTabs::all().indexOf(tab)));
}

void openSettings(MainWindow &window, SettingsTab tab)
{
    window.showSettings();
    // The window is asked for only after showSettings. The cast gives null when there is no such
    // window or it is of another type, and then no tab is chosen.
    if (auto *settings = qobject_cast<SettingsView *>(window.settingsWindow()))
        settings->showTab(tab);
}

void openSettingsFor(MainWindow &window, const QString &message)
{
    window.showSettingsFor(message);
}

SettingsTabBar::SettingsTabBar(SettingsTab selection, QWidget *parent) : QWidget(parent), m_selection(selection)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addStretch();
    for (SettingsTab tab : SettingsTabs::all()) {
        auto *button = new QToolButton(this);
        button->setText(SettingsTabs::title(tab));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(17, 22));
        button->setMinimumWidth(58);
        setUiFont(button, uiFont(11));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        // `tab` is captured by value, since the loop variable is gone by the time of a click. The
        // selection is set before the signal goes out, so a receiver that asks the bar sees the
        // new tab. Clicking the selected tab again still emits.
        connect(button, &QToolButton::clicked, this, [this, tab] {
            setSelection(tab);
            Q_EMIT selectionPicked(tab);
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.append(button);
    }
    row->addStretch();
    // Called directly because `setSelection` returns early for the tab already held, which would
    // leave the buttons without icons. It must come after the loop, as it looks up every button.
    paintSelection();
    // The tabs' icons and texts are of the scheme's tones.
    onPaletteChange(this, [this] { paintSelection(); });
}

// Changes the highlight without a signal, so code can call it freely; only a click announces a
// pick.
void SettingsTabBar::setSelection(SettingsTab tab)
{
    if (m_selection == tab)
        return;
    m_selection = tab;
    paintSelection();
}

QToolButton *SettingsTabBar::button(SettingsTab tab) const
{
    // `value` gives a null pointer for an index outside the list instead of failing.
    return m_buttons.value(SettingsTabs::all().indexOf(tab));
}

// Redraws every button and not just the two that changed, so the same code serves the first
// drawing, a new selection and a palette change. Icon and text take the same colour.
void SettingsTabBar::paintSelection()
{
    for (SettingsTab tab : SettingsTabs::all()) {
        QToolButton *button = this->button(tab);
        const bool selected = tab == m_selection;
        const QColor color = selected ? palette().color(QPalette::WindowText) : Theme::secondaryForeground();
        button->setIcon(Symbols::icon(SettingsTabs::symbol(tab), color));
        // The colour is written with its alpha part (#AARRGGBB), a form Qt style sheets accept, so
        // a translucent tone is not made opaque.
        button->setStyleSheet(
            QStringLiteral("QToolButton { color: %1; border: none; border-radius: 6px; padding: 3px 6px; background: %2; }")
                .arg(color.name(QColor::HexArgb),
                     selected ? Theme::css(Theme::quietFill()) : QStringLiteral("transparent")));
    }
}

} // namespace corvane
