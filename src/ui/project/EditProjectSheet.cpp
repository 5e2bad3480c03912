/*
 * Builds the dialog that edits one project: its name, switches, colour and icon, and the variables
 * and test logins kept for it in the login keyring. Edits go into working copies, m_project,
 * m_variables and m_logins, so closing the sheet without saving drops them. loadSecrets fills the
 * two lists once the store has been read and keeps a second copy of each as the baseline that
 * updateSave and save compare against. Handlers change a working copy first and then call edited,
 * which works out again whether Save is available. save writes the project at once and hands the
 * lists to the coroutine finishSave, which waits for the keyring and closes the sheet only when
 * nothing went wrong.
 */
#include "ui/project/EditProjectSheet.h"

#include "app/AppModel.h"
#include "browser/TestLogins.h"
#include "orchestrator/Orchestrator.h"
#include "ui/project/PageSymbols.h"
#include "ui/project/ProjectLogic.h"
#include "ui/settings/KeyringGate.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsLogic.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"
#include "workflow/ServiceConfig.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The name is what goes into the project's symbol, while the position here is the cell's button
// id, so the order can change without touching saved projects. A project whose symbol is not in
// the list opens with no cell chosen and keeps its symbol until one is clicked.
const QStringList iconChoices{"square.stack.3d.up.fill", "app.badge.fill", "globe", "server.rack", "iphone", "cpu",
                              "bolt.fill", "leaf.fill", "flame.fill", "cube.fill", "paintbrush.fill",
                              "gamecontroller.fill", "chart.bar.fill", "lock.shield.fill"};

// The two explanations under the host switch; showHost swaps them, and their colour, as the switch
// moves.
const QString hostOff = QStringLiteral(
    "Off (recommended): agents must run in a Docker or Cloudflare sandbox. A project without one pauses until you "
    "enable a sandbox in WORKFLOW.md or turn this on.");
const QString hostOn = QStringLiteral(
    "On: if WORKFLOW.md has no sandbox, agents and hooks run as you, with access to your files, keyring prompts, SSH "
    "keys and network. A prompt-injected agent can do anything you can. Agents can also edit WORKFLOW.md on their "
    "branch.");


// Word wrap lets the long explanations grow downwards instead of widening the form.
QLabel *caption(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = styledLabel(text, uiFont(11), color, parent);
    label->setWordWrap(true);
    return label;
}

// The object name is more than a label: the Add Variable handler looks up the field called "name"
// in a new row to give it the focus.
TextField *field(const QString &text, const QString &placeholder, const QString &name, QWidget *parent)
{
    auto *edit = new TextField(placeholder, parent);
    edit->setObjectName(name);
    edit->showText(text);
    return edit;
}

// A kept secret is never put back into its field (where typing would add to it): the field
// says it is set, and what is typed replaces it. The line edit carries `name`.
SecretField *secret(const QString &placeholder, const QString &name, bool removable, QWidget *parent)
{
    auto *edit = new SecretField(placeholder, parent);
    edit->field()->setObjectName(name);
    edit->setRemovable(removable);
    return edit;
}

// Looks an entry up by id and returns a pointer into the caller's list, so it holds only as long
// as that list is unchanged. Null means the entry was not in the list, as with a row added in this
// sheet; callers then take the stored secret as empty.
template <typename Entry>
const Entry *entryOf(const QList<Entry> &list, const QUuid &id)
{
    for (const Entry &entry : list)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// The fixed part of the note; showKeyringNotes adds a sentence on where the values are kept, which
// is why that sentence brings its own leading space.
const QString variablesText = QStringLiteral(
    "Only for this project, on top of Settings → Environment (same names win here). Referenced as $NAME in WORKFLOW.md; "
    "sandboxes get only the names listed in docker.env. ANTHROPIC_API_KEY, CLAUDE_CODE_OAUTH_TOKEN, OPENAI_API_KEY and "
    "CORVANE_GATEWAY_API_KEY / LITELLM_API_KEY here replace the global credentials for this project.");
const QString loginsText = QStringLiteral(
    "Test accounts the agent can sign in with (browser_sign_in): Plindor fills the form in its browser, only on these "
    "origins, so the password isn't in its prompt or tool results. The agent shares the sandbox with the browser and "
    "could still read a filled-in password from the page, so use test accounts only. Needs browser.enabled with Docker "
    "or Cloudflare.");

Button *addRowButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new Button(text, ButtonKind::Glass, std::nullopt, ControlSize::Small, parent);
    button->setObjectName(name);
    button->setSymbol(QStringLiteral("plus"));
    // A push button in a dialog is auto-default unless told otherwise, and would then take the
    // Enter key from Save while it has the focus.
    button->setAutoDefault(false);
    return button;
}

