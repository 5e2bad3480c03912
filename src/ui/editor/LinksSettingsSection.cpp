/*
 * Builds the settings card for package links, service links, project sharing and the place where
 * other projects' tasks land. The constructor makes the fixed controls; setInputs() stores the
 * project names and problems, and setState() then fills the card from a config and its document,
 * so new inputs show only after the next setState(). A user's change doesn't touch the card's
 * stored document: it goes out as an edit through the binding, and the card shows what setState()
 * brings back. Links are added and changed in a sheet, one at a time, which saves through the same
 * binding.
 */
#include "ui/editor/LinksSettingsSection.h"

#include "orchestrator/Preflight.h"
#include "ui/sandboxes/LinkEditorSheet.h"
#include "ui/sandboxes/LinksSectionLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

using namespace LinksSection;

namespace {

// A row's control that takes the row's whole width, its wrapped captions as tall as they need.
QWidget *wideControl(QWidget *parent)
{
    auto *widget = new QWidget(parent);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
    return widget;
}

} // namespace

LinkDetailLabel::LinkDetailLabel(QWidget *parent) : QWidget(parent)
{
    setUiFont(this, uiFont(11, QFont::Normal, true));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A new text can need another number of lines, so the layout is told to measure again. The tooltip
// and accessible name keep the whole text, even where fitted() cuts the drawn one.
void LinkDetailLabel::setFullText(const QString &text)
{
    m_full = text;
    setPlainToolTip(this, text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

// One line is enough for a text within perLine(); a longer one gets two, since fitted() cuts
// whatever goes beyond them. At 28 characters a line, a text of 28 takes one line and one of 29
// takes two.
int LinkDetailLabel::heightForWidth(int width) const
{
    return fontMetrics().lineSpacing() * (m_full.size() > perLine(width) ? 2 : 1);
}

void LinkDetailLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::secondaryForeground());
    // Breaking anywhere matches the plain character count of perLine(). Breaks at word ends could
    // leave a line half empty and push text past the two lines that heightForWidth() asks for.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, fitted(width()));
}

// Counts the characters that fit in one line, rounded down: 200 pixels at 7 a character give 28.
// The advance is held at 1 or more, which rules out a division by zero, and the result too, even
// at a width of zero.
qsizetype LinkDetailLabel::perLine(int width) const
{
    // Monospaced: every character takes the width of one.
    const qreal advance = std::max<qreal>(1.0, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
    return std::max<qsizetype>(1, qsizetype(width / advance));
}

// Returns the text whole if two lines hold it, otherwise its two ends around an ellipsis. At 28
// characters a line there is room for 56; a text of 60 then keeps 55, as the ellipsis takes one
// place: 27 from the start and 28 from the end.
QString LinkDetailLabel::fitted(int width) const
{
    const qsizetype room = 2 * perLine(width);
    if (m_full.size() <= room)
        return m_full;
    const qsizetype kept = std::max<qsizetype>(room - 1, 2);
    return m_full.left(kept / 2) + QChar(0x2026) + m_full.right(kept - kept / 2);
}

// One link as a card. It knows nothing of the document: its owner passes in what the two buttons
// do and hands it the content through display().
class LinkItemRow : public QWidget
{
public:
    LinkItemRow(std::function<void()> edit, std::function<void()> remove, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("linkRow"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        m_symbol = new QLabel(this);
        m_symbol->setFixedWidth(18);
        m_symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        m_title = new ElidedLabel(this);
        m_title->setDataText(true);
        m_title->setObjectName(QStringLiteral("title"));
        setUiFont(m_title, uiFont(13, QFont::Medium, true));
        column->addWidget(m_title);
        m_detail = new LinkDetailLabel(this);
        m_detail->setObjectName(QStringLiteral("detail"));
        column->addWidget(m_detail);
        m_status = new SymbolCaption(this);
        m_status->setObjectName(QStringLiteral("status"));
        column->addWidget(m_status);
        row->addLayout(column, 1);
        auto button = [this](const QString &symbol, const QString &name, const QColor &color, std::function<void()> action) {
            QToolButton *tool = iconButton(symbol, name, name.toLower(), color, this);
            connect(tool, &QToolButton::clicked, this, std::move(action));
            return tool;
        };
        row->addWidget(button(QStringLiteral("pencil"), QStringLiteral("Edit"), Theme::secondaryForeground(), std::move(edit)), 0,
                       Qt::AlignTop);
        row->addWidget(button(QStringLiteral("trash"), QStringLiteral("Remove"), Theme::brandCoral(), std::move(remove)), 0,
                       Qt::AlignTop);
    }

    // Refills the existing widgets, so a row can show another link once the list has shifted. The
    // copy stored at the end is what showRows() compares against to leave unchanged rows alone.
    void display(const LinkRow &shown)
    {
        setSymbolPixmap(m_symbol, shown.symbol, QSize(14, 14), QBrush(Theme::secondaryForeground()));
        m_title->setFullText(shown.title);
        m_detail->setFullText(shown.detail);
        // With no status the caption is just hidden and keeps its old text; symbol, text and color
        // are set again before it next shows.
        if (shown.status)
            m_status->set(shown.status->ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                          shown.status->text, shown.status->ok ? Theme::brandMint() : Theme::brandAmber());
        m_status->setVisible(shown.status.has_value());
        m_shown = shown;
    }
    const LinkRow &shown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Window);
        fill.setAlphaF(0.5);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, fill);
    }

private:
    QLabel *m_symbol;
    ElidedLabel *m_title;
    LinkDetailLabel *m_detail;
    SymbolCaption *m_status;
    LinkRow m_shown;
};

