/*
 * A three-page dialog gathers the choices for a new project in one state struct, then starts the
 * creation from a copy of it. Widget handlers write into that struct and call changed(), which
 * schedules refresh(); refresh() rewrites the widgets of all three pages from the struct, so data
 * runs one way round. Disk, network, Docker and keyring work runs in coroutines that hold a
 * QPointer to the sheet where they touch it after a wait, since it may be closed by then. The
 * pages must be built before the first refresh, which writes to their widgets unguarded.
 */
#include "ui/setup/AddProjectSheet.h"

#include "app/AppModel.h"
#include "app/ProjectSetup.h"
#include "model/Text.h"
#include "platform/NextSignal.h"
#include "sandbox/docker/DockerMonitor.h"
#include "store/SecretsStore.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/Components.h"
#include "ui/shell/DisclosureGroup.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/Motion.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/RichLabel.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// A card that is a button: as tall as its lines need at its width (a wrapped description at a
// large desktop font), at least `height`; a button's own policy would keep it at that.
void growWithLines(QPushButton *card, int height)
{
    card->setMinimumHeight(height);
    // As the vertical policy, Minimum makes the size hint a floor and lets the layout give the
    // card more, so a description that wraps to a further line stretches the card instead of being
    // cut off.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    card->setSizePolicy(policy);
}

} // namespace

// One step of the wizard. The stack of steps answers the height for a width of its tallest
// page, hidden ones included, so a long step (the ClickUp browser) left the next one scrolling
// over blank space: a step out of sight needs no height.
class StepPage : public QWidget
{
public:
    using QWidget::QWidget;
    // Returning -1 is Qt's way of saying a widget has no preferred height for that width, so a
    // hidden page drops out of the maximum that the stack takes over its pages.
    int heightForWidth(int width) const override { return isHidden() ? -1 : QWidget::heightForWidth(width); }
};

// Three capsules, the current one long; those reached are drawn in the brand gradient. A change
// of step springs the long capsule over to its new place rather than jumping.
class StepIndicator : public QWidget
{
public:
    explicit StepIndicator(QWidget *parent)
        : QWidget(parent), m_motion(new Animation(this, [this] { update(); }))
    {
        // One long capsule (28), two short ones (10 each) and two gaps of 6 make 60. The sum holds
        // during the move as well: while the position lies between 0 and 2, the 18 extra pixels
        // are shared between neighbours, so the row neither outgrows the widget nor shifts.
        setFixedSize(28 + 10 + 10 + 12, 6);
    }
    void setStep(int step)
    {
        // refresh() passes the step on each redraw, so an unchanged step has to return here;
        // otherwise every keystroke in the wizard would retarget the spring.
        if (step == m_step)
            return;
        // m_step starts at -1, which marks the first call. That one places the capsule with a
        // duration of 0, so the sheet opens with the indicator at rest; later calls animate
        // towards the new step.
        const bool first = m_step < 0;
        m_step = step;
        if (first)
            m_motion->start(step, step, 0, Motion::spring());
        else
            m_motion->retarget(step, Motion::springDurationMs(0.5), Motion::spring());
        update();
    }
    // Where the long capsule stands, from 0 to 2; between two steps while it moves.
    double position() const { return m_motion->value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double position = m_motion->value();
        qreal x = 0;
        for (int i = 0; i < 3; ++i) {
            // Each capsule gets 10 pixels plus a share of 18 that falls off with its distance from
            // the position. At position 1 the widths are 10, 28 and 10; halfway between the first
            // two steps, at 0.5, they are 19, 19 and 10. The max() keeps capsules more than one
            // step away at 10 instead of shrinking them.
            const qreal width = 10 + 18 * std::max(0.0, 1 - std::abs(position - i));
            const QRectF capsule(x, 0, width, 6);
            QPainterPath path;
            path.addRoundedRect(capsule, 3, 3);
            // The colour goes by the step and the width by the animated position. Going from step
            // 0 to 1, the second capsule takes the gradient at once and then grows.
            if (i <= m_step) {
                painter.fillPath(path, Theme::brandHorizontal(capsule));
            } else {
                QColor faded = Theme::secondaryForeground();
                faded.setAlphaF(0.25);
                painter.fillPath(path, faded);
            }
            x += width + 6;
        }
    }

private:
    // -1 until the first setStep(): no step shown yet.
    int m_step = -1;
    Animation *m_motion;
};

// StepIndicator is a class of this source file, so callers of the sheet get the animated position
// through this method. It has to stand below the class body, because it calls into it.
double AddProjectSheet::stepIndicatorPosition() const
{
    return m_indicator->position();
}

// One sprint folder or list of the ClickUp browser; kept across redraws, keyed by the node's id.
class ClickUpNodeRow : public QFrame
{
public:
    // The row knows nothing of the sheet: it reports a click by handing its current node to
    // `pick`. The labels are created empty here and filled by show(), so a row must be shown a
    // node before it means anything.
    ClickUpNodeRow(std::function<void(const ClickUpBrowser::Node &)> pick, QWidget *parent)
        : QFrame(parent), m_pick(std::move(pick))
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 7, 10, 7);
        row->setSpacing(10);
        m_symbol = new QLabel(this);
        m_symbol->setFixedWidth(18);
        row->addWidget(m_symbol);
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        m_name = new ElidedLabel(this);
        m_name->setDataText(true);
        setUiFont(m_name, uiFont(13, QFont::Medium));
        titleRow->addWidget(m_name);
        m_sprints = new PillWidget(PillSpec{QStringLiteral("Sprints"), Theme::brandPink(), {}, false, {}}, this);
        titleRow->addWidget(m_sprints);
        titleRow->addStretch(1);
        column->addLayout(titleRow);
        m_path = new ElidedLabel(this);
        m_path->setDataText(true);
        setUiFont(m_path, uiFont(10));
        setForeground(m_path, Theme::tertiaryForeground());
        column->addWidget(m_path);
        row->addLayout(column, 1);
        m_detail = new QLabel(this);
        m_detail->setTextFormat(Qt::PlainText);
        setUiFont(m_detail, uiFont(11));
        setForeground(m_detail, Theme::secondaryForeground());
        row->addWidget(m_detail);
        m_check = symbolLabel(QStringLiteral("checkmark.circle.fill"), 14, Theme::brandViolet(), this);
        row->addWidget(m_check);
    }

    // Fills the row; it does not make it visible. Taking arguments, it hides QWidget::show() for
    // callers holding a ClickUpNodeRow, so showing and hiding the row itself is left to the code
    // that lays the rows out.
    void show(const ClickUpBrowser::Node &node, bool selected)
    {
        const bool sprint = node.kind == ClickUpBrowser::Node::Kind::sprintFolder;
        // The texts and the symbol are rewritten only for a different node, as this runs for every
        // visible row on each redraw. The pixmap test covers the first call: m_node is then a
        // default node, and a node equal to it would otherwise leave the row without its symbol.
        if (!(node == m_node) || m_symbol->pixmap().isNull()) {
            m_node = node;
            const QString symbol = sprint ? QStringLiteral("flag.checkered") : QStringLiteral("list.bullet");
            m_symbol->setPixmap(QPixmap::fromImage(
                Symbols::image(symbol, QSize(14, 14), sprint ? Theme::brandPink() : Theme::brandSky(), devicePixelRatioF())));
            m_name->setFullText(node.name);
            m_path->setFullText(node.path);
            m_sprints->setVisible(sprint);
            m_detail->setText(node.detail.value_or(QString()));
            m_detail->setVisible(node.detail.has_value());
        }
        m_check->setVisible(selected);
        // The tint is painted by hand, so it needs an update() when the selection flips; the check
        // mark beside it is a widget and repaints itself.
        if (selected != m_selected) {
            m_selected = selected;
            update();
        }
    }
    const ClickUpBrowser::Node &node() const { return m_node; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The base class is not called, so a row that isn't selected paints nothing of its own and
        // only its child labels show.
        if (!m_selected)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = Theme::brandViolet();
        tint.setAlphaF(0.15);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(path, tint);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The click counts on release and inside the row, like a button's: pressing, dragging off
        // the row and letting go picks nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_pick(m_node);
    }

private:
    std::function<void(const ClickUpBrowser::Node &)> m_pick;
    ClickUpBrowser::Node m_node;
    bool m_selected = false;
    QLabel *m_symbol;
    ElidedLabel *m_name;
    PillWidget *m_sprints;
    ElidedLabel *m_path;
    QLabel *m_detail;
    QLabel *m_check;
};

namespace {

QLabel *caption(const QString &text, QWidget *parent, const QColor &color = Theme::secondaryForeground(), int size = 11)
{
    // Wrapping is on by default because captions carry whole sentences; a caller that needs a
    // single line, such as the status mapping, turns it off again.
    QLabel *label = styledLabel(text, uiFont(size), color, parent);
    label->setWordWrap(true);
    return label;
}

// A caption of the app's own text whose `code` spans show as code.
QLabel *codeCaption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    setUiFont(label, uiFont(11));
    setForeground(label, Theme::secondaryForeground());
    setInlineMarkdownText(label, text);
    return label;
}

// The shell's text field at `size` pixels, as tall as its text needs.
TextField *textField(const QString &placeholder, QWidget *parent, int size = 13)
{
    auto *field = new TextField(placeholder, parent);
    setUiFont(field, uiFont(size));
    // The height is fixed but recomputed when the desktop font changes. The larger of two values
    // wins: the shell's usual field height, or the text size plus 16 scaled to the font. The
    // project name at size 17 asks for textLength(33), an ordinary field at 13 for textLength(29).
    followFont(field, [field, size] { field->setFixedHeight(std::max(fieldHeight(), textLength(size + 16))); });
    return field;
}

