/*
 * A dialog that first shows two mode cards and an open button, then the terminal in their place.
 * Opening runs as a coroutine: openTerminal starts it, and its result goes to finishOpen, which
 * stores the plan and builds the host, or is closed at once if the sheet was dismissed meanwhile.
 * What the user sees is redrawn by refresh from the mode, plan, error, opening and ended members,
 * so code that changes one of them calls refresh afterwards. Both done and the destructor go
 * through closePlan, which hands the plan back once.
 */
#include "ui/terminal/TerminalSheet.h"

#include "app/AppModel.h"
#include "orchestrator/Orchestrator.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "ui/terminal/TerminalHost.h"
#include "ui/terminal/TerminalSheetLogic.h"
#include "workflow/ServiceConfig.h"

#include <QHBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// `alpha` is a fraction from 0 to 1 and replaces the colour's own: grey 128 at 0.06 gives
// rgba(128,128,128,0.06).
QString cssColor(const QColor &color, qreal alpha = 1.0)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

// The layout makes `text` a child of the new row. refresh relies on that: it hides the label's
// parentWidget() so that the symbol goes with the text. Plain text format keeps markup in an error
// message from being interpreted.
QWidget *captionRow(const QString &symbol, const QColor &color, QLabel *text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbolLabel(symbol, 12, color, row));
    setUiFont(text, uiFont(11));
    setForeground(text, color);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

TerminalSheet::TerminalSheet(Orchestrator *orchestrator, QString identifier, QWidget *parent, TerminalServices services)
    : QDialog(parent)
    , m_orchestrator(orchestrator)
    , m_identifier(std::move(identifier))
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("terminalSheet"));
    setWindowTitle(terminalSheetTitle(m_identifier));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(18, 18, 18, 18);
    m_column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *symbol = new QLabel(this);
    // The brand's colours at the step text takes in the scheme: its thin strokes stay seen on a
    // light sheet.
    followPalette(symbol, [symbol] {
        setSymbolPixmap(symbol, QStringLiteral("terminal.fill"), QSize(18, 18),
                        QBrush(Theme::readableBrandDiagonal(QRectF(0, 0, 18, 18), QGuiApplication::palette())));
    });
    header->addWidget(symbol);
    auto *title = new QLabel(terminalSheetTitle(m_identifier), this);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    m_location = new QLabel(this);
    m_location->setObjectName(QStringLiteral("location"));
    m_location->setTextFormat(Qt::PlainText);
    setUiFont(m_location, uiFont(11));
    setForeground(m_location, Theme::secondaryForeground());
    m_location->hide();
    // Only holds the place until a plan exists; refresh then replaces it with a pill for the
    // plan's mode. It must stay third in the header, after the symbol and the title, because
    // refresh inserts the new one at index 2.
    m_pill = new PillWidget(terminalModePill(TerminalMode::inspect), this);
    m_pill->setObjectName(QStringLiteral("modePill"));
    m_pill->hide();
    header->addWidget(m_pill);
    header->addWidget(m_location);
    header->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Without this a focused Cancel would become the dialog's default button and take Return from
    // the open button. The mode cards turn it off for the same reason.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_cancel);
    // The header has to be the column's first item: refresh finds it again with itemAt(0).
    m_column->addLayout(header);

    m_chooser = new QWidget(this);
    auto *chooser = new QVBoxLayout(m_chooser);
    chooser->setContentsMargins(0, 0, 0, 0);
    chooser->setSpacing(12);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    for (TerminalMode mode : allTerminalModes()) {
        const TerminalModeCard face = terminalModeCard(mode);
        auto *card = new QPushButton(m_chooser);
        card->setObjectName(mode == TerminalMode::inspect ? QStringLiteral("inspectCard") : QStringLiteral("takeOverCard"));
        card->setMinimumHeight(92);
        card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        card->setAutoDefault(false);
        auto *face_ = new QVBoxLayout(card);
        face_->setContentsMargins(12, 12, 12, 12);
        face_->setSpacing(6);
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(6);
        titleRow->addWidget(symbolLabel(face.symbol, 16, Theme::brandIndigo(), card));
        auto *cardTitle = new QLabel(face.title, card);
        cardTitle->setFont(headline);
        titleRow->addWidget(cardTitle, 1);
        face_->addLayout(titleRow);
        auto *description = new QLabel(face.description, card);
        description->setObjectName(QStringLiteral("description"));
        description->setWordWrap(true);
        // The palette's mid tone is a shade for frames, not for text: the secondary text tone reads.
        setUiFont(description, uiFont(11));
        setForeground(description, Theme::secondaryForeground());
        face_->addWidget(description);
        face_->addStretch(1);
        // The labels lie over the button and would take the clicks meant for it; transparent to
        // the mouse, they let the whole card act as one button.
        for (QLabel *label : card->findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(card, &QPushButton::clicked, this, [this, mode] { setMode(mode); });
        // Slot 0 is inspect and slot 1 the other mode. refresh uses the same mapping for both
        // arrays, so a third mode would need larger arrays and a new mapping in each place.
        m_cards[mode == TerminalMode::inspect ? 0 : 1] = card;
        m_cardDescriptions[mode == TerminalMode::inspect ? 0 : 1] = description;
        cards->addWidget(card, 1);
    }
    chooser->addLayout(cards);
    m_notice = new QLabel(QStringLiteral("This project runs agents on this computer, so the shell does too."), m_chooser);
    m_notice->setObjectName(QStringLiteral("hostNotice"));
    chooser->addWidget(captionRow(QStringLiteral("exclamationmark.shield.fill"), Theme::brandAmber(), m_notice, m_chooser));
    m_errorLine = new QLabel(m_chooser);
    m_errorLine->setObjectName(QStringLiteral("error"));
    chooser->addWidget(captionRow(QStringLiteral("xmark.octagon.fill"), Theme::brandCoral(), m_errorLine, m_chooser));
    auto *openRow = new QHBoxLayout;
    openRow->addStretch(1);
    m_open = new QPushButton(Symbols::icon(QStringLiteral("play.fill"), Qt::white), QStringLiteral("Open Terminal"), m_chooser);
    m_open->setObjectName(QStringLiteral("open"));
    m_open->setDefault(true);
    m_open->setMinimumWidth(140);
    // The bar sits in a layout inside the button, so it appears where the caption was; refresh
    // clears the caption and the icon while it shows.
    auto *busy = new QHBoxLayout(m_open);
    busy->setContentsMargins(30, 0, 30, 0);
    m_progress = new QProgressBar(m_open);
    // An equal minimum and maximum make Qt draw a busy bar without a percentage, as the length of
    // an open is not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(6);
    m_progress->setTextVisible(false);
    m_progress->hide();
    busy->addWidget(m_progress);
    connect(m_open, &QPushButton::clicked, this, &TerminalSheet::openTerminal);
    openRow->addWidget(m_open);
    chooser->addLayout(openRow);
    m_column->addWidget(m_chooser);

    m_endedLine = new QLabel(this);
    m_endedLine->setObjectName(QStringLiteral("ended"));
    // Made here but put into the column only by finishOpen, so that it lands below the terminal.
    m_endedRow = captionRow(QStringLiteral("stop.circle"), palette().color(QPalette::PlaceholderText), m_endedLine, this);
    m_endedRow->hide();

    if (m_orchestrator)
        connect(m_orchestrator, &Orchestrator::configChanged, this, &TerminalSheet::refresh);
    refresh();
}

