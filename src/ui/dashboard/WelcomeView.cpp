/*
 * Builds the welcome page: an animated badge over a title, text and button, a row of cards from
 * Dashboard::flowSteps, and a card of system check results. The recheck button only starts a run
 * on the model; results come back through SystemCheck's signals, which lead to refresh, and that
 * builds the rows anew from the current items. Other clicks leave as a model change or a signal.
 * The badge takes its animation time from the shared AnimationTicker between its show and hide
 * events. Page and check card both refer to the AppModel later on, so it must outlive them.
 */
#include "ui/dashboard/WelcomeView.h"

#include "app/AppModel.h"
#include "app/SystemCheck.h"
#include "ui/dashboard/DashboardCards.h"
#include "ui/dashboard/DashboardLogic.h"
#include "ui/shell/Motion.h"
#include "ui/shell/AnimationTicker.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using namespace DashboardUi;

// The glowing badge of the welcome page: a blurred brand circle under the logo symbol, which
// breathes while shown.
class WelcomeBadge : public QWidget
{
public:
    using QWidget::QWidget;
    // At this size the glow, 78 in radius and so 156 across, fits with 7 to spare on each side.
    QSize sizeHint() const override { return {170, 170}; }
    bool breathing() const { return m_breathing; }

protected:
    void showEvent(QShowEvent *) override
    {
        // Each show restarts the clock, so the animation begins at elapsed time 0 again. The tick
        // only asks for a repaint; paintEvent works out the phase from the time, so a late tick
        // does not slow the motion down.
        m_shownAtMs = AnimationTicker::instance().nowMs();
        m_breathing = true;
        AnimationTicker::instance().subscribe(this, 33, [this] { update(); });
    }
    void hideEvent(QHideEvent *) override
    {
        m_breathing = false;
        // Pairs with the subscription in showEvent, so a hidden badge asks for no repaints.
        AnimationTicker::instance().unsubscribe(this);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        const QRectF circle(centre.x() - 48, centre.y() - 48, 96, 96);
        // The glow: the brand colours fading out over the blur radius around the 96-point circle.
        QRadialGradient glow(centre, 48 + 30);
        QColor inner = Theme::brandViolet(), middle = Theme::brandPink(), outer = Theme::brandIndigo();
        inner.setAlphaF(0.7f);
        middle.setAlphaF(0.45f);
        // Full transparency at the last stop lets the glow end without a visible rim where the
        // ellipse stops.
        outer.setAlphaF(0.0f);
        glow.setColorAt(0.0, inner);
        glow.setColorAt(0.55, middle);
        glow.setColorAt(1.0, outer);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, 48 + 30, 48 + 30);
        // A paint can come without a show, for instance when the widget is grabbed into a pixmap;
        // elapsed is then 0 and the picture does not depend on the clock.
        const qint64 elapsed = m_breathing ? AnimationTicker::instance().nowMs() - m_shownAtMs : 0;
        // Set after the glow is drawn, so only the symbol fades. A breath level of 1 gives an
        // opacity of 0.75, a level of 0 gives 1.
        painter.setOpacity(1 - 0.25 * Motion::breatheLevel(elapsed));
        // Half the symbol's side: a scale of 1 gives a square of 56 around the centre. Growing
        // from the centre keeps the symbol in place, and the gradient below is made for the same
        // scaled square.
        const double half = 28 * Motion::breatheScale(elapsed);
        const QRectF symbol(centre.x() - half, centre.y() - half, 2 * half, 2 * half);
        Symbols::paint(painter, symbol, QStringLiteral("point.3.filled.connected.trianglepath.dotted"),
                       Theme::brandDiagonal(symbol));
    }

private:
    bool m_breathing = false;
    qint64 m_shownAtMs = 0;
};