LinksSettingsSection::LinksSettingsSection(DocumentBinding binding, QWidget *parent)
    : FormSection(QStringLiteral("Links"), QStringLiteral("link"),
                  QStringLiteral("Packages and services from outside this repository. Tokens are read from Project → Environment and "
                                 "never written to files. Another Plindor project's code or app is only used if that project lists "
                                 "this one under Share with, and its agents can file tasks there only if it lists this one under "
                                 "Accept tasks from."),
                  parent),
      m_binding(std::move(binding))
{
    setObjectName(QStringLiteral("section:Links"));
    addRow(QStringLiteral("Packages"), QStringLiteral("Code the agent installs or builds against."),
           linkColumn(LinkDraft::Kind::package, QStringLiteral("Add package"), m_packageRows));
    addRow(QStringLiteral("Services"), QStringLiteral("Apps the agent's code calls. The address is in the variable you name."),
           linkColumn(LinkDraft::Kind::service, QStringLiteral("Add service"), m_serviceRows));
    addRow(QStringLiteral("Share with"), QStringLiteral("Projects allowed to use this project's code and run its app."),
           projectListRow(QStringLiteral("share_with"), m_shareWith, m_addShare));
    addRow(QStringLiteral("Accept tasks from"),
           QStringLiteral("Projects whose agents may file tasks here when part of their fix belongs in this project."),
           projectListRow(QStringLiteral("accept_tasks_from"), m_acceptFrom, m_addAccept));

    QWidget *landing = wideControl(this);
    auto *landingColumn = new QVBoxLayout(landing);
    landingColumn->setContentsMargins(0, 0, 0, 0);
    landingColumn->setSpacing(4);
    m_landing = new Picker(landing);
    m_landing->setObjectName(QStringLiteral("landingState"));
    connect(m_landing, &Picker::picked, this, [this](const QVariant &value) {
        const QString state = value.toString();
        m_binding.edit([state](WorkflowDocument &doc) { return LinkEdits::writeLandingState(doc, state); });
    });
    landingColumn->addWidget(m_landing, 0, Qt::AlignLeft);
    m_landingWarning = new SymbolCaption(landing);
    m_landingWarning->setObjectName(QStringLiteral("landingWarning"));
    m_landingWarning->set(QStringLiteral("exclamationmark.shield.fill"),
                          QStringLiteral("Tasks written by another project's agent run here without review, with this project's secrets."),
                          Theme::brandAmber());
    landingColumn->addWidget(m_landingWarning);
    m_landingRow = addRow(QStringLiteral("Their tasks land in"), QStringLiteral("Backlog: a person reviews each one before an agent runs it."),
                          landing);

    m_problemList = new ProblemList(this);
    m_problemList->setObjectName(QStringLiteral("linkProblems"));
    contentLayout()->addWidget(m_problemList);
}