// Covers a sheet deleted without being dismissed first, for instance along with its parent. After
// done() the call does nothing.
TerminalSheet::~TerminalSheet()
{
    closePlan();
}

void TerminalSheet::setMode(TerminalMode mode)
{
    // The mode belongs to the plan once one is open.
    if (m_plan)
        return;
    m_mode = mode;
    refresh();
}

// Safe to call repeatedly, as configChanged does: everything is set afresh from the members and
// the old pill is deleted before a new one goes in. An open plan, not the chosen card, decides
// between the chooser and the terminal layout.
void TerminalSheet::refresh()
{
    const bool open = m_plan.has_value();
    setMinimumWidth(open ? 940 : 560);
    m_cancel->setText(open ? QStringLiteral("Close") : QStringLiteral("Cancel"));
    m_chooser->setVisible(!open);
    m_pill->setVisible(open);
    m_location->setVisible(open);
    if (open) {
        // A pill gets its mode at construction, so it is replaced rather than updated. Deleting
        // the old one also takes it out of the header's layout, which frees index 2.
        delete m_pill;
        m_pill = new PillWidget(terminalModePill(m_plan->mode), this);
        m_pill->setObjectName(QStringLiteral("modePill"));
        if (auto *header = qobject_cast<QHBoxLayout *>(m_column->itemAt(0)->layout()))
            header->insertWidget(2, m_pill);
        m_location->setText(m_plan->location);
    }
    for (TerminalMode mode : allTerminalModes()) {
        const bool selected = mode == m_mode;
        m_cards[mode == TerminalMode::inspect ? 0 : 1]->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; background: %1; border: 1.5px solid %2; border-radius: 12px; }")
                .arg(selected ? cssColor(Theme::brandIndigo(), 0.18) : cssColor(QColor(128, 128, 128), 0.06),
                     selected ? cssColor(Theme::brandIndigo()) : QStringLiteral("transparent")));
    }
    // Read again at each refresh, since a config change can alter where the agents run; the notice
    // and both card descriptions depend on it.
    const bool onHost = showsHostNotice(m_orchestrator ? m_orchestrator->config() : nullptr);
    m_notice->parentWidget()->setVisible(onHost);
    for (TerminalMode mode : allTerminalModes())
        m_cardDescriptions[mode == TerminalMode::inspect ? 0 : 1]->setText(terminalModeCard(mode, onHost).description);
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->parentWidget()->setVisible(m_error.has_value());
    // Taking over is marked in amber; inspecting uses the project's own colour, or colour 0 when
    // the orchestrator is gone.
    const QColor tint = m_mode == TerminalMode::takeOver
        ? Theme::brandAmber()
        : Theme::projectColor(m_orchestrator ? m_orchestrator->project().colorIndex : 0);
    m_open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; padding: 6px 14px; }")
                              .arg(cssColor(Theme::fillUnderWhite(tint))));
    m_open->setEnabled(!m_opening);
    m_open->setText(m_opening ? QString() : QStringLiteral("Open Terminal"));
    m_open->setIcon(m_opening ? QIcon() : Symbols::icon(QStringLiteral("play.fill"), Qt::white));
    m_progress->setVisible(m_opening);
    // Two levels of optional: the outer one is empty until the session ends, and the inner one is
    // empty when it ended without an exit status. The outer one alone decides whether the line
    // shows.
    if (m_ended) {
        m_endedLine->setText(sessionEndedText(*m_ended, m_plan ? m_plan->mode : m_mode));
        m_endedRow->show();
    }
}