// A palette colour as a 20 pt circle of its gradient; the chosen one carries a white ring inside
// its edge, with a faint outline around it so the ring also reads on a light window.
class ColorSwatch : public QAbstractButton
{
public:
    ColorSwatch(const QColor &color, QWidget *parent) : QAbstractButton(parent), m_color(color)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // The 20 pt circle plus 2 on each side, the room the outline and the focus ring need
        // outside it.
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::standardGradient(m_color, circle));
        p.drawEllipse(circle);
        if (isChecked()) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            // The circle spans 2 to 22, so this ring's path runs from 3 to 21; with a pen 2 wide
            // it covers 2 to 4 and stays flush with the circle's edge.
            p.drawEllipse(circle.adjusted(1, 1, -1, -1));
            QColor outline = palette().color(QPalette::WindowText);
            outline.setAlphaF(0.35);
            p.setPen(QPen(outline, 1));
            // The path runs from 0.5 to 23.5, so a pen 1 wide fills exactly the outermost unit of
            // the 24 wide widget. Moving it further out would clip it.
            p.drawEllipse(circle.adjusted(-1.5, -1.5, 1.5, 1.5));
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.setBrush(Qt::NoBrush);
            // Inset by half the pen's 1.5 width so that the stroke ends at the widget's edge. It
            // lies over the outline of a chosen swatch.
            p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }

private:
    QColor m_color;
};

// One icon choice: the symbol in a 26 pt cell, tinted with the project's colour while chosen.
class IconCell : public QAbstractButton
{
public:
    IconCell(const QString &symbol, QWidget *parent) : QAbstractButton(parent), m_symbol(symbol)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(28, 28);
        setToolTip(symbol);
    }
    // The tint is this class's own state, so Qt does not know that it changed and the repaint has
    // to be asked for.
    void setTint(const QColor &tint)
    {
        m_tint = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF cell = QRectF(rect()).adjusted(1, 1, -1, -1);
        // Being chosen wins over being hovered: a chosen cell keeps its tint at 0.3 under the
        // pointer, and the faint 0.08 fill shows on the others.
        if (isChecked() || underMouse()) {
            QColor fill = isChecked() ? m_tint : palette().color(QPalette::WindowText);
            fill.setAlphaF(isChecked() ? 0.3 : 0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(cell, 6, 6);
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(cell, 6, 6);
        }
        const QIcon icon = pageIcon(m_symbol, palette().color(QPalette::WindowText));
        // Six off each side of the 28 wide cell leaves a 16 by 16 symbol.
        icon.paint(&p, rect().adjusted(6, 6, -6, -6));
    }
    // paintEvent reads underMouse, so entering and leaving must each trigger a repaint or the
    // hover fill would appear late or linger.
    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    QString m_symbol;
    QColor m_tint;
};

} // namespace