SystemCheckCard::SystemCheckCard(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GlassCard(22, 18, std::nullopt, false, this);
    outer->addWidget(card);
    card->contentLayout()->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->addWidget(new SectionTitle(QStringLiteral("System check"), std::nullopt, QStringLiteral("stethoscope"), card));
    header->addStretch();
    auto *progress = new QProgressBar(card);
    // An empty range makes Qt show a busy indicator instead of a percentage, as nothing here knows
    // how far the check has come.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(40, 6);
    m_progress = progress;
    header->addWidget(m_progress);
    m_recheck = new QToolButton(card);
    m_recheck->setToolTip(QStringLiteral("Check again"));
    styleGlassButton(m_recheck);
    setButtonSymbol(m_recheck, QStringLiteral("arrow.clockwise"));
    header->addWidget(m_recheck);
    card->contentLayout()->addLayout(header);

    // Added while still empty to hold the rows' place between the header and the credential hint;
    // refresh fills it.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    card->contentLayout()->addLayout(m_rows);

    // One widget holds the hint's symbol, text and button, so that a single setVisible hides them
    // together.
    m_credential = new QWidget(card);
    auto *credential = new QHBoxLayout(m_credential);
    credential->setContentsMargins(0, 4, 0, 0);
    credential->setSpacing(8);
    credential->addWidget(symbolLabel(QStringLiteral("key.fill"), 14, Theme::brandAmber(), m_credential));
    auto *credentialText = styledLabel(
        QStringLiteral("For Docker sandboxes, add an Anthropic API key or Claude OAuth token in Settings → Credentials."),
        uiFont(12), Theme::secondaryForeground(), m_credential);
    credentialText->setWordWrap(true);
    credential->addWidget(credentialText, 1);
    m_settings = new QPushButton(QStringLiteral("Open Settings"), m_credential);
    styleGlassButton(m_settings, std::nullopt, ControlSize::Small);
    credential->addWidget(m_settings);
    card->contentLayout()->addWidget(m_credential);

    // The check runs in the model's system check; nothing here waits for it.
    connect(m_recheck, &QToolButton::clicked, this, [this] { m_model.system().run(); });
    // The card does not open the settings itself; whoever holds it must connect to this signal.
    connect(m_settings, &QPushButton::clicked, this, &SystemCheckCard::settingsRequested);
    connect(&m_model.system(), &SystemCheck::itemsChanged, this, &SystemCheckCard::refresh);
    connect(&m_model.system(), &SystemCheck::checkingChanged, this, &SystemCheckCard::refresh);
    // Only the hint follows the credentials (the variables notify on every edit).
    connect(&m_model, &AppModel::claudeCredentialsChanged, this,
            [this] { m_credential->setVisible(!m_model.hasClaudeCredentials()); });
    // The signals above tell only of later changes, so the first state is read here. It comes last
    // because refresh uses the progress bar, the hint and the row layout made above.
    refresh();
}

void SystemCheckCard::refresh()
{
    const SystemCheck &check = m_model.system();
    m_progress->setVisible(check.checking());
    m_credential->setVisible(!m_model.hasClaudeCredentials());

    // Deleting a row widget also deletes its labels and takes it out of m_rows, so the layout
    // needs no clearing. The list must be emptied straight after, or the next refresh would delete
    // the same pointers again.
    qDeleteAll(m_rowWidgets);
    m_rowWidgets.clear();
    m_rowTexts.clear();
    for (const SystemCheck::Item &item : check.items()) {
        // One colour, chosen from the whole item, serves both the leading symbol and the status
        // symbol, while the status symbol's shape depends on item.ok alone.
        const QColor color = Dashboard::systemCheckColor(item);
        auto *row = new QWidget(this);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto *symbol = symbolLabel(item.symbol, 18, color, row);
        symbol->setFixedWidth(22);
        layout->addWidget(symbol);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(styledLabel(item.title, uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), row));
        if (item.optional)
            titleRow->addWidget(styledLabel(QStringLiteral("optional"), uiFont(10), Theme::tertiaryForeground(), row));
        titleRow->addStretch();
        texts->addLayout(titleRow);
        // A hint names where the check looked (a long PATH, a socket): it wraps, inside the path
        // too, and is never cut at the card's edge.
        auto *detail = styledLabel(Dashboard::systemCheckDetailText(item.detail), uiFont(12), Theme::secondaryForeground(), row);
        detail->setMinimumWidth(10);
        // Ignored takes the text's own width out of the layout, leaving the 10 above as the floor.
        // A long detail therefore cannot widen the card.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        detail->setWordWrap(true); // after the policy: it marks the height as following the width
        // The tooltip and the row text below take the item's own detail, not the form
        // systemCheckDetailText made for the label.
        setPlainToolTip(detail, item.detail);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        const QString status = Dashboard::systemCheckStatusSymbol(item.ok);
        layout->addWidget(symbolLabel(status, 16, color, row));
        m_rows->addWidget(row);
        m_rowWidgets << row;
        // An item that is not optional keeps an empty third field, as in "title|detail||status",
        // so the status stays fourth as long as title and detail contain no bar themselves.
        m_rowTexts << QStringList{item.title, item.detail, item.optional ? QStringLiteral("optional") : QString(), status}
                          .join(QLatin1Char('|'));
    }
}