void TerminalSheet::openTerminal()
{
    // A second open could leave a plan that nobody closes, so one is refused while another runs,
    // once a plan exists and after dismissal. A failed open leaves all three conditions clear, so
    // the button can try again.
    if (m_opening || m_plan || m_dismissed)
        return;
    // Set before the coroutine starts, because a QCoro task runs from the moment it is called: if
    // it finished at once, setting the flag afterwards would leave the button busy for good.
    m_opening = true;
    refresh();
    runOpen(this, m_orchestrator, m_identifier, m_mode, m_services);
}

// Static, with every parameter by value, because the coroutine can outlive the sheet: its frame
// keeps its own copies, and the two QPointers turn null if their objects are deleted while it
// waits.
QCoro::Task<> TerminalSheet::runOpen(QPointer<TerminalSheet> self, QPointer<Orchestrator> orchestrator,
                                     QString identifier, TerminalMode mode, TerminalServices services)
{
    auto opening = corvane::openTerminal(orchestrator, identifier, mode, services);
    Result<TerminalPlan, TerminalError> result = co_await opening;
    // Both checks are needed: the sheet may be deleted, or dismissed but not yet deleted. In the
    // second case a terminal must not be built in a hidden dialog whose closePlan has already run.
    if (self && !self->m_dismissed) {
        self->finishOpen(std::move(result));
        co_return;
    }
    // The sheet went away while the open ran: nobody will ever close this plan, so it is closed
    // now (hold released, container and address freed, branch saved).
    if (result)
        co_await corvane::closeTerminal(orchestrator, std::move(result).value(), services);
}

// On failure the plan stays empty, so refresh keeps the chooser up with the error in it. On
// success the plan is stored first, since the host is built from it and refresh reads its mode and
// location.
void TerminalSheet::finishOpen(Result<TerminalPlan, TerminalError> result)
{
    if (!result) {
        m_error = result.error().description();
        m_opening = false;
        refresh();
        return;
    }
    m_plan = std::move(result).value();
    m_error.reset();
    m_opening = false;
    QPointer<TerminalSheet> self(this);
    // The callback holds the sheet through a QPointer, since the end of a session is reported
    // later from the event loop, when the sheet may be gone.
    m_host = new TerminalHost(*m_plan, [self](std::optional<int> status) {
        if (!self)
            return;
        self->m_ended = status;
        self->refresh();
    }, this);
    m_host->setObjectName(QStringLiteral("terminalHost"));
    m_host->setMinimumSize(900, 520);
    // Only the host has a stretch factor, so it takes the extra height when the sheet grows and
    // the ended line keeps its own.
    m_column->addWidget(m_host, 1);
    m_column->addWidget(m_endedRow);
    refresh();
}

// Cancel, Escape and closing the window all come through here by way of reject(). The flag is set
// first, so that an open still running closes its own plan when it arrives; a plan already here is
// closed before the dialog hides.
void TerminalSheet::done(int result)
{
    m_dismissed = true;
    closePlan();
    QDialog::done(result);
}

void TerminalSheet::closePlan()
{
    if (!m_plan || m_planClosed)
        return;
    // A flag of its own, since m_plan is kept: plan() still returns it, and openTerminal still
    // refuses to start another. Set before the work, it lets done() and the destructor both call
    // this with a single close as the result.
    m_planClosed = true;
    // The shell stops with its view; the close runs on after the sheet is gone.
    delete m_host;
    // host() returns this pointer, so it must not keep the address of the deleted widget.
    m_host = nullptr;
    corvane::closeTerminal(m_orchestrator, *m_plan, m_services);
}

// Null also when the model has no terminal target at all. The services are left at their default,
// the shared ones.
QDialog *makeTerminalSheet(AppModel &model, QWidget *parent)
{
    const auto target = model.terminalTarget();
    if (!target)
        return nullptr;
    Orchestrator *orchestrator = model.orchestratorFor(target->projectID);
    if (!orchestrator)
        return nullptr;
    return new TerminalSheet(orchestrator, target->identifier, parent);
}

MainWindow::SheetFactory terminalSheetFactory(AppModel &model)
{
    // Captures the model by reference, so the model must outlive the factory. Any sheet name other
    // than "terminal" gives null.
    return [&model](const QString &sheet, QWidget *parent) -> QDialog * {
        return sheet == u"terminal" ? makeTerminalSheet(model, parent) : nullptr;
    };
}

} // namespace corvane