// Copies the project, so nothing outside the sheet changes before save. The model may be null:
// there is then no store to wait for, and save returns without doing anything.
EditProjectSheet::EditProjectSheet(const Project &project, AppModel *model, QWidget *parent)
    : Sheet(parent), m_project(project), m_model(model)
{
    setObjectName(QStringLiteral("editProjectSheet"));
    setWindowTitle(QStringLiteral("Edit Project"));
    resize(640, 720);
    QVBoxLayout *content = contentLayout();

    auto *header = new QHBoxLayout;
    header->addWidget(styledLabel(QStringLiteral("Edit Project"), uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this));
    header->addStretch(1);
    content->addLayout(header);

    // The keyring is asked to unlock as the sheet opens; until then its secrets are read-only.
    m_gate = new KeyringGate(m_model ? m_model->secrets() : nullptr, this);
    content->addWidget(m_gate);
    connect(m_gate, &KeyringGate::closedChanged, this, &EditProjectSheet::updateSave);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(transparentScrollStyle());
    styleScrollBars(scroll);
    auto *formBox = new QWidget(scroll);
    formBox->setAutoFillBackground(false);
    auto *form = new QVBoxLayout(formBox);
    form->setContentsMargins(0, 0, 12, 0); // the fields line up with the title; room for the scroll bar
    form->setSpacing(12);
    // The project's own fields, their titles in one column.
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(10);
    fields->setColumnStretch(1, 1);
    // The grid row being filled. A title is placed on the current row and the widget beside it
    // moves the count on, so title has to be called before the line++ of its row.
    int line = 0;
    const auto title = [&](const QString &text) {
        fields->addWidget(plainLabel(text, formBox), line, 0, Qt::AlignLeft | Qt::AlignVCenter);
    };
    m_name = new TextField(formBox);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->showText(project.name);
    // textEdited reports typing only, not text set by code, so filling the field does not count as
    // an edit.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_project.name = text;
        edited();
    });
    title(QStringLiteral("Name"));
    fields->addWidget(m_name, line++, 1);
    // Cutting the path in the middle keeps both its start and the file name readable.
    auto *workflow = new ElidedLabel(formBox, Qt::ElideMiddle);
    workflow->setDataText(true);
    setUiFont(workflow, uiFont(11, QFont::Normal, true));
    setForeground(workflow, Theme::secondaryForeground());
    workflow->setFullText(project.workflowPath);
    title(QStringLiteral("Workflow"));
    fields->addWidget(workflow, line++, 1);

    const auto toggleRow = [formBox](const QString &text, ToggleSwitch *toggle) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(toggle);
        row->addWidget(plainLabel(text, formBox));
        row->addStretch(1);
        return row;
    };
    m_autoStart = new ToggleSwitch(formBox);
    m_autoStart->setObjectName(QStringLiteral("autoStart"));
    // Set before the handler is connected, so showing the stored value does not run it. The host
    // switch below follows the same order.
    m_autoStart->setChecked(project.autoStart);
    connect(m_autoStart, &QAbstractButton::toggled, this, [this](bool on) {
        m_project.autoStart = on;
        edited();
    });
    fields->addLayout(toggleRow(QStringLiteral("Start orchestrator when Plindor launches"), m_autoStart), line++, 1);
    m_allowHost = new ToggleSwitch(formBox);
    m_allowHost->setObjectName(QStringLiteral("allowAgentsOnHost"));
    m_allowHost->setChecked(project.allowAgentsOnHost);
    fields->addLayout(toggleRow(QStringLiteral("Allow agents to run directly on this computer"), m_allowHost), line++, 1);
    m_hostText = caption(QString(), Theme::secondaryForeground(), formBox);
    fields->addWidget(m_hostText, line++, 1);
    // Reads m_project and not the switch, so the toggle handler has to store the new value before
    // calling this. It also runs once below to show the state the sheet opens with.
    auto showHost = [this] {
        m_hostText->setText(m_project.allowAgentsOnHost ? hostOn : hostOff);
        setForeground(m_hostText, m_project.allowAgentsOnHost ? Theme::brandAmber() : Theme::secondaryForeground());
    };
    connect(m_allowHost, &QAbstractButton::toggled, this, [this, showHost](bool on) {
        m_project.allowAgentsOnHost = on;
        showHost();
        edited();
    });
    showHost();

    // Colour swatches and icons.
    auto *colors = new QHBoxLayout;
    colors->setSpacing(4);
    auto *colorGroup = new QButtonGroup(this);
    // The button id is the colour index that goes into the project, while the tooltip counts from
    // one: index 0 reads "Color 1". The palette must hold at least eight colours, and an index
    // outside 0 to 7 leaves no swatch chosen.
    for (int index = 0; index < 8; ++index) {
        auto *swatch = new ColorSwatch(Theme::projectPalette().at(index), formBox);
        swatch->setObjectName(QStringLiteral("color-%1").arg(index));
        swatch->setToolTip(QStringLiteral("Color %1").arg(index + 1));
        swatch->setChecked(index == project.colorIndex);
        colorGroup->addButton(swatch, index);
        colors->addWidget(swatch);
    }
    colors->addStretch(1);
    title(QStringLiteral("Color"));
    fields->addLayout(colors, line++, 1);
    auto *icons = new QGridLayout;
    icons->setVerticalSpacing(6);
    icons->setHorizontalSpacing(6);
    // A button group is exclusive by default, so choosing a cell releases the previous one; the
    // swatches rely on the same.
    auto *iconGroup = new QButtonGroup(this);
    QList<IconCell *> cells;
    for (int i = 0; i < iconChoices.size(); ++i) {
        auto *cell = new IconCell(iconChoices.at(i), formBox);
        cell->setObjectName(QStringLiteral("icon-") + iconChoices.at(i));
        cell->setChecked(iconChoices.at(i) == project.symbol);
        cell->setTint(Theme::projectColor(project.colorIndex));
        iconGroup->addButton(cell, i);
        // Seven to a row: index 9 lands in row 1, column 2, and the fourteen choices fill two
        // rows.
        icons->addWidget(cell, i / 7, i % 7);
        cells << cell;
    }
    // An empty eighth column takes the spare width, which keeps the cells together at the left.
    icons->setColumnStretch(7, 1);
    connect(colorGroup, &QButtonGroup::idClicked, this, [this, cells](int index) {
        m_project.colorIndex = index;
        // All cells are tinted, not just the chosen one, since whichever is clicked next has to
        // show the new colour. The Save button takes it too, as a preview of the project's colour.
        for (IconCell *cell : cells)
            cell->setTint(Theme::projectColor(index));
        m_save->setKind(ButtonKind::Filled, Theme::projectColor(index));
        edited();
    });
    connect(iconGroup, &QButtonGroup::idClicked, this, [this](int index) {
        m_project.symbol = iconChoices.at(index);
        edited();
    });
    fields->addWidget(plainLabel(QStringLiteral("Icon"), formBox), line, 0, Qt::AlignLeft | Qt::AlignTop);
    fields->addLayout(icons, line++, 1);
    form->addLayout(fields);

    // Variables and test logins: read from the keyring before they can be edited or saved.
    m_reading = new QWidget(formBox);
    m_reading->setObjectName(QStringLiteral("readingSecrets"));
    auto *readingRow = new QHBoxLayout(m_reading);
    readingRow->setContentsMargins(0, 0, 0, 0);
    readingRow->setSpacing(8);
    readingRow->addWidget(new Spinner(14, Theme::secondaryForeground(), m_reading));
    readingRow->addWidget(caption(QStringLiteral("Reading the stored variables and test logins from your login keyring…"),
                                  Theme::secondaryForeground(), m_reading),
                          1);

    form->addWidget(styledLabel(QStringLiteral("Environment"), uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), formBox));
    form->addWidget(m_reading);
    m_lostNote = caption(SecretsStore::lostAtLastQuitText(), Theme::brandCoral(), formBox);
    m_lostNote->setObjectName(QStringLiteral("lostAtLastQuit"));
    m_lostNote->setVisible(false);
    form->addWidget(m_lostNote);
    m_variableRows = new QVBoxLayout;
    form->addLayout(m_variableRows);
    m_addVariable = addRowButton(QStringLiteral("Add Variable"), QStringLiteral("addVariable"), formBox);
    connect(m_addVariable, &QPushButton::clicked, this, [this] {
        // The new id is what ties the list entry to its row widget. The entry has to be in
        // m_variables before showVariables runs, and the row has to exist before its name field
        // can take the focus.
        m_variables.append({QUuid::createUuid(), {}, {}});
        edited();
        showVariables();
        if (QWidget *row = m_variableRowWidgets.value(m_variables.last().id))
            row->findChild<QLineEdit *>(QStringLiteral("name"))->setFocus();
    });
    form->addWidget(m_addVariable, 0, Qt::AlignLeft);
    m_variablesNote = caption(QString(), Theme::secondaryForeground(), formBox);
    m_variablesNote->setObjectName(QStringLiteral("variablesNote"));
    form->addWidget(m_variablesNote);

    // Test logins.
    form->addWidget(styledLabel(QStringLiteral("Test logins"), uiFont(14, QFont::DemiBold), palette().color(QPalette::WindowText), formBox));
    m_loginRows = new QVBoxLayout;
    form->addLayout(m_loginRows);
    m_addLogin = addRowButton(QStringLiteral("Add Test Login"), QStringLiteral("addLogin"), formBox);
    connect(m_addLogin, &QPushButton::clicked, this, [this] {
        int port = 3000;
        if (m_model)
            if (Orchestrator *o = m_model->orchestratorFor(m_project.id); o && o->config() && o->config()->preview.port)
                port = *o->config()->preview.port;
        TestLogin login;
        // Only the first login is given a name. Filling in the same one again would make two equal
        // names, which blocks Save.
        login.name = m_logins.isEmpty() ? QStringLiteral("admin") : QString();
        login.origins = {QStringLiteral("http://localhost:%1").arg(port)};
        m_logins.append(login);
        edited();
        showLogins();
    });
    form->addWidget(m_addLogin, 0, Qt::AlignLeft);
    m_loginsNote = caption(QString(), Theme::secondaryForeground(), formBox);
    m_loginsNote->setObjectName(QStringLiteral("loginsNote"));
    form->addWidget(m_loginsNote);
    form->addStretch(1);
    scroll->setWidget(formBox);
    content->addWidget(scroll, 1);

    // Why the last Save did not reach the disk or the keyring; it stays until the next Save.
    m_error = caption(QString(), Theme::brandCoral(), this);
    m_error->setObjectName(QStringLiteral("saveError"));
    m_error->setVisible(false);
    content->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new Button(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    // Rejecting is all that is needed, as the edits live in this sheet's members and go away with
    // it.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new Button(QStringLiteral("Save"), ButtonKind::Filled, Theme::projectColor(project.colorIndex), ControlSize::Regular, this);
    m_save->setObjectName(QStringLiteral("save"));
    // Enter saves the sheet; the other push buttons here give up auto-default for this.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &EditProjectSheet::save);
    buttons->addWidget(m_save);
    content->addLayout(buttons);

    // The lists are copied only once the store has read the keyring: until then they cannot be
    // edited and Save stays off, so a save never replaces stored variables with an empty list.
    // The project's own fields can be edited meanwhile; they are not in the keyring.
    if (SecretsStore *secrets = m_model ? m_model->secrets() : nullptr) {
        // The store reports its two parts separately and in either order. Both signals lead to
        // loadSecrets, which waits until storeRead finds both done.
        connect(secrets, &SecretsStore::loadedChanged, this, &EditProjectSheet::loadSecrets);
        connect(secrets, &SecretsStore::projectSecretsLoadedChanged, this, &EditProjectSheet::loadSecrets);
        connect(secrets, &SecretsStore::storedStateChanged, this, &EditProjectSheet::showKeyringNotes);
    }
    // Comes last because it touches the rows, the notes, the add buttons and Save, which must all
    // exist by now. It also covers a store that was read before the sheet opened and so may send
    // no further signal.
    loadSecrets();
}