QWidget *LinksSettingsSection::linkColumn(LinkDraft::Kind kind, const QString &addText, QVBoxLayout *&rows)
{
    QWidget *column = wideControl(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    rows = new QVBoxLayout;
    rows->setSpacing(6);
    layout->addLayout(rows);
    auto *add = new Button(addText, ButtonKind::Glass, std::nullopt, ControlSize::Small, column);
    add->setSymbol(QStringLiteral("plus"));
    add->setObjectName(kind == LinkDraft::Kind::package ? QStringLiteral("addPackage") : QStringLiteral("addService"));
    connect(add, &QPushButton::clicked, this, [this, kind] { openEditor(LinkDraft::added(kind)); });
    layout->addWidget(add, 0, Qt::AlignLeft);
    return column;
}

// Builds a chip list with an add button for the document list named by key, and hands both back
// through the reference arguments. The button's menu starts empty and is filled by showAddMenu().
QWidget *LinksSettingsSection::projectListRow(const QString &key, ChipEditor *&chips, QToolButton *&add)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    chips = new ChipEditor(QStringLiteral("project"), [this, key](const QStringList &names) {
        m_binding.edit([key, names](WorkflowDocument &doc) { return LinkEdits::writeProjectList(doc, key, names); });
    }, row);
    chips->setObjectName(key);
    layout->addWidget(chips, 1);
    add = iconButton(QStringLiteral("plus.circle"), QStringLiteral("Add a project"), QStringLiteral("add:") + key, Theme::secondaryForeground(),
                     row);
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    add->setMenu(new QMenu(add));
    layout->addWidget(add, 0, Qt::AlignTop);
    return row;
}

// Only stores the values. openEditor() uses the project names from here too, so a sheet opened
// later gets the latest ones.
void LinksSettingsSection::setInputs(const QString &projectName, const QList<LinkedProjectInfo> &otherProjects,
                                     const QStringList &problems)
{
    m_projectName = projectName;
    m_others = otherProjects;
    m_problems = problems;
}

void LinksSettingsSection::setState(const ServiceConfig &config, const WorkflowDocument &doc)
{
    // Both copies are stored before anything else, because showRows() reads m_doc rather than an
    // argument.
    m_config = config;
    m_doc = doc;
    showRows(LinkDraft::Kind::package, m_packageRows, m_packages);
    showRows(LinkDraft::Kind::service, m_serviceRows, m_services);

    const LinkSettings &links = config.links;
    m_shareWith->setValues(links.shareWith);
    m_acceptFrom->setValues(links.acceptTasksFrom);
    showAddMenu(m_addShare, QStringLiteral("share_with"), links.shareWith);
    showAddMenu(m_addAccept, QStringLiteral("accept_tasks_from"), links.acceptTasksFrom);

    // Where tasks land matters only when some project may file them, so an empty accept list hides
    // the row. Its picker is filled all the same.
    m_landingRow->setVisible(!links.acceptTasksFrom.isEmpty());
    {
        // Filling the picker is not a choice by the user, so its signals are held back and can't
        // return as an edit. The options go in first because findData() searches among them.
        const QSignalBlocker blocker(m_landing);
        QList<LinkEditor::PickerOption> options;
        for (const LandingOption &option : landingOptions(config))
            options.append({option.label, option.name});
        setPickerOptions(m_landing, options);
        m_landing->setCurrentIndex(m_landing->findData(links.linkedTaskState));
    }
    m_landingWarning->setVisible(landingStateRunsUnreviewed(config));
    m_problemList->setProblems(problemList(links.errors, m_problems));
}