// A switch with its label column beside it.
QWidget *switchRow(ToggleSwitch *toggle, QWidget *labels, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(labels, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// The detail label may come with another parent: adding it to this layout moves it into the
// column, so the column owns it from then on and the two hide together.
QWidget *titledColumn(const QString &title, QLabel *detail, QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(styledLabel(title, uiFont(13, QFont::DemiBold), column->palette().color(QPalette::WindowText), column));
    layout->addWidget(detail);
    return column;
}

void setSymbol(QLabel *label, const QString &symbol, const QBrush &fill, int side)
{
    // The symbol is square, `side` pixels each way. A gradient passed as the fill should be laid
    // out over a square of the same size, as the callers do with 30 and 22.
    setSymbolPixmap(label, symbol, QSize(side, side), fill);
}

} // namespace

// The order in here matters: the stack comes before the three build methods that add pages to it,
// and the pages come before the token prefill, the keyring hints and the first refresh, which all
// use widgets the pages create.
AddProjectSheet::AddProjectSheet(AppModel &model, Options options, QWidget *parent)
    : Sheet(parent), m_model(model), m_options(std::move(options)), m_refresh(new RefreshSchedule(this, [this] { refresh(); }))
{
    setObjectName(QStringLiteral("addProjectSheet"));
    setWindowTitle(QStringLiteral("Add Project"));
    // Larger at a larger desktop font, so that the steps' fields and cards hold their text.
    followFont(this, [this] { setFixedSize(textLength(760), textLength(660)); });
    QVBoxLayout *content = contentLayout();
    content->setSpacing(0);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(14);
    header->addWidget(symbolLabel(QStringLiteral("plus.square.on.square"), 26, Theme::brandDiagonal(QRectF(0, 0, 26, 26)), this));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(styledLabel(QStringLiteral("Add Project"), uiFont(20, QFont::Bold), palette().color(QPalette::WindowText), this));
    m_subtitle = styledLabel(QString(), uiFont(13), Theme::secondaryForeground(), this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch();
    m_indicator = new StepIndicator(this);
    header->addWidget(m_indicator, 0, Qt::AlignVCenter);
    content->addLayout(header);
    content->addWidget(divider(this));

    // The step, scrolled.
    m_scroll = new QScrollArea(this);
    // The content takes the viewport's width, so captions wrap to it; with the horizontal bar
    // switched off, text that did not wrap could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBars(m_scroll);
    auto *inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(24, 24, 24, 24);
    innerLayout->setSpacing(16);
    m_steps = new QStackedWidget(inner);
    innerLayout->addWidget(m_steps);
    // A failed creation's message, at the foot of whichever step the user is on.
    m_error = caption(QString(), inner, Theme::brandCoral());
    m_error->setObjectName(QStringLiteral("creationError"));
    innerLayout->addWidget(m_error);
    innerLayout->addStretch();
    m_scroll->setWidget(inner);
    m_scroll->viewport()->setAutoFillBackground(false);
    inner->setObjectName(QStringLiteral("stepContent"));
    // The rule is tied to the object name so that it reaches this one widget: a bare background
    // rule would be inherited by every field and card inside the step.
    inner->setStyleSheet(QStringLiteral("#stepContent { background: transparent; }"));
    content->addWidget(m_scroll, 1);
    content->addWidget(divider(this));

    // Footer.
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(18, 18, 18, 18);
    footer->setSpacing(10);
    m_cancel = new Button(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // In a dialog, a focused auto-default button takes over the Return key. Cancel and Back give
    // that up, so Return stays with the main button wherever the focus is.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(m_cancel);
    footer->addStretch();
    m_spinner = new Spinner(16, QColor(), this);
    footer->addWidget(m_spinner);
    m_back = new Button(QStringLiteral("Back"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    connect(m_back, &QPushButton::clicked, this, &AddProjectSheet::goBack);
    footer->addWidget(m_back);
    m_main = new Button(QString(), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, this);
    m_main->setObjectName(QStringLiteral("main"));
    m_main->setDefault(true);
    // What the button does is worked out from the state at the moment of the click, by the same
    // function that gave it its title. There is no separate flag for the last step that could
    // disagree with the label.
    connect(m_main, &QPushButton::clicked, this, [this] {
        if (AddProjectLogic::mainButton(m_state).action == AddProjectLogic::MainButton::Action::create)
            create();
        else
            goOn();
    });
    footer->addWidget(m_main);
    content->addLayout(footer);

    // The order of these calls sets each page's index in the stack, which is the number in
    // m_state.step: 0 repository, 1 tracker, 2 agents. A page inserted between them shifts the
    // later ones and every comparison with a step number.
    buildRepositoryStep();
    buildTrackerStep();
    buildAgentsStep();

    // A token saved for an earlier project is offered again, also when the keyring is read
    // after the sheet opened (unless the user typed one by then).
    prefillClickUpToken();
    // The tokens' hints say where a token goes: without a keyring, nowhere past quit.
    const auto showKeyring = [this] {
        const SecretsStore *secrets = m_model.secrets();
        // The hint promises the keyring while there is no store or its first read is still
        // pending; the warning appears only once the read is done and the keyring turned out
        // unavailable. That keeps the warning from flashing up while the sheet opens.
        const bool kept = !secrets || !secrets->loaded() || !secrets->keyringUnavailable();
        findChild<QLabel *>(QStringLiteral("clickupTokenHint"))
            ->setText(kept ? QStringLiteral("ClickUp → avatar → Settings → Apps → API Token. Saved to the keyring as CLICKUP_API_TOKEN; "
                                            "it never reaches agents.")
                           : QStringLiteral("ClickUp → avatar → Settings → Apps → API Token. Kept as CLICKUP_API_TOKEN; it never "
                                            "reaches agents. ")
                                 + SettingsLogic::keyringUnavailableText);
        setInlineMarkdownText(findChild<QLabel *>(QStringLiteral("claudeTokenHint")),
                              QStringLiteral("Run `claude setup-token` in a terminal to create a long-lived token for your Claude "
                                             "subscription. ")
                                  + (kept ? QStringLiteral("Stored in the keyring.") : SettingsLogic::keyringUnavailableText));
    };
    // The lambda uses the two hint labels without a null test, so this first call has to come
    // after the pages that create them under those object names.
    showKeyring();
    // Both slots run again when the store's loaded state changes, so a keyring unlocked while the
    // sheet is open fills in the token and corrects the hints. A model without a store leaves the
    // hints as first written.
    if (SecretsStore *secrets = m_model.secrets()) {
        connect(secrets, &SecretsStore::loadedChanged, this, &AddProjectSheet::prefillClickUpToken);
        connect(secrets, &SecretsStore::loadedChanged, this, showKeyring);
    }

    // These settings live in the model and not in the sheet's state, and the refresh reads them
    // anew. The signals just ask for a redraw, for instance after a change made in the Settings
    // window while the wizard is open.
    connect(&m_model, &AppModel::gatewaySettingsChanged, this, &AddProjectSheet::changed);
    connect(&m_model, &AppModel::gatewayModelsChanged, this, &AddProjectSheet::changed);
    connect(&m_model, &AppModel::claudeCredentialsChanged, this, &AddProjectSheet::changed);
    if (DockerMonitor *docker = m_model.dockerMonitor()) {
        connect(docker, &DockerMonitor::imageFlagsChanged, this, &AddProjectSheet::changed);
        connect(docker, &DockerMonitor::infoChanged, this, &AddProjectSheet::changed);
        connect(docker, &DockerMonitor::checkedOnceChanged, this, &AddProjectSheet::changed);
    }
    // Called directly and not through changed(), so the widgets hold their texts and visibility
    // before the constructor returns.
    refresh();
}

void AddProjectSheet::prefillClickUpToken()
{
    SecretsStore *secrets = m_model.secrets();
    // Once the user has edited the field, even just to empty it, a late keyring read no longer
    // touches it. m_tokenTyped is set by the field's textEdited handler and not by the refresh
    // writing text into it.
    if (!secrets || m_tokenTyped)
        return;
    // A variable that isn't stored gives an empty string, which leaves the field empty and the
    // Connect button disabled.
    m_state.clickupToken = secrets->variableDictionary().value(QStringLiteral("CLICKUP_API_TOKEN"));
    changed();
}

QWidget *AddProjectSheet::stepView(int step) const
{
    // The stack answers null for an index outside its pages, so a caller with an arbitrary number
    // has to check the result.
    return m_steps->widget(step);
}

// The one way to ask for a redraw after a state change. Handlers write m_state first and then call
// this, rather than touching other widgets themselves; a new field in the state needs a matching
// line in one of the refresh methods.
void AddProjectSheet::changed()
{
    m_refresh->request();
}

void AddProjectSheet::refresh()
{
    // Clears the request that this run answers. It stands before the updates, so a changed()
    // raised while they run is not wiped out along with it.
    m_refresh->clear();
    // Clamped for the indicator and the stack, which have the places 0 to 2: a step of 3 would
    // show page 2, a step of -1 page 0.
    const int step = std::min(std::max(m_state.step, 0), 2);
    m_subtitle->setText(AddProjectLogic::subtitle(m_state.step));
    m_indicator->setStep(step);
    m_steps->setCurrentIndex(step);
    // Only the step shown counts in the scrolled height: the others would make the area scroll
    // with nothing to scroll to.
    for (int i = 0; i < m_steps->count(); ++i)
        m_steps->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == step ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // The block runs on entering a step, not on each redraw. The Docker and gateway lookups below
    // report back through signals that call changed(); without this test each answer could start
    // the next lookup.
    if (step != m_shownStep) {
        m_shownStep = step;
        // Each step opens at its top: the last one's scroll position means nothing here, and would
        // put the new step's first choices above the fold.
        m_scroll->verticalScrollBar()->setValue(0);
        // The agents step shows the image status as Docker reports it now, and the gateway's
        // models once it has some.
        if (step == 2) {
            // Started without waiting. A QCoro task runs at once up to its first suspension and
            // carries on from the event loop, so the redraw goes on with the status known so far
            // and the monitor's signals bring the new one.
            refreshDocker();
            if (AddProjectLogic::gatewayConfigured(m_model.gatewaySettings().baseURL) && m_model.gatewayModels().isEmpty())
                refreshGatewayModels();
        }
    }
    // All three pages are updated, not just the one in view, because a choice on one page can
    // change another: the folder picked in the first step can fill in the GitHub repository of the
    // second.
    refreshRepositoryStep();
    refreshTrackerStep();
    refreshAgentsStep();

    m_error->setText(m_state.error.value_or(QString()));
    m_error->setVisible(m_state.error.has_value());
    m_spinner->setVisible(m_state.working);
    m_back->setVisible(m_state.step >= 1);
    const AddProjectLogic::MainButton main = AddProjectLogic::mainButton(m_state);
    m_main->setText(main.title);
    m_main->setEnabled(main.enabled);
    // Emitted last, so a listener that looks at the widgets finds them matching the state.
    Q_EMIT stateChanged();
}

void AddProjectSheet::goBack()
{
    // Nothing but the step number changes, so the entries made on the later page are still there
    // when the user comes forward again.
    if (m_state.step > 0)
        --m_state.step;
    changed();
}

void AddProjectSheet::goOn()
{
    // Asked again here, although the button is also enabled by the state: a redraw may still be
    // pending after the last change, and the button would then show the answer for the older
    // state.
    if (!AddProjectLogic::canContinue(m_state))
        return;
    // No upper limit is tested here; the main button calls this only while mainButton() answers
    // proceed, and creates the project otherwise.
    ++m_state.step;
    changed();
}

// Repository step -------------------------------------------------------------------------

void AddProjectSheet::buildRepositoryStep()
{
    auto *view = new StepPage(m_steps);
    view->setObjectName(QStringLiteral("repositoryStep"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *card = new QPushButton(view);
    card->setObjectName(QStringLiteral("folderCard"));
    card->setAutoDefault(false);
    card->setCursor(Qt::PointingHandCursor);
    growWithLines(card, 76);
    followPalette(card, [card] {
        // Kept in a palette callback because the glass style is built from the colours of the
        // current scheme and has to be built again when the scheme changes.
        setStyleSheetOnce(card, glassButtonStyle() + QStringLiteral(" QPushButton { border-radius: 18px; text-align: left; }"));
    });
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_folderSymbol = new QLabel(card);
    m_folderSymbol->setFixedWidth(44);
    m_folderSymbol->setAlignment(Qt::AlignCenter);
    row->addWidget(m_folderSymbol);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_folderTitle = plainLabel(QString(), card);
    setUiFont(m_folderTitle, uiFont(14, QFont::DemiBold));
    m_folderPath = styledLabel(QString(), uiFont(11, QFont::Normal, true), Theme::secondaryForeground(), card);
    m_folderPath->setWordWrap(true);
    // The labels lie over the button and cover most of it. Letting mouse events pass through them
    // gives the card the hover and the click wherever the pointer is; the symbol and the chevron
    // get the same below.
    for (QLabel *label : {m_folderTitle, m_folderPath})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    lines->addWidget(m_folderTitle);
    lines->addWidget(m_folderPath);
    row->addLayout(lines, 1);
    QLabel *chevron = symbolLabel(QStringLiteral("chevron.right"), 12, Theme::tertiaryForeground(), card);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_folderSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);
    connect(card, &QPushButton::clicked, this, &AddProjectSheet::pickFolder);
    column->addWidget(card);

    m_name = textField(QStringLiteral("Project name"), view, 17);
    m_name->setAccessibleName(QStringLiteral("Project name"));
    m_name->setObjectName(QStringLiteral("projectName"));
    // textEdited is emitted for the user's typing and not for text set by code. The refresh can
    // therefore write the name back into the field without setting off this handler again.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.name = text;
        changed();
    });
    column->addWidget(m_name);

    // Builds two cards over the same flag, one for "git will be initialized" and one for the
    // warning. The refresh shows at most one of them, so turning off the switch in the mint card
    // hides it and brings up the amber one, whose switch is then off too.
    for (bool init : {true, false}) {
        auto *git = new GlassCard(16, 14, init ? Theme::brandMint() : Theme::brandAmber(), false, view);
        git->setObjectName(init ? QStringLiteral("gitCardInit") : QStringLiteral("gitCardWarning"));
        auto *gitRow = new QHBoxLayout;
        gitRow->setSpacing(12);
        gitRow->addWidget(symbolLabel(init ? QStringLiteral("arrow.triangle.branch") : QStringLiteral("exclamationmark.triangle.fill"),
                                      20, init ? Theme::brandMint() : Theme::brandAmber(), git),
                          0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        QLabel *title = styledLabel(QString(), uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), git);
        m_gitTitles.append(title);
        texts->addWidget(title);
        texts->addWidget(codeCaption(init ? QStringLiteral("Plindor will run `git init -b main` and commit README.md, WORKFLOW.md and "
                                                           ".gitignore when the project is created.")
                                          : QStringLiteral("Agents' workspaces are cloned from this repository. Without git, the default "
                                                           "`after_create` hook will fail until you initialize it."),
                                     git));
        gitRow->addLayout(texts, 1);
        auto *toggleColumn = new QHBoxLayout;
        toggleColumn->setSpacing(6);
        toggleColumn->addWidget(caption(QStringLiteral("Initialize Git"), git, palette().color(QPalette::WindowText)));
        auto *toggle = new ToggleSwitch(git);
        toggle->setObjectName(QStringLiteral("initGit"));
        // Both cards' switches write the same m_state.initGit. That is why the refresh has to set
        // both: the hidden card's switch must already be right when the card appears.
        connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
            m_state.initGit = on;
            changed();
        });
        m_gitSwitches.append(toggle);
        toggleColumn->addWidget(toggle);
        gitRow->addLayout(toggleColumn);
        git->contentLayout()->addLayout(gitRow);
        (init ? m_gitCardMint : m_gitCardAmber) = git;
        column->addWidget(git);
    }

    m_existingCard = new GlassCard(16, 14, Theme::brandMint(), false, view);
    m_existingCard->setObjectName(QStringLiteral("existingWorkflowCard"));
    m_existingCard->contentLayout()->setSpacing(8);
    auto *found = new QHBoxLayout;
    found->setSpacing(6);
    found->addWidget(symbolLabel(QStringLiteral("checkmark.seal.fill"), 15, Theme::brandMint(), m_existingCard));
    found->addWidget(styledLabel(QStringLiteral("Found an existing WORKFLOW.md"), uiFont(13, QFont::DemiBold), Theme::brandMint(),
                                 m_existingCard));
    found->addStretch();
    m_existingCard->contentLayout()->addLayout(found);
    m_useExisting = new QRadioButton(QStringLiteral("Use the existing workflow"), m_existingCard);
    m_useExisting->setObjectName(QStringLiteral("useExisting"));
    m_generateNew = new QRadioButton(QStringLiteral("Generate a new one (overwrites)"), m_existingCard);
    m_generateNew->setObjectName(QStringLiteral("generateNew"));
    auto *choice = new QButtonGroup(m_existingCard);
    choice->addButton(m_useExisting);
    choice->addButton(m_generateNew);
    // One connection serves both choices. The buttons share an exclusive group, so picking
    // "Generate a new one" unchecks this button, which emits toggled(false) and sets useExisting
    // to false.
    connect(m_useExisting, &QRadioButton::toggled, this, [this](bool on) {
        m_state.useExisting = on;
        changed();
    });
    m_existingCard->contentLayout()->addWidget(m_useExisting);
    m_existingCard->contentLayout()->addWidget(m_generateNew);
    column->addWidget(m_existingCard);
    column->addStretch();
    m_steps->addWidget(view);
}

void AddProjectSheet::refreshRepositoryStep()
{
    const bool chosen = m_state.repo.has_value();
    setSymbol(m_folderSymbol, chosen ? QStringLiteral("folder.fill") : QStringLiteral("folder.badge.plus"),
              Theme::brandDiagonal(QRectF(0, 0, 30, 30)), 30);
    // The title is the last part of the path, so /home/me/demo shows as "demo", with the path
    // itself on the line below.
    m_folderTitle->setText(chosen ? QFileInfo(*m_state.repo).fileName() : QStringLiteral("Choose or create a project folder…"));
    m_folderPath->setText(chosen ? Theme::abbreviatedHome(*m_state.repo)
                                 : QStringLiteral("An existing repository, or use “New Folder” to start a brand new project"));
    m_name->setVisible(chosen);
    m_name->showText(m_state.name);
    // The git cards need a chosen folder that isn't a repository. With a plain folder and initGit
    // on, mint shows and amber hides; with initGit off it is the reverse; with a repository, or
    // before a choice, both stay hidden.
    const bool showGit = chosen && !m_state.isGitRepo;
    m_gitCardMint->setVisible(showGit && m_state.initGit);
    m_gitCardAmber->setVisible(showGit && !m_state.initGit);
    for (QLabel *title : std::as_const(m_gitTitles))
        title->setText(m_state.folderIsEmpty ? QStringLiteral("Brand new project") : QStringLiteral("Not a git repository"));
    for (ToggleSwitch *toggle : std::as_const(m_gitSwitches)) {
        // Without the blocker, setChecked() would emit toggled, whose handler writes the state and
        // asks for another redraw from inside this one.
        const QSignalBlocker blocker(toggle);
        // These two switches are not made checkable where they are built, and setChecked() does
        // nothing on a button that isn't checkable, so this has to come before the next line.
        toggle->setCheckable(true);
        toggle->setChecked(m_state.initGit);
    }
    m_existingCard->setVisible(chosen && m_state.existingWorkflow);
    // Both are blocked, since checking one radio button unchecks the other through their group,
    // and either change could reach the handler in the middle of the redraw.
    const QSignalBlocker a(m_useExisting);
    const QSignalBlocker b(m_generateNew);
    // An exclusive group refuses to uncheck its checked button directly. Going from "existing" to
    // "new", this line therefore has no effect and the next one does the work: checking
    // m_generateNew unchecks m_useExisting.
    m_useExisting->setChecked(m_state.useExisting);
    m_generateNew->setChecked(!m_state.useExisting);
}

void AddProjectSheet::pickFolder()
{
    auto *dialog = new QFileDialog(this, QStringLiteral("Pick a repository — or create a New Folder for a brand new project."));
    dialog->setObjectName(QStringLiteral("folderPanel"));
    dialog->setFileMode(QFileDialog::Directory);
    // The dialog is Qt's own, so the title, button label and object name set here apply to it, and
    // ShowDirsOnly leaves files out of the listing.
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    // Each click on the card makes a new dialog; it is deleted on closing instead of gathering up
    // under the sheet.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        if (!folder.isEmpty())
            inspectFolder(folder);
    });
    // open() returns at once and makes the dialog modal to this window. The answer comes through
    // fileSelected, and cancelling leaves the state as it was.
    dialog->open();
}