// Having no store counts as read: the sheet then starts with empty lists instead of waiting for a
// signal that cannot come.
bool EditProjectSheet::storeRead() const
{
    const SecretsStore *secrets = m_model ? m_model->secrets() : nullptr;
    return !secrets || (secrets->loaded() && secrets->projectSecretsLoaded());
}

void EditProjectSheet::loadSecrets()
{
    // The lists are copied a single time. Without the flag, a later signal from the store would
    // overwrite what has been typed since.
    if (!m_secretsRead && storeRead()) {
        SecretsStore *secrets = m_model ? m_model->secrets() : nullptr;
        // One copy is edited and the other stays as it was read. The difference between them tells
        // updateSave whether there is anything to store and tells save which changes to carry
        // over.
        m_readVariables = m_variables = secrets ? secrets->projectVariables().value(m_project.id) : QList<SecretsStore::EnvVar>{};
        m_readLogins = m_logins = secrets ? secrets->projectLogins().value(m_project.id) : QList<TestLogin>{};
        m_secretsRead = true;
    }
    showKeyringNotes();
    m_reading->setVisible(!m_secretsRead);
    m_addVariable->setEnabled(m_secretsRead);
    m_addLogin->setEnabled(m_secretsRead);
    showVariables();
    showLogins();
}