// Defined here and not in the header, where WelcomeBadge is only forward declared.
bool WelcomeView::badgeBreathing() const
{
    return m_badge->breathing();
}

// The lines as of the last refresh, in the order of the check's items; empty when there were none.
QStringList SystemCheckCard::rows() const
{
    return m_rowTexts;
}

WelcomeView::WelcomeView(AppModel &model, QWidget *parent) : QWidget(parent)
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(22);

    auto *hero = new QVBoxLayout;
    hero->setSpacing(14);
    hero->setContentsMargins(0, 20, 0, 20);
    m_badge = new WelcomeBadge(this);
    hero->addWidget(m_badge, 0, Qt::AlignHCenter);
    auto *title = styledLabel(QStringLiteral("Manage work, not agents"), uiFont(30, QFont::Bold),
                              palette().color(QPalette::WindowText), this);
    hero->addWidget(title, 0, Qt::AlignHCenter);
    auto *text = styledLabel(
        QStringLiteral("Plindor implements the Roduvize spec: it polls your issue tracker, gives every ticket an isolated "
                       "workspace, and runs Claude Code — optionally sandboxed in Docker — until the work reaches hand-off."),
        uiFont(16), Theme::secondaryForeground(), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    // Centred in the column, a wrapped label gets no height for its width: give it its own, at
    // the desktop's font of now and after a change of it.
    text->setFixedWidth(640);
    // The 640 must match the fixed width above: the height is worked out for that width, and a
    // different one would cut the text or leave a gap.
    followFont(text, [text] { text->setFixedHeight(text->heightForWidth(640)); });
    hero->addWidget(text, 0, Qt::AlignHCenter);
    m_addProject = new QPushButton(Symbols::icon(QStringLiteral("plus"), Qt::white),
                                   QStringLiteral("Add your first project"), this);
    m_addProject->setMinimumHeight(40);
    styleGlassButton(m_addProject, Theme::brandViolet(), ControlSize::Large);
    hero->addSpacing(6);
    hero->addWidget(m_addProject, 0, Qt::AlignHCenter);
    page->addLayout(hero);

    auto *flow = new QHBoxLayout;
    flow->setSpacing(14);
    for (const Dashboard::FlowStep &step : Dashboard::flowSteps()) {
        auto *card = new GlassCard(20, 16, std::nullopt, false, this);
        card->contentLayout()->setSpacing(10);
        auto *header = new QHBoxLayout;
        header->addWidget(symbolLabel(step.symbol, 22, Theme::brandDiagonal(QRectF(0, 0, 22, 22)), card));
        header->addStretch();
        header->addWidget(styledLabel(Dashboard::flowStepNumber(step.n), uiFont(12, QFont::Bold, true),
                                      Theme::tertiaryForeground(), card));
        card->contentLayout()->addLayout(header);
        card->contentLayout()->addWidget(
            styledLabel(step.title, uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), card));
        auto *body = styledLabel(step.text, uiFont(13), Theme::secondaryForeground(), card);
        body->setWordWrap(true);
        card->contentLayout()->addWidget(body);
        // The cards share the height of their row; the stretch takes up the spare room, so shorter
        // texts stay at the top.
        card->contentLayout()->addStretch();
        // Equal stretch factors give the cards equal claims on the width, however many steps there
        // are.
        flow->addWidget(card, 1);
    }
    page->addLayout(flow);

    m_check = new SystemCheckCard(model, this);
    page->addWidget(m_check);
    setMaximumWidth(1000);

    // The click only sets a flag on the model; the page itself opens nothing. The lambda holds the
    // model by reference, and the connection ends with this view.
    connect(m_addProject, &QPushButton::clicked, this, [&model] { model.setShowingAddProject(true); });
}

} // namespace corvane