// The folder is taken by value because the coroutine outlives the call: a reference to the
// signal's argument would dangle after the first wait.
QCoro::Task<> AddProjectSheet::inspectFolder(QString folder)
{
    QPointer<AddProjectSheet> self(this);
    // The disk is looked at on a pool thread, so a slow drive doesn't freeze the window. The
    // worker captures the path alone and not the sheet, so it can finish after the sheet is gone.
    QFuture<FolderInspection> looking = QtConcurrent::run([folder] { return inspectProjectFolder(folder); });
    const FolderInspection inspection = co_await looking;
    if (!self)
        co_return;
    // Nothing is written before the inspection is back, so the path and the findings about it
    // appear together. The name is replaced by the folder's, also when the user had typed another
    // for an earlier choice.
    m_state.repo = folder;
    m_state.name = QFileInfo(folder).fileName();
    m_state.existingWorkflow = inspection.existingWorkflow;
    m_state.isGitRepo = inspection.isGitRepo;
    m_state.folderIsEmpty = inspection.folderIsEmpty;
    // A folder without git goes back to "initialize", whatever was chosen for an earlier folder,
    // and the question is marked as due; the alert's answer then settles both flags.
    if (!m_state.isGitRepo) {
        m_state.initGit = true;
        m_state.askGitInit = true;
    }
    changed();
    if (m_state.askGitInit)
        showGitInitAlert();
    // The lookup needs a git repository to read from, and is left out when the GitHub field
    // already holds something.
    if (m_state.options.githubRepo.isEmpty() && m_state.isGitRepo)
        detectOrigin(folder);
}