void EditProjectSheet::showKeyringNotes()
{
    // Without a keyring what is entered here is kept in memory only: the notes say so. After a
    // refused save they claim nothing; the error under them says what was not stored.
    const SecretsStore *secrets = m_model ? m_model->secrets() : nullptr;
    // Three cases, tried in order: a loaded store without a keyring says so, a refused save says
    // nothing, and otherwise the note says the values are stored. Whether there is a keyring is
    // asked only after loading.
    const QString kept = secrets && secrets->loaded() && secrets->keyringUnavailable()
                             ? QLatin1Char(' ') + SettingsLogic::keyringUnavailableText
                         : m_keyringRefused ? QString()
                                            : QStringLiteral(" Stored in your login keyring.");
    m_variablesNote->setText(variablesText + kept);
    m_loginsNote->setText(loginsText + kept);
    m_lostNote->setVisible(secrets && secrets->projectSecretsLostAtLastQuit(m_project.id));
}

// The common end of the edit handlers. Call it after the working copy has changed, because
// updateSave judges the lists as they are at that moment.
void EditProjectSheet::edited()
{
    updateSave();
}

// Walks the layout, so the rows come back in the order shown, and skips layout items that hold no
// widget.
QList<QWidget *> EditProjectSheet::variableRows() const
{
    QList<QWidget *> rows;
    for (int i = 0; i < m_variableRows->count(); ++i)
        if (QWidget *w = m_variableRows->itemAt(i)->widget())
            rows << w;
    return rows;
}

QList<QWidget *> EditProjectSheet::loginRows() const
{
    QList<QWidget *> rows;
    for (int i = 0; i < m_loginRows->count(); ++i)
        if (QWidget *w = m_loginRows->itemAt(i)->widget())
            rows << w;
    return rows;
}

// Rows are kept by the variable's id: adding or removing one leaves the others (and the field
// being typed in) alone.
void EditProjectSheet::showVariables()
{
    // The order of the ids is the order of the rows, taken straight from m_variables.
    QList<QUuid> ids;
    for (const SecretsStore::EnvVar &variable : std::as_const(m_variables))
        ids << variable.id;
    syncKeyedRows(m_variableRowWidgets, ids, m_variableRows, 0,
                  [this](const QUuid &id) {
                      for (const SecretsStore::EnvVar &variable : std::as_const(m_variables))
                          if (variable.id == id)
                              return variableRow(variable);
                      // The cast gives both returns the type QWidget pointer; with a bare nullptr
                      // the lambda's return type could not be deduced.
                      return static_cast<QWidget *>(nullptr);
                  });
}