// Works in two steps: the rows are matched to the number of links, then each gets the content for
// its position. With links A, B and C, removing A leaves positions 0 and 1, whose rows now show B
// and C, while position 2 is no longer in the list.
void LinksSettingsSection::showRows(LinkDraft::Kind kind, QVBoxLayout *rows, QHash<int, LinkItemRow *> &shown)
{
    const JSONValue::Array list = LinkEdits::linkList(m_doc, kind);
    // Rows are kept by position: a row's Remove shortens the list from within its own click.
    syncKeyedRows(shown, rowPositions(list.size()), rows, 0, [this, kind](int position) {
        return new LinkItemRow(
            [this, kind, position] {
                // The position may hold another link than when the row was made, so the entry is
                // looked up at the click, and a position past the end opens nothing.
                const JSONValue::Array current = LinkEdits::linkList(m_doc, kind);
                if (position < current.size())
                    openEditor(LinkDraft::editing(kind, position, current.at(position)));
            },
            [this, kind, position] {
                m_binding.edit([kind, position](WorkflowDocument &doc) { return LinkEdits::removeEntry(doc, kind, position); });
            },
            this);
    });
    // Needs the sync above to have made a row for each position: shown[i] with a missing key would
    // insert a null pointer and then use it.
    for (int i = 0; i < list.size(); ++i) {
        const LinkRow row = kind == LinkDraft::Kind::package ? packageRow(list.at(i), m_projectName, m_others)
                                                             : serviceRow(list.at(i), m_projectName, m_others);
        if (!(shown[i]->shown() == row))
            shown[i]->display(row);
    }
}

void LinksSettingsSection::showAddMenu(QToolButton *add, const QString &key, const QStringList &current)
{
    const QStringList names = addableProjects(current, m_others);
    add->setVisible(!names.isEmpty());
    // Made again only when the names change: the form refreshes on every edit, and a menu open
    // under the pointer must stay.
    const QStringList entries = names + QStringList{QStringLiteral("\n")} + current;
    // Each menu action holds a copy of the current list, so that list is compared too; otherwise
    // an unchanged set of names could keep actions that write back an old list. The separator
    // tells names a and b with an empty list from name a with list b. It is also there when both
    // are empty, so the first call, which finds no property, builds the menu.
    if (add->property("entries").toStringList() == entries)
        return;
    add->setProperty("entries", entries);
    QMenu *menu = add->menu();
    menu->clear();
    for (const QString &name : names)
        // A menu reads "&" as the mark of a shortcut letter; a project's name is shown as written.
        menu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), this, [this, key, current, name] {
            m_binding.edit([key, names = current + QStringList{name}](WorkflowDocument &doc) {
                return LinkEdits::writeProjectList(doc, key, names);
            });
        });
}

// Opens the sheet for a new or an existing link. The sheet needs the sandbox provider from the
// config, so nothing happens before the first setState().
void LinksSettingsSection::openEditor(const LinkDraft &draft)
{
    if (!m_config)
        return;
    if (m_sheet)
        m_sheet->close();
    // The names, provider and taken variables are those of this moment, while saving edits the
    // document that the binding passes in. The callback copies draft because it is a reference and
    // the sheet outlives this call.
    auto *sheet = new LinkEditorSheet(draft, m_projectName, m_others, effectiveSandboxProvider(*m_config),
                                      takenEnv(LinkEdits::linkList(m_doc, LinkDraft::Kind::service), draft),
                                      [this, draft](const JSONValue &object) {
                                          return m_binding.edit([&](WorkflowDocument &doc) { return LinkEdits::saveFromEditor(doc, draft, object); });
                                      },
                                      this);
    // open() returns at once, so the sheet deletes itself when it is finished; m_sheet is a
    // QPointer and turns null with it.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_sheet = sheet;
    sheet->open();
}

} // namespace corvane