QCoro::Task<> AddProjectSheet::detectOrigin(QString folder)
{
    QPointer<AddProjectSheet> self(this);
    const std::optional<QString> repo = co_await detectGitHubRepo(folder);
    // No answer, as for a folder without a GitHub remote, leaves the field as it is for the user
    // to fill in; it isn't reported as an error.
    if (!self || !repo)
        co_return;
    m_state.options.githubRepo = *repo;
    changed();
}

void AddProjectSheet::showGitInitAlert()
{
    // A second question replaces the first, so there is one alert at most and one answer that
    // counts.
    if (m_gitInitAlert)
        m_gitInitAlert->close();
    const QString folder = m_state.repo ? QFileInfo(*m_state.repo).fileName() : QStringLiteral("This folder");
    auto *alert = new Sheet(this);
    alert->setObjectName(QStringLiteral("gitInitAlert"));
    alert->setWindowTitle(QStringLiteral("Initialize a Git repository?"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setSheetWidth(460);
    alert->contentLayout()->addWidget(styledLabel(QStringLiteral("Initialize a Git repository?"), uiFont(15, QFont::Bold),
                                                  palette().color(QPalette::WindowText), alert));
    // The folder's name is data: written as plain text (escaped, no link can come from it),
    // before the app's own sentence with its code rendered.
    auto *message = new QLabel(alert);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    setUiFont(message, uiFont(13));
    message->setTextFormat(Qt::RichText);
    message->setTextInteractionFlags(Qt::NoTextInteraction);
    message->setOpenExternalLinks(false);
    // Two kinds of text are joined here. The name is escaped, so a folder called a<b reads as a<b
    // and doesn't open a tag; the pre-wrap span keeps repeated spaces in it. The sentence after it
    // is turned from inline Markdown into HTML so the command shows as code.
    message->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">%1</span>")
                         .arg(QStringLiteral("“%1”").arg(folder).toHtmlEscaped())
                     + inlineMarkdownHtml(QStringLiteral(" isn't a git repository yet. Plindor clones your repository into an "
                                                         "isolated workspace for every task, so it needs git. Plindor will run "
                                                         "`git init` and make an initial commit with README.md, WORKFLOW.md "
                                                         "and .gitignore.")));
    alert->contentLayout()->addWidget(message);
    // Escape is "Not Now", Return "Initialize Git".
    QPushButton *notNow = alert->addCloseButton(QStringLiteral("Not Now"), QStringLiteral("notNow"));
    QPushButton *init = alert->addButton(QStringLiteral("Initialize Git"), QStringLiteral("initializeGit"), true);
    init->setDefault(true);
    connect(init, &QPushButton::clicked, alert, &QDialog::accept);
    Q_UNUSED(notNow);
    // finished is emitted however the alert is closed, so Escape and the window's close button
    // count as "Not Now". The amber warning then takes the place of the mint card on the page,
    // where the user can still change the choice.
    connect(alert, &QDialog::finished, this, [this](int result) {
        m_state.initGit = result == QDialog::Accepted;
        m_state.askGitInit = false;
        changed();
    });
    m_gitInitAlert = alert;
    alert->open();
}

// Tracker step ----------------------------------------------------------------------------