// Builds the row for one variable and wires it to m_variables. Since a row is kept while its id
// stays in the list, its handlers have to keep the badges and the secret field up to date
// themselves.
QWidget *EditProjectSheet::variableRow(const SecretsStore::EnvVar &variable)
{
    QWidget *box = m_addVariable->parentWidget();
    const QMap<QString, QString> globals = m_model && m_model->secrets() ? m_model->secrets()->variableDictionary()
                                                                         : QMap<QString, QString>{};
    auto *row = new QWidget(box);
    row->setObjectName(QStringLiteral("variable"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *name = field(variable.name, QStringLiteral("NAME"), QStringLiteral("name"), row);
    setUiFont(name, uiFont(13, QFont::Normal, true));
    name->setFixedWidth(220);
    layout->addWidget(name);
    auto *value = secret(QStringLiteral("value"), QStringLiteral("value"), false, row);
    const auto *read = entryOf(m_readVariables, variable.id);
    // Copied out of the baseline list so that the edit handler below can hold it by value. It is
    // empty for a variable added in this sheet.
    const QString stored = read ? read->value : QString();
    value->showSecret(variable.value, stored);
    m_gate->guard(value);
    layout->addWidget(value, 1);
    auto *overrides = styledLabel(QStringLiteral("overrides global"), uiFont(10), Theme::brandAmber(), row);
    overrides->setObjectName(QStringLiteral("overrides"));
    layout->addWidget(overrides);
    auto *credential = styledLabel(QStringLiteral("credential"), uiFont(10), Theme::brandSky(), row);
    credential->setObjectName(QStringLiteral("credential"));
    credential->setToolTip(QStringLiteral("Used as this project's agent credential / gateway key. Never placed in hook or agent environments."));
    layout->addWidget(credential);
    // Works out both badges from the name as typed, once when the row is built and again on each
    // edit. The name is trimmed for the global lookup, so " PATH " still matches a global PATH.
    // The globals are the ones copied when the row was built.
    auto marks = [globals, overrides, credential](const QString &text) {
        overrides->setVisible(!globals.isEmpty() && globals.contains(text.trimmed()));
        credential->setVisible(isCredentialName(text));
    };
    marks(variable.name);
    // The handlers keep the id and search for it each time. A reference or an index would go wrong
    // as soon as another row is added or removed.
    const QUuid id = variable.id;
    connect(name, &QLineEdit::textEdited, this, [this, id, marks](const QString &text) {
        for (auto &v : m_variables)
            if (v.id == id)
                v.name = text;
        marks(text);
        edited();
    });
    connect(value, &SecretField::edited, this, [this, id, value, stored](const QString &text) {
        for (auto &v : m_variables)
            if (v.id == id)
                v.value = text;
        value->showSecret(text, stored);
        edited();
    });
    auto *remove = iconButton(QStringLiteral("minus.circle"), QStringLiteral("Remove this variable"), QStringLiteral("remove"),
                              Theme::secondaryForeground(), row);
    connect(remove, &QAbstractButton::clicked, this, [this, id] {
        // The entry leaves the working list but stays in m_readVariables, and that difference is
        // what marks it as removed when saving.
        m_variables.removeIf([id](const SecretsStore::EnvVar &v) { return v.id == id; });
        edited();
        showVariables();
    });
    layout->addWidget(remove);
    return row;
}

void EditProjectSheet::showLogins()
{
    QList<QUuid> ids;
    for (const TestLogin &login : std::as_const(m_logins))
        ids << login.id;
    syncKeyedRows(m_loginRowWidgets, ids, m_loginRows, 0,
                  [this](const QUuid &id) {
                      for (const TestLogin &login : std::as_const(m_logins))
                          if (login.id == id)
                              return loginEditor(login);
                      return static_cast<QWidget *>(nullptr);
                  });
    // Names decide whether Save is allowed, so it is checked again here. loadSecrets also relies
    // on this call to enable Save once the lists have been read.
    updateSave();
}

// Builds the editor for one login: name and origins on the first line, username and secrets on the
// second, and under them the lines that showProblems fills in.
QWidget *EditProjectSheet::loginEditor(const TestLogin &login)
{
    QWidget *box = m_addLogin->parentWidget();
    const QUuid id = login.id;
    auto *editor = new QWidget(box);
    editor->setObjectName(QStringLiteral("login"));
    auto *column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    auto *first = new QHBoxLayout;
    auto *name = field(login.name, QStringLiteral("admin"), QStringLiteral("name"), editor);
    name->setFixedWidth(120);
    first->addWidget(name);
    // The list is shown joined with commas and parsed again on each edit. Only the parsed list
    // goes into the login; the field keeps the text as typed.
    auto *origins = field(login.origins.join(QStringLiteral(", ")), QStringLiteral("http://localhost:3000"), QStringLiteral("origins"), editor);
    setUiFont(origins, uiFont(13, QFont::Normal, true));
    first->addWidget(origins, 1);
    auto *remove = iconButton(QStringLiteral("minus.circle"), QStringLiteral("Remove this test login"), QStringLiteral("remove"),
                              Theme::secondaryForeground(), editor);
    first->addWidget(remove);
    column->addLayout(first);
    auto *second = new QHBoxLayout;
    auto *username = field(login.username, QStringLiteral("qa@example.com"), QStringLiteral("username"), editor);
    second->addWidget(username, 1);
    const TestLogin *read = entryOf(m_readLogins, id);
    const QString storedPassword = read ? read->password : QString();
    // The field has no notion of a missing secret, so a login without one is shown as empty text,
    // and totpFromText turns the typed text back into the optional value.
    const QString storedTotp = read ? read->totpSecret.value_or(QString()) : QString();
    auto *password = secret(QStringLiteral("Password"), QStringLiteral("password"), false, editor);
    password->showSecret(login.password, storedPassword);
    second->addWidget(password, 1);
    // The one-time code's secret is optional: its Remove clears it.
    auto *totp = secret(QStringLiteral("TOTP secret (optional)"), QStringLiteral("totp"), true, editor);
    totp->showSecret(login.totpSecret.value_or(QString()), storedTotp);
    totp->setFixedWidth(190);
    second->addWidget(totp);
    m_gate->guard(password);
    m_gate->guard(totp);
    column->addLayout(second);
    auto *problems = new QVBoxLayout;
    problems->setSpacing(2);
    column->addLayout(problems);

    // Problems and the short-password note follow every edit; the lines are replaced only when
    // what they say changed, so typing does not rebuild them.
    auto shown = std::make_shared<QStringList>();
    auto showProblems = [this, id, problems, editor, shown] {
        QStringList now;
        for (const TestLogin &l : std::as_const(m_logins))
            if (l.id == id) {
                now = testLoginProblems(l);
                // A password of 7 characters gets the note and one of 8 does not. An empty
                // password gets none, as there is nothing to redact yet.
                if (!l.password.isEmpty() && l.password.size() < 8)
                    now << QString(); // the short-password note
            }
        if (now == *shown)
            return;
        *shown = now;
        clearLayout(problems);
        for (const QString &problem : now) {
            QLabel *line = problem.isEmpty()
                               ? caption(QStringLiteral("Passwords under 8 characters aren't redacted from run history."),
                                         Theme::brandAmber(), editor)
                               : caption(problem, Theme::brandCoral(), editor);
            line->setObjectName(problem.isEmpty() ? QStringLiteral("shortPassword") : QStringLiteral("problem"));
            problems->addWidget(line);
        }
    };
    // The one path for edits to a login: find it by id, apply the change, then refresh its problem
    // lines and Save, both of which read the changed list. If the login is gone, nothing is
    // applied.
    auto change = [this, id, showProblems](const std::function<void(TestLogin &)> &apply) {
        for (TestLogin &l : m_logins)
            if (l.id == id)
                apply(l);
        showProblems();
        edited();
    };
    connect(name, &QLineEdit::textEdited, this, [change](const QString &t) { change([&](TestLogin &l) { l.name = t; }); });
    connect(origins, &QLineEdit::textEdited, this,
            [change](const QString &t) { change([&](TestLogin &l) { l.origins = parseOrigins(t); }); });
    connect(username, &QLineEdit::textEdited, this, [change](const QString &t) { change([&](TestLogin &l) { l.username = t; }); });
    connect(password, &SecretField::edited, this, [change, password, storedPassword](const QString &t) {
        change([&](TestLogin &l) { l.password = t; });
        password->showSecret(t, storedPassword);
    });
    connect(totp, &SecretField::edited, this, [change, totp, storedTotp](const QString &t) {
        change([&](TestLogin &l) { l.totpSecret = totpFromText(t); });
        totp->showSecret(t, storedTotp);
    });
    connect(remove, &QAbstractButton::clicked, this, [this, id] {
        m_logins.removeIf([id](const TestLogin &l) { return l.id == id; });
        edited();
        showLogins();
    });
    // Shows the problems the login already has; with none, the empty list equals the initial
    // record and nothing is drawn.
    showProblems();
    return editor;
}

// Sets Save's state and its tooltip from the same conditions. It has to run after a change to any
// of them: the lists, m_secretsRead, m_saving or the gate.
void EditProjectSheet::updateSave()
{
    QStringList names;
    for (const TestLogin &login : std::as_const(m_logins))
        names << login.name;
    // Lists to store while the keyring is locked would wait for it, the sheet with them.
    const bool locked = m_gate->closed() && (m_variables != m_readVariables || m_logins != m_readLogins);
    m_save->setEnabled(m_secretsRead && !m_saving && loginNamesUnique(names) && !locked);
    // The first reason that applies is the one shown, and the empty text at the end clears an old
    // one when Save is available.
    m_save->setToolTip(!m_secretsRead            ? QStringLiteral("Waiting for the stored variables and test logins")
                       : m_saving                ? QStringLiteral("Storing the variables and test logins in your login keyring")
                       : !loginNamesUnique(names) ? QStringLiteral("Two test logins have the same name")
                       : locked                  ? QStringLiteral("The keyring is locked: unlock it to store the variables and test logins")
                                                  : QString());
}

// Saves in two steps: the project's own fields at once, then the lists through finishSave.
// Conditions are checked again here, so a call that does not come from the button cannot start a
// second save.
void EditProjectSheet::save()
{
    // The lists written are only ever ones read from the store.
    if (!m_save->isEnabled() || !m_secretsRead || m_saving || !m_model)
        return;
    // Holds the error text if the project did not reach the disk. The save goes on regardless, and
    // finishSave reports it together with any keyring error.
    const std::optional<QString> unsaved = m_model->updateProject(m_project);
    QList<SecretsStore::EnvVar> kept;
    for (const SecretsStore::EnvVar &variable : std::as_const(m_variables))
        if (keepsVariable(variable.name))
            kept << variable;
    // Only what this sheet changed is written, into the lists as they are now: a variable
    // another view stored while the sheet was open (a webhook secret) stays. A list left as it
    // is asks nothing of the keyring, so a rename saves even while the keyring is locked.
    std::optional<QList<SecretsStore::EnvVar>> variables;
    // No value means the list is left alone, while an empty list means that all its entries are to
    // be removed.
    std::optional<QList<TestLogin>> logins;
    if (const SecretsStore *secrets = m_model->secrets()) {
        const QList<SecretsStore::EnvVar> currentVariables = secrets->projectVariables().value(m_project.id);
        const QList<TestLogin> currentLogins = secrets->projectLogins().value(m_project.id);
        // If A and B were read, B was removed here and another view has stored C since, the
        // current list is A, B, C and the one written is A, C.
        if (auto edited = withEdits(currentVariables, m_readVariables, kept); edited != currentVariables)
            variables = std::move(edited);
        if (auto edited = withEdits(currentLogins, m_readLogins, m_logins); edited != currentLogins)
            logins = std::move(edited);
    }
    // Set before the coroutine starts, which turns Save off and keeps a second click from storing
    // again while the keyring is being waited for.
    m_saving = true;
    updateSave();
    finishSave(unsaved, std::move(variables), std::move(logins));
}

// Takes its arguments by value because it can outlive save: a reference to a local there would
// dangle after the first co_await.
QCoro::Task<> EditProjectSheet::finishSave(std::optional<QString> unsaved, std::optional<QList<SecretsStore::EnvVar>> variables,
                                           std::optional<QList<TestLogin>> logins)
{
    // The sheet or the model can be destroyed while the keyring is awaited. After the co_await,
    // the model is reached through this local pointer, and members are not touched until self has
    // been checked.
    QPointer<EditProjectSheet> self(this);
    QPointer<AppModel> model = m_model;
    // Stays as it is when there is nothing to store, so saving only the project's own fields
    // reports no keyring problem.
    Result<void, QString> stored;
    if (SecretsStore *secrets = model ? model->secrets() : nullptr; secrets && (variables || logins)) {
        auto storing = secrets->storeProjectSecrets(m_project.id, std::move(variables), std::move(logins));
        stored = co_await storing;
    }
    // Done before the check on self, so the orchestrators pick up the saved settings even if the
    // sheet has gone in the meantime.
    if (model)
        for (Orchestrator *orchestrator : model->orchestrators())
            orchestrator->reloadWorkflow(false, true);
    if (!self)
        co_return;
    // Cleared before updateSave, which would otherwise leave Save off and give no way to try
    // again.
    m_saving = false;
    updateSave();
    // A refused keyring write leaves the sheet open with the edits, to save again once unlocked.
    QStringList problems;
    if (!stored)
        problems << QStringLiteral("The variables and test logins were not stored. %1 Unlock the keyring and save again.").arg(stored.error());
    // Both steps can fail in the same save; each then gets its own line in the error text.
    if (unsaved)
        problems << QStringLiteral("The project could not be saved: %1. The change holds until Plindor quits.").arg(*unsaved);
    m_error->setText(problems.join(QLatin1Char('\n')));
    m_error->setVisible(!problems.isEmpty());
    // showKeyringNotes reads this, so it is set first. A later save that succeeds clears it again.
    m_keyringRefused = !stored;
    showKeyringNotes();
    // Either problem keeps the sheet open, including a project that could not be written although
    // its lists were stored.
    if (problems.isEmpty())
        accept();
}

} // namespace corvane