void AddProjectSheet::buildTrackerStep()
{
    auto *view = new StepPage(m_steps);
    view->setObjectName(QStringLiteral("trackerStep"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    struct CardText
    {
        TrackerChoice choice;
        const char *symbol;
        const char *title;
        const char *description;
    };
    const CardText cards[] = {
        {TrackerChoice::local, "rectangle.split.3x1.fill", "Plindor Board", "Built-in kanban stored next to WORKFLOW.md"},
        {TrackerChoice::clickup, "checklist", "ClickUp", "Tasks from your current sprint or a list"},
        {TrackerChoice::github, "chevron.left.forwardslash.chevron.right", "GitHub Issues", "Poll open issues in a repository"},
    };
    auto *cardRow = new QHBoxLayout;
    cardRow->setSpacing(12);
    for (const CardText &text : cards) {
        auto *card = new QPushButton(view);
        // The name carries the tracker's raw value, and refreshTrackerStep() compares it to find
        // the chosen card. Changing the prefix here without changing it there would leave no card
        // marked.
        card->setObjectName(QStringLiteral("tracker-") + trackerChoiceRawValue(text.choice));
        card->setAutoDefault(false);
        card->setCursor(Qt::PointingHandCursor);
        growWithLines(card, 112);
        // Kept on the card because its icon is drawn by the refresh, which has to repaint it in
        // another colour when the choice changes and no longer has this table at hand.
        card->setProperty("symbol", QString::fromUtf8(text.symbol));
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(14, 14, 14, 14);
        cardColumn->setSpacing(8);
        auto *icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("icon"));
        cardColumn->addWidget(icon);
        QLabel *title = styledLabel(QString::fromUtf8(text.title), uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), card);
        cardColumn->addWidget(title);
        QLabel *description = caption(QString::fromUtf8(text.description), card);
        cardColumn->addWidget(description);
        cardColumn->addStretch();
        for (QLabel *label : {icon, title, description})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Copied out of the table, which lives on this function's stack; the click handler runs
        // long after it is gone.
        const TrackerChoice choice = text.choice;
        connect(card, &QPushButton::clicked, this, [this, choice] {
            m_state.options.tracker = choice;
            changed();
        });
        m_trackerCards.append(card);
        cardRow->addWidget(card, 1);
    }
    column->addLayout(cardRow);
    // The cards' glass and the chosen card's wash are the scheme's.
    onPaletteChange(view, [this] { refreshTrackerStep(); });

    // Local board.
    m_localSettings = new QWidget(view);
    auto *local = new QVBoxLayout(m_localSettings);
    local->setContentsMargins(0, 0, 0, 0);
    local->setSpacing(6);
    m_seedIssue = new ToggleSwitch(m_localSettings);
    m_seedIssue->setObjectName(QStringLiteral("seedIssue"));
    m_seedIssue->setCheckable(true);
    connect(m_seedIssue, &QAbstractButton::toggled, this, [this](bool on) {
        m_state.seedIssue = on;
        changed();
    });
    local->addWidget(switchRow(m_seedIssue, caption(QStringLiteral("Seed the board with a starter issue"), m_localSettings,
                                                    palette().color(QPalette::WindowText), 13),
                               m_localSettings));
    local->addWidget(codeCaption(QStringLiteral("Issues live in `.roduvize/board.json` next to WORKFLOW.md. Agents update them via "
                                                "host-side MCP tools."),
                                 m_localSettings));
    column->addWidget(m_localSettings);

    // ClickUp.
    m_clickupSettings = new QWidget(view);
    auto *clickup = new QVBoxLayout(m_clickupSettings);
    clickup->setContentsMargins(0, 0, 0, 0);
    clickup->setSpacing(12);
    auto *tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(8);
    m_token = textField(QStringLiteral("ClickUp API token (pk_…)"), m_clickupSettings);
    m_token->setObjectName(QStringLiteral("clickupToken"));
    m_token->setEchoMode(QLineEdit::Password);
    // Marks the token as the user's own, which stops prefillClickUpToken() from replacing it. Text
    // set by code doesn't emit textEdited, so a prefilled token doesn't count as typed.
    connect(m_token, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_tokenTyped = true;
        m_state.clickupToken = text;
        changed();
    });
    tokenRow->addWidget(m_token, 1);
    m_connect = new Button(QStringLiteral("Connect"), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular,
                           m_clickupSettings);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_connect->setAutoDefault(false);
    // The button keeps the width of its longer label while the spinner stands in for it.
    m_connect->setText(QStringLiteral("Reload"));
    const int reloadWidth = m_connect->sizeHint().width();
    m_connect->setText(QStringLiteral("Connect"));
    m_connect->setMinimumWidth(std::max(reloadWidth, m_connect->sizeHint().width()));
    // The spinner lies in a layout inside the button itself. While nodes load, the refresh empties
    // the button's text and shows the spinner in its place.
    auto *connectContent = new QHBoxLayout(m_connect);
    connectContent->setContentsMargins(0, 0, 0, 0);
    m_connectSpinner = new Spinner(14, Qt::white, m_connect);
    m_connectSpinner->setObjectName(QStringLiteral("connectSpinner"));
    m_connectSpinner->setVisible(false);
    connectContent->addWidget(m_connectSpinner, 0, Qt::AlignCenter);
    connect(m_connect, &QPushButton::clicked, this, &AddProjectSheet::connectClickUp);
    tokenRow->addWidget(m_connect);
    // The keyring is asked to unlock as the sheet opens: a token typed later is not cut off by
    // its prompt. Until then the field takes nothing.
    auto *tokenGate = new KeyringGate(m_model.secrets(), m_clickupSettings, this);
    tokenGate->guard(m_token);
    clickup->addWidget(tokenGate);
    clickup->addLayout(tokenRow);
    auto *clickupHint = caption(QString(), m_clickupSettings);
    // The constructor finds this label by its name to fill it, as the wording depends on the
    // keyring; the label stays empty until then.
    clickupHint->setObjectName(QStringLiteral("clickupTokenHint"));
    clickup->addWidget(clickupHint);
    m_clickupError = caption(QString(), m_clickupSettings, Theme::brandCoral());
    m_clickupError->setObjectName(QStringLiteral("clickupError"));
    clickup->addWidget(m_clickupError);

    m_browser = new QWidget(m_clickupSettings);
    auto *browser = new QVBoxLayout(m_browser);
    browser->setContentsMargins(0, 0, 0, 0);
    browser->setSpacing(8);
    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(6);
    searchRow->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 13, Theme::secondaryForeground(), m_browser));
    m_search = textField(QStringLiteral("Find a sprint folder or list"), m_browser);
    m_search->setObjectName(QStringLiteral("clickupSearch"));
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.clickupSearch = text;
        changed();
    });
    searchRow->addWidget(m_search, 1);
    browser->addLayout(searchRow);
    auto *list = new QScrollArea(m_browser);
    list->setObjectName(QStringLiteral("clickupNodes"));
    list->setFixedHeight(210);
    list->setWidgetResizable(true);
    list->setFrameShape(QFrame::NoFrame);
    styleScrollBars(list, 6);
    auto *rows = new QWidget;
    m_nodeRows = new QVBoxLayout(rows);
    m_nodeRows->setContentsMargins(6, 6, 6, 6);
    m_nodeRows->setSpacing(2);
    // The trailing stretch takes up the spare height, so a search that leaves two rows shows them
    // at the top instead of spread over the area.
    m_nodeRows->addStretch();
    list->setWidget(rows);
    browser->addWidget(list);
    clickup->addWidget(m_browser);

    m_manualGroup = new DisclosureGroup(QStringLiteral("Enter an ID manually"), uiFont(12), m_clickupSettings);
    m_manualGroup->setObjectName(QStringLiteral("manualEntry"));
    clickup->addWidget(m_manualGroup);
    m_manual = new QWidget(m_clickupSettings);
    auto *manual = new QHBoxLayout(m_manual);
    manual->setContentsMargins(0, 6, 0, 0);
    manual->setSpacing(8);
    m_manualKind = new Picker(m_manual);
    m_manualKind->setObjectName(QStringLiteral("manualKind"));
    m_manualKind->setFixedWidth(160);
    // The picker stores plain numbers, so the scope kind goes in as an int and is cast back in the
    // handler below. The refresh uses the same cast to show the current kind.
    m_manualKind->addChoice(QStringLiteral("Current sprint"), int(ClickUpScopeKind::sprintFolder));
    m_manualKind->addChoice(QStringLiteral("List"), int(ClickUpScopeKind::list));
    connect(m_manualKind, &Picker::picked, this, [this](const QVariant &value) {
        m_state.options.clickupScope = ClickUpScopeKind(value.toInt());
        changed();
    });
    manual->addWidget(m_manualKind);
    m_manualId = textField(QString(), m_manual);
    m_manualId->setObjectName(QStringLiteral("manualId"));
    // A typed ID sets the scope without a selected node, so no statuses are loaded for it and the
    // mapping rows stay as they were.
    connect(m_manualId, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.options.clickupScopeId = text;
        changed();
    });
    manual->addWidget(m_manualId, 1);
    m_manualGroup->setContent(m_manual);

    m_scopeCard = new GlassCard(16, 14, Theme::brandViolet(), false, m_clickupSettings);
    m_scopeCard->setObjectName(QStringLiteral("scopeCard"));
    m_scopeCard->contentLayout()->setSpacing(8);
    m_scopeHeader = styledLabel(QString(), uiFont(13, QFont::DemiBold), palette().color(QPalette::WindowText), m_scopeCard);
    m_scopeHeader->setObjectName(QStringLiteral("scopeHeader"));
    m_scopeCard->contentLayout()->addWidget(m_scopeHeader);
    m_mapping = new QWidget(m_scopeCard);
    m_mappingRows = new QVBoxLayout(m_mapping);
    m_mappingRows->setContentsMargins(0, 0, 0, 0);
    m_mappingRows->setSpacing(6);
    m_scopeCard->contentLayout()->addWidget(m_mapping);
    m_onlyMine = new ToggleSwitch(m_scopeCard);
    m_onlyMine->setObjectName(QStringLiteral("onlyMine"));
    m_onlyMine->setCheckable(true);
    connect(m_onlyMine, &QAbstractButton::toggled, this, [this](bool on) {
        m_state.options.clickupOnlyMine = on;
        changed();
    });
    m_scopeCard->contentLayout()->addWidget(
        switchRow(m_onlyMine, caption(QStringLiteral("Only dispatch tasks assigned to me"), m_scopeCard, palette().color(QPalette::WindowText), 13),
                  m_scopeCard));
    clickup->addWidget(m_scopeCard);
    column->addWidget(m_clickupSettings);

    // GitHub.
    m_githubSettings = new QWidget(view);
    auto *github = new QVBoxLayout(m_githubSettings);
    github->setContentsMargins(0, 0, 0, 0);
    github->setSpacing(6);
    m_githubRepo = textField(QStringLiteral("Repository (owner/name)"), m_githubSettings);
    m_githubRepo->setObjectName(QStringLiteral("githubRepo"));
    connect(m_githubRepo, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.options.githubRepo = text;
        changed();
    });
    github->addWidget(m_githubRepo);
    github->addWidget(codeCaption(QStringLiteral("Uses GITHUB_TOKEN from Settings → Environment, or falls back to `gh auth token`."),
                                  m_githubSettings));
    column->addWidget(m_githubSettings);

    m_requiredLabel = textField(QStringLiteral("Required label (optional — only issues with this label are dispatched)"), view);
    m_requiredLabel->setObjectName(QStringLiteral("requiredLabel"));
    connect(m_requiredLabel, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.options.requiredLabel = text;
        changed();
    });
    column->addWidget(m_requiredLabel);
    column->addStretch();
    m_steps->addWidget(view);
}

void AddProjectSheet::refreshTrackerStep()
{
    const TrackerChoice tracker = m_state.options.tracker;
    for (QPushButton *card : std::as_const(m_trackerCards)) {
        // Exactly the card whose name carries the current tracker's raw value is marked; the state
        // is the only record of the choice, the buttons are not checkable.
        const bool selected = card->objectName() == QStringLiteral("tracker-") + trackerChoiceRawValue(tracker);
        // The chosen card keeps its glass, tinted, so its texts stay readable.
        const QString style = glassButtonStyle() + QStringLiteral(" QPushButton { border-radius: 18px; }")
                              + (selected ? QStringLiteral(" QPushButton { background-color: %1; border-color: %2; }")
                                                .arg(Theme::css(Theme::withOpacity(Theme::brandViolet(), 0.3)),
                                                     Theme::css(Theme::brandViolet()))
                                          : QString());
        // The style text doubles as the test for a change: it holds the scheme's colours and the
        // selection. A redraw after a keystroke skips the costly restyling, while a new scheme or
        // choice gets through. On the first run the card has no style yet, so its icon gets drawn
        // too.
        if (card->styleSheet() != style) {
            card->setStyleSheet(style);
            auto *icon = card->findChild<QLabel *>(QStringLiteral("icon"));
            const QRectF area(0, 0, 22, 22);
            setSymbol(icon, card->property("symbol").toString(),
                      selected ? QBrush(Theme::brandDiagonal(area)) : QBrush(Theme::secondaryForeground()), 22);
        }
    }
    m_localSettings->setVisible(tracker == TrackerChoice::local);
    m_clickupSettings->setVisible(tracker == TrackerChoice::clickup);
    m_githubSettings->setVisible(tracker == TrackerChoice::github);
    // The label filter applies to the local board and GitHub; for ClickUp the field is hidden, but
    // what was typed in it stays in the state.
    m_requiredLabel->setVisible(tracker != TrackerChoice::clickup);
    {
        // Scoped to a block so the switch is muted just while it is set, and its handler doesn't
        // ask for a new redraw.
        const QSignalBlocker blocker(m_seedIssue);
        m_seedIssue->setChecked(m_state.seedIssue);
    }
    for (auto [field, text] : {std::pair{m_githubRepo, m_state.options.githubRepo}, std::pair{m_requiredLabel, m_state.options.requiredLabel},
                               std::pair{m_token, m_state.clickupToken}, std::pair{m_search, m_state.clickupSearch},
                               std::pair{m_manualId, m_state.options.clickupScopeId}})
        field->showText(text);
    refreshClickUpBrowser();
}

void AddProjectSheet::refreshClickUpBrowser()
{
    // "Connected" here means that there are nodes to show. A token that works but sees no lists
    // still counts as not connected, so the button reads "Connect" and the manual ID entry stays
    // available.
    const bool connected = !m_state.clickupNodes.isEmpty();
    m_connect->setText(m_state.clickupLoading ? QString() : connected ? QStringLiteral("Reload") : QStringLiteral("Connect"));
    m_connectSpinner->setVisible(m_state.clickupLoading);
    // A blank token or a load under way disables the button, which keeps a second click from
    // starting a second load.
    m_connect->setEnabled(!text::isBlank(m_state.clickupToken) && !m_state.clickupLoading);
    m_clickupError->setText(m_state.clickupError.value_or(QString()));
    m_clickupError->setVisible(m_state.clickupError.has_value());
    m_browser->setVisible(connected);
    m_manualGroup->setVisible(!connected);

    // Rows are kept by node id and only shown, hidden and reordered.
    const QList<ClickUpBrowser::Node> visible = AddProjectLogic::visibleClickUpNodes(m_state.clickupNodes, m_state.clickupSearch);
    QList<QString> ids;
    for (const ClickUpBrowser::Node &node : visible)
        ids << node.id;
    // The lambda is called for IDs that need a row; rows for known IDs are reused. A new row's
    // click goes to selectClickUpNode() with the node the row shows at that time, not the one it
    // was made for.
    syncKeyedRows(m_rowsById, ids, m_nodeRows, 0, [this](const QString &id) {
        auto *row = new ClickUpNodeRow([this](const ClickUpBrowser::Node &picked) { selectClickUpNode(picked); }, m_nodeRows->parentWidget());
        row->setObjectName(QStringLiteral("node-") + id);
        return row;
    });
    // Has to follow the sync above, which makes sure that every visible ID has its row; the lookup
    // result is used without a null test. Rows are refilled each time, so a reload that renames a
    // list reaches its row.
    for (const ClickUpBrowser::Node &node : visible)
        m_rowsById.value(node.id)->show(node, m_state.clickupSelected && m_state.clickupSelected->id == node.id);

    m_manualKind->showValue(int(m_state.options.clickupScope));
    m_manualId->setPlaceholderText(m_state.options.clickupScope == ClickUpScopeKind::list ? QStringLiteral("List ID")
                                                                                            : QStringLiteral("Sprint folder ID"));

    // The card appears for a node picked in the browser as well as for an ID typed by hand, since
    // either gives the project a scope.
    m_scopeCard->setVisible(m_state.clickupSelected.has_value() || !m_state.options.clickupScopeId.isEmpty());
    m_scopeHeader->setText(AddProjectLogic::scopeHeader(m_state.options));
    // The mapping rows: rebuilt only when what they show changed.
    QStringList shown;
    // Builds a key of what the rows will show. The unit separator keeps ["ab"] and ["a", "b"]
    // apart, and the lone \x1e stands for "no hand-off", which would otherwise look like an empty
    // name. With no statuses the key stays empty, which clears the rows.
    if (!m_state.clickupStatuses.isEmpty())
        shown << m_state.options.clickupActive.join(u'\x1f') << m_state.options.clickupHandoff.value_or(QStringLiteral("\x1e"))
              << m_state.options.clickupTerminal.join(u'\x1f');
    if (shown != m_mappingShown) {
        m_mappingShown = shown;
        clearLayout(m_mappingRows);
        if (!shown.isEmpty()) {
            auto addRow = [this](const QString &label, const QStringList &values, const QColor &color) {
                auto *row = new QHBoxLayout;
                row->setSpacing(6);
                QLabel *title = caption(label, m_mapping);
                title->setWordWrap(false);
                // A shared minimum of 96 lines up the pills of the rows; a longer label, or a
                // larger font, widens its own row instead of being cut. Wrapping is switched off
                // before, so that the hint measures the whole label on one line.
                title->setFixedWidth(std::max(96, title->sizeHint().width()));
                row->addWidget(title);
                auto *pills = new ClippedRow(6, m_mapping);
                QList<QWidget *> widgets;
                for (const QString &value : values)
                    widgets.append(new PillWidget(PillSpec{value, color, {}, false, {}}, pills));
                pills->setWidgets(widgets);
                row->addWidget(pills, 1);
                m_mappingRows->addLayout(row);
            };
            addRow(QStringLiteral("Agents pick up"), m_state.options.clickupActive, Theme::brandViolet());
            // The hand-off is optional: without one the row is left out, rather than shown with no
            // pill.
            if (m_state.options.clickupHandoff)
                addRow(QStringLiteral("Hand-off to"), {*m_state.options.clickupHandoff}, Theme::brandAmber());
            addRow(QStringLiteral("Done when"), m_state.options.clickupTerminal, Theme::brandMint());
            m_mappingRows->addWidget(caption(QStringLiteral("Mapped from the list's ClickUp statuses — adjust later in WORKFLOW.md."),
                                             m_mapping, Theme::tertiaryForeground(), 10));
        }
    }
    m_mapping->setVisible(!shown.isEmpty());
    const QSignalBlocker blocker(m_onlyMine);
    m_onlyMine->setChecked(m_state.options.clickupOnlyMine);
}

void AddProjectSheet::connectClickUp()
{
    // The same conditions that disable the button, tested again on the state, because the button
    // may not have been redrawn since the last change.
    if (m_state.clickupLoading || text::isBlank(m_state.clickupToken))
        return;
    runConnect();
}

QCoro::Task<> AddProjectSheet::runConnect()
{
    QPointer<AddProjectSheet> self(this);
    // Set before the first wait, so a second call finds the flag already up. The old error goes at
    // the same time and doesn't stand beside the spinner.
    m_state.clickupLoading = true;
    m_state.clickupError.reset();
    changed();
    // A copy is taken before the wait, without the blanks that pasting tends to bring along;
    // further typing in the field doesn't affect the request.
    const QString token = text::trimmed(m_state.clickupToken);
    auto loaded = co_await ClickUpBrowser::loadNodes(token, m_options.clickup);
    if (!self)
        co_return;
    if (!loaded) {
        // A failed reload adds the message but leaves the earlier nodes and selection in place, so
        // the browser doesn't vanish because of a network error.
        m_state.clickupError = loaded.error().description();
    } else {
        m_state.clickupNodes = loaded.value();
        if (loaded.value().isEmpty())
            m_state.clickupError = QStringLiteral("Connected, but no lists are visible to this token.");
        // Preselects the first sprint folder. For a list, sprint folder A and sprint folder B, the
        // list is passed over, A is selected and the break ends the search. If something is
        // already selected, as on a reload, the selection stays and the loop ends at A all the
        // same.
        for (const ClickUpBrowser::Node &node : loaded.value()) {
            if (node.kind != ClickUpBrowser::Node::Kind::sprintFolder)
                continue;
            if (!m_state.clickupSelected) {
                // Shows the loaded nodes before waiting for the statuses; the spinner goes on,
                // because the loading flag is cleared only at the end.
                changed();
                co_await selectClickUpNode(node);
                // Each wait is a fresh chance for the sheet to close, so the guard from above has
                // to be tested again before the state is touched.
                if (!self)
                    co_return;
            }
            break;
        }
    }
    m_state.clickupLoading = false;
    changed();
}

// The node is taken by value: it comes from a row or from a loop over the results, and the row may
// show another node, or none, by the time the statuses arrive.
QCoro::Task<> AddProjectSheet::selectClickUpNode(ClickUpBrowser::Node node)
{
    QPointer<AddProjectSheet> self(this);
    m_state.clickupSelected = node;
    // The selection is kept twice: clickupSelected marks the row in the browser, while the scope
    // kind, ID and name in the options go into the creation request. They have to be written
    // together, or the project would be set up for another list than the one marked.
    m_state.options.clickupScope =
        node.kind == ClickUpBrowser::Node::Kind::sprintFolder ? ClickUpScopeKind::sprintFolder : ClickUpScopeKind::list;
    m_state.options.clickupScopeId = node.id;
    m_state.options.clickupScopeName = node.name;
    changed();
    auto statuses = co_await ClickUpBrowser::loadStatuses(text::trimmed(m_state.clickupToken), node, m_options.clickup);
    // A later pick wins: the answer for a node no longer selected is dropped.
    if (!self || !m_state.clickupSelected || m_state.clickupSelected->id != node.id)
        co_return;
    // A failed load counts as a list without statuses: no message is shown, the mapping rows
    // disappear and the suggestion is made from the empty list.
    m_state.clickupStatuses = statuses ? statuses.value() : QList<ClickUpStatus>();
    const ClickUpBrowser::StateSuggestion suggestion = ClickUpBrowser::suggestStates(m_state.clickupStatuses);
    m_state.options.clickupActive = suggestion.active;
    m_state.options.clickupTerminal = suggestion.terminal;
    m_state.options.clickupHandoff = suggestion.handoff;
    changed();
}

// Agents step -----------------------------------------------------------------------------

void AddProjectSheet::buildAgentsStep()
{
    auto *view = new StepPage(m_steps);
    view->setObjectName(QStringLiteral("agentsStep"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *runnerRow = new QHBoxLayout;
    runnerRow->setSpacing(0);
    runnerRow->addWidget(caption(QStringLiteral("Runner"), view, palette().color(QPalette::WindowText), 13));
    runnerRow->addSpacing(12);
    m_runner = new QButtonGroup(view);
    m_runner->setExclusive(true);
    // The position becomes the button's ID in the group: 0 is Claude Code, 1 is Codex. The click
    // handler and refreshAgentsStep() both rely on these numbers, so the order of the titles can't
    // change alone.
    int id = 0;
    for (const char *title : {"Claude Code", "Codex app-server"}) {
        auto *segment = new Button(QString::fromUtf8(title), view);
        segment->setObjectName(id == 0 ? QStringLiteral("runnerClaude") : QStringLiteral("runnerCodex"));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        m_runner->addButton(segment, id++);
        runnerRow->addWidget(segment);
    }
    runnerRow->addStretch();
    // idClicked comes from the user's clicks and not from setChecked(), which is why the refresh
    // can check a button of this group without a signal blocker.
    connect(m_runner, &QButtonGroup::idClicked, this, [this](int picked) {
        m_state.options.runner = picked == 1 ? RunnerKind::codex : RunnerKind::claudeCode;
        changed();
    });
    column->addLayout(runnerRow);

    m_gateway = new ToggleSwitch(view);
    m_gateway->setObjectName(QStringLiteral("gateway"));
    m_gateway->setCheckable(true);
    // useGateway is optional and stays unset until this switch is used. Up to then the wizard
    // follows the default from the settings; afterwards the user's choice holds, whatever becomes
    // of that default.
    connect(m_gateway, &QAbstractButton::toggled, this, [this](bool on) {
        m_state.options.useGateway = on;
        changed();
    });
    m_gatewayURL = styledLabel(QString(), uiFont(10, QFont::Normal, true), Theme::secondaryForeground(), view);
    m_gatewayRow = switchRow(m_gateway, titledColumn(QStringLiteral("Route model traffic through LiteLLM"), m_gatewayURL, view), view);
    column->addWidget(m_gatewayRow);

    m_modelRow = new QWidget(view);
    auto *modelRow = new QHBoxLayout(m_modelRow);
    modelRow->setContentsMargins(0, 0, 0, 0);
    modelRow->addWidget(caption(QStringLiteral("Model"), m_modelRow, palette().color(QPalette::WindowText), 13));
    m_modelPicker = new Picker(m_modelRow);
    m_modelPicker->setObjectName(QStringLiteral("model"));
    m_modelPicker->setAccessibleName(QStringLiteral("Model"));
    m_modelPicker->setMinimumWidth(240);
    connect(m_modelPicker, &Picker::picked, this, [this](const QVariant &value) {
        // Each runner has its own model field. A model picked for Claude Code survives a switch to
        // Codex and back.
        const bool codex = m_state.options.runner == RunnerKind::codex;
        (codex ? m_state.options.codexModel : m_state.options.model) = value.toString();
        changed();
    });
    modelRow->addWidget(m_modelPicker);
    modelRow->addStretch();
    column->addWidget(m_modelRow);

    m_docker = new ToggleSwitch(view);
    m_docker->setObjectName(QStringLiteral("docker"));
    m_docker->setCheckable(true);
    connect(m_docker, &QAbstractButton::toggled, this, [this](bool on) {
        m_state.options.docker = on;
        changed();
    });
    column->addWidget(switchRow(
        m_docker,
        titledColumn(QStringLiteral("Run agents in Docker sandboxes"),
                     caption(QStringLiteral("Recommended. Only the task's workspace is mounted; permission prompts are bypassed inside the container."), view),
                     view),
        view));

    m_imageRow = new QWidget(view);
    auto *imageRow = new QHBoxLayout(m_imageRow);
    imageRow->setContentsMargins(0, 0, 0, 0);
    imageRow->setSpacing(8);
    m_imageSymbol = new QLabel(m_imageRow);
    imageRow->addWidget(m_imageSymbol);
    m_imageText = caption(QString(), m_imageRow);
    m_imageText->setObjectName(QStringLiteral("imageStatus"));
    imageRow->addWidget(m_imageText, 1);
    column->addWidget(m_imageRow);

    m_credentialBox = new GlassCard(14, 12, Theme::brandAmber(), false, view);
    m_credentialBox->setObjectName(QStringLiteral("credentialBox"));
    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(6);
    keyRow->addWidget(symbolLabel(QStringLiteral("key.fill"), 13, Theme::brandAmber(), m_credentialBox));
    keyRow->addWidget(styledLabel(QStringLiteral("Containers can't use your computer's Claude login — they need a token."),
                                  uiFont(12, QFont::DemiBold), Theme::brandAmber(), m_credentialBox),
                      1);
    m_credentialBox->contentLayout()->addLayout(keyRow);
    m_credential = textField(QStringLiteral("Paste the output of claude setup-token (") + SecretsStore::claudeOAuthTokenPrefix()
                                 + QStringLiteral("…) or an API key (") + SecretsStore::anthropicAPIKeyPrefix() + QStringLiteral("…)"),
                             m_credentialBox);
    m_credential->setObjectName(QStringLiteral("claudeCredential"));
    m_credential->setEchoMode(QLineEdit::Password);
    m_credential->setAccessibleName(QStringLiteral("Claude token or API key"));
    connect(m_credential, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.claudeCredential = text;
        changed();
    });
    auto *credentialGate = new KeyringGate(m_model.secrets(), m_credentialBox, this);
    credentialGate->guard(m_credential);
    m_credentialBox->contentLayout()->addWidget(credentialGate);
    m_credentialBox->contentLayout()->addWidget(m_credential);
    QLabel *credentialHint = codeCaption(QString(), m_credentialBox);
    // Left empty here for the same reason as the ClickUp hint: the constructor fills it by name
    // and again when the keyring has been read.
    credentialHint->setObjectName(QStringLiteral("claudeTokenHint"));
    m_credentialBox->contentLayout()->addWidget(credentialHint);
    column->addWidget(m_credentialBox);

    m_bypassWarning = caption(QStringLiteral("Without Docker, agents run on your computer with bypassPermissions. Use only with trusted repositories."),
                              view, Theme::brandAmber());
    m_bypassWarning->setObjectName(QStringLiteral("bypassWarning"));
    column->addWidget(m_bypassWarning);

    auto *handoffRow = new QHBoxLayout;
    handoffRow->addWidget(caption(QStringLiteral("When the agent hands off"), view, palette().color(QPalette::WindowText), 13));
    m_handoff = new Picker(view);
    m_handoff->setObjectName(QStringLiteral("handoff"));
    m_handoff->setAccessibleName(QStringLiteral("When the agent hands off"));
    const QStringList handoffTitles{QStringLiteral("Open a draft PR"), QStringLiteral("Open a PR"),
                                    QStringLiteral("Keep the branch in my repo")};
    // The value behind each title is its index in GitSettings::allPullRequestModes(), so the
    // titles above must be in the same order as that list.
    for (int i = 0; i < handoffTitles.size(); ++i)
        m_handoff->addChoice(handoffTitles[i], i);
    connect(m_handoff, &Picker::picked, this, [this](const QVariant &value) {
        // An index outside the list falls back to a draft pull request.
        m_state.options.pullRequest = GitSettings::allPullRequestModes().value(value.toInt(), GitSettings::PullRequest::draft);
        changed();
    });
    handoffRow->addWidget(m_handoff);
    handoffRow->addStretch();
    column->addLayout(handoffRow);
    column->addWidget(caption(QStringLiteral("Each task gets its own branch, saved into this repository after every attempt. PRs use your "
                                             "git/gh login (or CORVANE_GITHUB_TOKEN, which agents never see); Plindor never force-pushes."),
                              view));

    auto *steppers = new QHBoxLayout;
    steppers->setSpacing(24);
    // Captures the view alone, by value, and makes a label and stepper pair; the stepper takes the
    // visible title as its accessible name, as the two are separate widgets.
    auto stepperRow = [view](const QString &title, Stepper *stepper) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(caption(title, view, view->palette().color(QPalette::WindowText), 13));
        stepper->setAccessibleName(title);
        stepper->setFixedWidth(70);
        row->addWidget(stepper);
        return row;
    };
    // The bounds are the steppers' own, 1 to 20 agents and 1 to 100 turns, so the values fit an
    // int when the handlers narrow them from 64 bits.
    m_maxAgents = new Stepper(1, 20, 1, {}, view);
    m_maxAgents->setObjectName(QStringLiteral("maxAgents"));
    connect(m_maxAgents, &Stepper::edited, this, [this](qint64 value) {
        m_state.options.maxAgents = int(value);
        changed();
    });
    m_maxTurns = new Stepper(1, 100, 1, {}, view);
    m_maxTurns->setObjectName(QStringLiteral("maxTurns"));
    connect(m_maxTurns, &Stepper::edited, this, [this](qint64 value) {
        m_state.options.maxTurns = int(value);
        changed();
    });
    steppers->addStretch();
    steppers->addLayout(stepperRow(QStringLiteral("Max concurrent agents:"), m_maxAgents));
    steppers->addLayout(stepperRow(QStringLiteral("Max turns:"), m_maxTurns));
    steppers->addStretch();
    column->addLayout(steppers);
    column->addStretch();
    m_steps->addWidget(view);
}

void AddProjectSheet::refreshAgentsStep()
{
    const WorkflowTemplateOptions &o = m_state.options;
    const GatewaySettings gateway = m_model.gatewaySettings();
    const bool configured = AddProjectLogic::gatewayConfigured(gateway.baseURL);
    const bool inUse = AddProjectLogic::gatewayInUse(gateway.baseURL, o.useGateway, gateway.enabledByDefault);
    const bool codex = o.runner == RunnerKind::codex;
    // Checking one button is enough, because the group is exclusive and unchecks the other.
    m_runner->button(codex ? 1 : 0)->setChecked(true);

    m_gatewayRow->setVisible(configured);
    {
        const QSignalBlocker blocker(m_gateway);
        // With useGateway unset and the default on, the switch shows on; once the user turns it
        // off, the stored false wins over the default.
        m_gateway->setChecked(o.useGateway.value_or(gateway.enabledByDefault));
    }
    m_gatewayURL->setText(gateway.baseURL + QStringLiteral(" · Settings → Model Gateway"));

    const QList<AddProjectLogic::ModelChoice> choices = AddProjectLogic::modelChoices(o.runner, inUse, m_model.gatewayModels());
    m_modelRow->setVisible(!choices.isEmpty());
    // The fallback below changes the picker's display and not the state. A stored model that the
    // gateway hasn't listed yet is therefore shown again when the list arrives with it.
    const QString value = codex ? o.codexModel : o.model;
    // Refilled only for a different list, since this runs on each keystroke. Clearing the picker
    // loses its current entry, so the value is shown again after the block either way.
    if (choices != m_modelChoices) {
        const QSignalBlocker blocker(m_modelPicker);
        m_modelChoices = choices;
        m_modelPicker->clear();
        for (const AddProjectLogic::ModelChoice &choice : choices)
            m_modelPicker->addChoice(choice.title, choice.value);
    }
    // A model the list does not offer (yet) shows as its first entry, the default.
    if (!m_modelPicker->showValue(value) && !choices.isEmpty())
        m_modelPicker->showValue(choices.first().value);
    {
        const QSignalBlocker blocker(m_docker);
        m_docker->setChecked(o.docker);
    }
    const DockerMonitor *docker = m_model.dockerMonitor();
    // Without a monitor each of the three conditions comes out false, which reads the same as a
    // Docker that hasn't been checked yet.
    const auto image = AddProjectLogic::imageStatus(docker && docker->checkedOnce(), docker && docker->info().available,
                                                    docker && docker->agentImagePresent());
    using Tone = AddProjectLogic::ImageStatus::Tone;
    m_imageRow->setVisible(o.docker);
    setSymbol(m_imageSymbol, image.symbol,
              image.tone == Tone::ready ? Theme::brandMint()
                                        : image.tone == Tone::warning ? Theme::brandAmber() : Theme::secondaryForeground(),
              14);
    m_imageText->setText(image.text);
    // The token is asked for only when all three hold: agents run in Docker, the runner is Claude
    // Code and the model has no credentials. Storing some elsewhere emits
    // claudeCredentialsChanged, and the box goes away on the next redraw.
    m_credentialBox->setVisible(o.docker && !codex && !m_model.hasClaudeCredentials());
    m_credential->showText(m_state.claudeCredential);
    // For Claude Code without Docker. The warning and the credential box exclude each other, as
    // they need opposite settings of the Docker switch.
    m_bypassWarning->setVisible(!o.docker && !codex);
    m_handoff->showValue(int(GitSettings::allPullRequestModes().indexOf(o.pullRequest)));
    m_maxAgents->showValue(o.maxAgents);
    m_maxTurns->showValue(o.maxTurns);
}

QCoro::Task<> AddProjectSheet::refreshDocker()
{
    // The result is not read here: the monitor's signals lead to changed(). Nothing of the sheet
    // is used after the wait, so no QPointer is needed.
    if (DockerMonitor *docker = m_model.dockerMonitor())
        co_await docker->refresh();
}

QCoro::Task<> AddProjectSheet::refreshGatewayModels()
{
    (void)co_await m_model.refreshGatewayModels();
}

// Creation --------------------------------------------------------------------------------

void AddProjectSheet::create()
{
    // Judged on the state at this moment, not on how the button last looked. The test for a
    // repository has to stay, because runCreate() dereferences it without asking.
    const AddProjectLogic::MainButton main = AddProjectLogic::mainButton(m_state);
    if (main.action != AddProjectLogic::MainButton::Action::create || !main.enabled || !m_state.repo)
        return;
    runCreate();
}

QCoro::Task<> AddProjectSheet::runCreate()
{
    QPointer<AddProjectSheet> self(this);
    // Set before the first wait, so the redraw can show the spinner and judge the main button for
    // a running creation.
    m_state.working = true;
    m_state.error.reset();
    changed();
    // A snapshot of the state. The waits below let the event loop run, so the user can still edit
    // fields or close the sheet; the creation works with what was there when it was started.
    ProjectCreationRequest request;
    request.repo = *m_state.repo;
    request.name = m_state.name;
    request.existingWorkflow = m_state.existingWorkflow;
    request.useExisting = m_state.useExisting;
    request.options = m_state.options;
    request.isGitRepo = m_state.isGitRepo;
    request.initGit = m_state.initGit;
    request.seedIssue = m_state.seedIssue;
    request.claudeCredential = m_state.claudeCredential;
    request.clickupToken = m_state.clickupToken;
    // The creation goes on after the sheet has closed, so it gets a pointer that turns null if the
    // model goes away, instead of the sheet's reference.
    QPointer<AppModel> model(&m_model);
    // The secrets given here are stored into the keyring's copy, which its first read would
    // replace: the creation waits for that read (the spinner shows meanwhile).
    QPointer<SecretsStore> secrets(m_model.secrets());
    // A loop and not a single test: after each signal both the store and its state are looked at
    // again, and a store destroyed meanwhile ends the wait.
    while (secrets && !secrets->loaded())
        co_await nextSignal(secrets.data(), &SecretsStore::loadedChanged);
    // The creation outlives the sheet: a project created after the sheet closed still counts.
    const ProjectCreationOutcome outcome = co_await createProject(request, model);
    if (!self)
        co_return;
    // Taken over before the error is looked at. If git was initialized and a later stage failed,
    // the next attempt starts from a folder that is already a repository.
    m_state.isGitRepo = outcome.isGitRepo;
    m_state.working = false;
    if (outcome.error) {
        // On failure the sheet stays open with all entries and the message at the foot of the
        // step; since the working flag is already cleared, the user can correct something and try
        // again.
        m_state.error = outcome.error;
        changed();
        co_return;
    }
    changed();
    // Only a successful creation closes the sheet as accepted, so the result tells the opener
    // whether a project was made from here.
    accept();
}

MainWindow::SheetFactory addProjectSheetFactory(AppModel &model)
{
    // The model is captured by reference, so it has to outlive the returned factory. A null answer
    // means the name isn't this factory's sheet; for "addProject" each call makes a new dialog,
    // which is why the wizard starts with fresh state.
    return [&model](const QString &sheet, QWidget *parent) -> QDialog * {
        if (sheet != u"addProject")
            return nullptr;
        return new AddProjectSheet(model, {}, parent);
    };
}

} // namespace corvane
