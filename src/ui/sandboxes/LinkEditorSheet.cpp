/*
 * The dialog in which one package or service link is edited. m_fields holds the current values:
 * typing or picking writes one member of it and then calls update(), which brings widgets,
 * captions, problem list and Save button back in line. The constructor builds one of two forms,
 * whose source pages lie in m_sources with one shown at a time, and all widgets must exist before
 * its first update(). save() builds the entry from m_fields, hands it to m_onSave and closes the
 * dialog only if no error comes back.
 */
#include "ui/sandboxes/LinkEditorSheet.h"

#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Symbols.h"
#include "ui/shell/Theme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace corvane {

using namespace LinkEditor;

namespace {

// Every form of the sheet gives its titles this width, so that the fields of both sections
// start at one line whatever the titles are.
constexpr int titleWidth = 150;

// Titles are aligned to the top because a field may have a caption below it; rowTitle() then
// centres the text within the height of the field alone.
QFormLayout *newForm()
{
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(10);
    return form;
}

// Appends a card to `column` and returns the empty form inside it, ready for addRow().
QFormLayout *formSection(QVBoxLayout *column, QWidget *parent)
{
    auto *card = new GlassCard(12, 14, std::nullopt, false, parent);
    QFormLayout *form = newForm();
    card->contentLayout()->addLayout(form);
    column->addWidget(card);
    return form;
}

QLabel *rowTitle(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    // The column's width, or what the title takes at the desktop's font; level with the field it
    // names, also when a caption follows the field below.
    followFont(label, [label] {
        // The wider of the two counts: a title that needs 90 gets 150, and one that needs 180 gets
        // 180 instead of being cut off.
        label->setFixedWidth(std::max(titleWidth, label->sizeHint().width()));
        label->setFixedHeight(fieldHeight());
    });
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The field must already have its parent, as the title label is created under the same one.
void addRow(QFormLayout *form, const QString &title, QWidget *field)
{
    form->addRow(rowTitle(title, field->parentWidget()), field);
}

// A form laid straight onto `page`, as the sections' forms are laid.
QFormLayout *pageForm(QWidget *page)
{
    QFormLayout *form = newForm();
    form->setContentsMargins(0, 0, 0, 0);
    page->setLayout(form);
    return form;
}

} // namespace

// Refills the picker only if a label or value differs, as update() calls this after each
// keystroke. A refill loses the current choice and emits signals, so the caller blocks those and
// sets the index afterwards.
void setPickerOptions(QComboBox *picker, const QList<PickerOption> &options)
{
    bool same = picker->count() == options.size();
    // The count is compared first, so the index is valid in both lists.
    for (int i = 0; same && i < options.size(); ++i)
        same = picker->itemText(i) == options[i].label && picker->itemData(i).toString() == options[i].value;
    if (same)
        return;
    picker->clear();
    for (const PickerOption &option : options)
        picker->addItem(option.label, option.value);
}

// ---- LinkEditorSheet ----

LinkEditorSheet::LinkEditorSheet(LinkDraft draft, QString projectName, QList<LinkedProjectInfo> otherProjects,
                                 SandboxProvider provider, QSet<QString> takenEnv, SaveAction onSave, QWidget *parent)
    : Sheet(parent), m_draft(std::move(draft)), m_projectName(std::move(projectName)), m_others(std::move(otherProjects)),
      m_provider(provider), m_takenEnv(std::move(takenEnv)), m_onSave(std::move(onSave)), m_fields(prefill(m_draft))
{
    setObjectName(QStringLiteral("linkEditorSheet"));
    setSheetWidth(608); // a 560-wide column inside the sheet's margins
    const bool service = m_draft.kind == LinkDraft::Kind::service;
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    title->addWidget(symbolLabel(service ? QStringLiteral("server.rack") : QStringLiteral("shippingbox"), 20,
                                 palette().color(QPalette::WindowText), this));
    QLabel *titleText = styledLabel(LinkEditor::title(m_draft), uiFont(18, QFont::DemiBold), palette().color(QPalette::WindowText), this);
    titleText->setObjectName(QStringLiteral("title"));
    title->addWidget(titleText);
    title->addStretch();
    contentLayout()->addLayout(title);

    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    contentLayout()->addLayout(column);
    // Either call fills m_sources, m_from and the list of bound edits, which update() relies on.
    if (service)
        buildServiceForm(column);
    else
        buildPackageForm(column);

    m_problems = new ProblemList(this);
    m_problems->setObjectName(QStringLiteral("problems"));
    contentLayout()->addWidget(m_problems);
    m_error = new SymbolCaption(this);
    m_error->setObjectName(QStringLiteral("saveError"));
    // Hidden until m_onSave returns an error; errorText() takes the hidden state to mean that
    // there is none.
    m_error->hide();
    contentLayout()->addWidget(m_error);
    contentLayout()->addStretch(1);

    addCloseButton(QStringLiteral("Cancel"), QStringLiteral("cancel"));
    m_save = addButton(QStringLiteral("Save"), QStringLiteral("save"), true);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &LinkEditorSheet::save);

    // setText() doesn't emit textEdited, so this fills the edits without running update() once for
    // each of them.
    for (const auto &[edit, member] : m_fieldEdits)
        edit->setText(m_fields.*member);
    // This is the sheet's own update(), which recomputes the form, not the repaint request of
    // QWidget. It comes last because it uses the problem list and the Save button.
    update();
}

// Binds an edit to one member of m_fields in both directions: typing writes the member, and
// update() finds the pair in m_fieldEdits and writes it back. Several edits may be bound to the
// same member.
QLineEdit *LinkEditorSheet::field(const QString &objectName, Member member, const QString &prompt, QWidget *parent)
{
    auto *edit = new TextField(prompt, parent);
    edit->setObjectName(objectName);
    m_fieldEdits.append({edit, member});
    // textEdited comes only from the user's typing, not from setText(), so update() can't set off
    // this handler again.
    connect(edit, &QLineEdit::textEdited, this, [this, member](const QString &text) {
        m_fields.*member = text;
        // An earlier save error was about the old values, so each edit takes it away.
        m_error->hide();
        update();
    });
    return edit;
}

// Pages must be added in the order of the choices given to sourcePicker(): update() uses the
// position of a value in m_sourceValues as the index into m_sourcePages. A page out of order would
// show up under the wrong choice.
void LinkEditorSheet::addSourcePage(QWidget *page)
{
    m_sources->layout()->addWidget(page);
    m_sourcePages.append(page);
}

// Meant to be called once for a sheet, as m_from holds one picker and m_sourceValues is only
// appended to.
QComboBox *LinkEditorSheet::sourcePicker(const QList<std::pair<QString, QString>> &options, QWidget *parent)
{
    auto *picker = new Picker(parent);
    picker->setObjectName(QStringLiteral("from"));
    for (const auto &[label, value] : options) {
        picker->addChoice(label, value);
        m_sourceValues.append(value);
    }
    connect(picker, &Picker::picked, this, [this](const QVariant &value) {
        // Only the source changes. What was typed on the other pages stays in m_fields, so
        // switching back brings it up again; build() decides which members count.
        m_fields.from = value.toString();
        m_error->hide();
        update();
    });
    m_from = picker;
    return m_from;
}

QLabel *LinkEditorSheet::caption(const QString &text, QWidget *parent)
{
    QLabel *label = styledLabel(text, uiFont(11), Theme::secondaryForeground(), parent);
    label->setWordWrap(true);
    return label;
}

// Puts a project picker above the line that tells whether that project shares with this one. Both
// start out empty and are filled by update(), which finds them through the two lists they are
// appended to.
QWidget *LinkEditorSheet::projectGroup(QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *picker = new Picker(group);
    picker->setObjectName(QStringLiteral("project"));
    connect(picker, &Picker::picked, this, [this](const QVariant &value) {
        m_fields.project = value.toString();
        m_error->hide();
        update();
    });
    column->addWidget(picker);
    auto *share = new SymbolCaption(group);
    share->setObjectName(QStringLiteral("shareCaption"));
    column->addWidget(share);
    m_projectPickers.append(picker);
    m_shareCaptions.append(share);
    return group;
}

void LinkEditorSheet::buildPackageForm(QVBoxLayout *column)
{
    QFormLayout *first = formSection(column, this);
    addRow(first, QStringLiteral("Package name"), field(QStringLiteral("name"), &Fields::name, QStringLiteral("@your-scope/ui-kit"), this));
    addRow(first, QStringLiteral("Comes from"), sourcePicker({{QStringLiteral("A package registry"), QStringLiteral("registry")},
                                {QStringLiteral("A git repository"), QStringLiteral("git")},
                                {QStringLiteral("Another Plindor project's code"), QStringLiteral("source")}},
                               this));
    auto *card = new GlassCard(12, 14, std::nullopt, false, this);
    m_sources = new QWidget(card);
    // A layout made with a widget as its parent installs itself there. addSourcePage() uses it
    // through m_sources->layout(), so it must exist before the first page.
    new QVBoxLayout(m_sources);
    m_sources->layout()->setContentsMargins(0, 0, 0, 0);
    card->contentLayout()->addWidget(m_sources);
    column->addWidget(card);

    // Runs once for the registry page and once for the git page, so two edits share the tokenEnv
    // member and update() keeps their text equal.
    auto tokenGroup = [this](QWidget *page) {
        auto *group = new QWidget(page);
        auto *groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(4);
        groupColumn->addWidget(field(QStringLiteral("tokenEnv"), &Fields::tokenEnv, QStringLiteral("ACME_NPM_TOKEN (optional)"), group));
        groupColumn->addWidget(
            caption(QStringLiteral("The name of a variable in Project → Environment. Only the name is saved here."), group));
        return group;
    };
    // Adds the page to the stack as soon as it is made, so the order of the calls below, registry,
    // git, source, has to match the choices above.
    auto page = [this] {
        auto *widget = new QWidget(m_sources);
        QFormLayout *form = pageForm(widget);
        addSourcePage(widget);
        return std::pair{widget, form};
    };

    auto [registry, registryForm] = page();
    addRow(registryForm, QStringLiteral("Registry URL"), field(QStringLiteral("registry"), &Fields::registry, QStringLiteral("https://npm.example.com/"), registry));
    addRow(registryForm, QStringLiteral("Token variable"), tokenGroup(registry));
    registryForm->addRow(caption(QStringLiteral("Scoped names (@scope/…) send that whole scope to this registry. The host is added "
                                                "to the agent's allowlist."),
                                 registry));

    auto [git, gitForm] = page();
    addRow(gitForm, QStringLiteral("Repository URL"), field(QStringLiteral("url"), &Fields::url, QStringLiteral("https://gitlab.example.com/team/ui-kit.git"), git));
    // Bound to the same ref as the edit on the source page: a branch typed here is also there
    // after a switch to that page.
    addRow(gitForm, QStringLiteral("Branch, tag or commit"), field(QStringLiteral("ref"), &Fields::ref, QStringLiteral("default branch"), git));
    addRow(gitForm, QStringLiteral("Token variable"), tokenGroup(git));
    addRow(gitForm, QStringLiteral("Username"), field(QStringLiteral("username"), &Fields::username, QStringLiteral("oauth2"), git));
    gitForm->addRow(caption(QStringLiteral("Git asks for the token only for this host. The host is added to the agent's allowlist."), git));

    auto [source, sourceForm] = page();
    addRow(sourceForm, QStringLiteral("Project"), projectGroup(source));
    addRow(sourceForm, QStringLiteral("Branch, tag or commit"), field(QStringLiteral("ref"), &Fields::ref, QStringLiteral("its base branch"), source));
    // Left empty here because the text depends on the chosen project; update() writes it.
    m_sourceCaptions.append(caption(QString(), source));
    m_sourceCaptions.last()->setObjectName(QStringLiteral("sourceCaption"));
    sourceForm->addRow(m_sourceCaptions.last());
}

void LinkEditorSheet::buildServiceForm(QVBoxLayout *column)
{
    QFormLayout *first = formSection(column, this);
    addRow(first, QStringLiteral("Name"), field(QStringLiteral("name"), &Fields::name, QStringLiteral("api"), this));
    addRow(first, QStringLiteral("Address variable"), field(QStringLiteral("env"), &Fields::env, QStringLiteral("API_URL"), this));
    addRow(first, QStringLiteral("Runs"), sourcePicker({{QStringLiteral("Hosted (a URL)"), QStringLiteral("url")},
                                                        {QStringLiteral("Next to the agent (another Plindor project)"),
                                                         QStringLiteral("project")}},
                                                       this));
    auto *card = new GlassCard(12, 14, std::nullopt, false, this);
    m_sources = new QWidget(card);
    new QVBoxLayout(m_sources);
    m_sources->layout()->setContentsMargins(0, 0, 0, 0);
    card->contentLayout()->addWidget(m_sources);
    column->addWidget(card);

    auto *hosted = new QWidget(m_sources);
    QFormLayout *hostedForm = pageForm(hosted);
    addRow(hostedForm, QStringLiteral("URL"), field(QStringLiteral("url"), &Fields::url, QStringLiteral("https://staging-api.example.com"), hosted));
    hostedForm->addRow(caption(QStringLiteral("The host is added to the agent's allowlist. Put credentials in Project → Environment, "
                                              "not in the URL."),
                               hosted));
    // First page for the first choice, "url"; nextTo follows below for "project".
    addSourcePage(hosted);

    auto *nextTo = new QWidget(m_sources);
    QFormLayout *nextForm = pageForm(nextTo);
    addRow(nextForm, QStringLiteral("Project"), projectGroup(nextTo));
    addRow(nextForm, QStringLiteral("Branch, tag or commit"), field(QStringLiteral("ref"), &Fields::ref, QStringLiteral("its base branch"), nextTo));
    // Created without a hint, as that is the chosen project's own port and changes with the
    // choice. Only this form sets m_port and m_startCaption, so update() tests both before use.
    m_port = field(QStringLiteral("port"), &Fields::port, QString(), nextTo);
    addRow(nextForm, QStringLiteral("Port"), m_port);
    m_startCaption = caption(QString(), nextTo);
    m_startCaption->setObjectName(QStringLiteral("startCaption"));
    nextForm->addRow(m_startCaption);
    // The provider is fixed for the life of the sheet, so the warning is decided once here. It
    // doesn't keep Save disabled.
    if (const std::optional<QString> warning = providerWarning(m_provider)) {
        auto *caption = new SymbolCaption(nextTo);
        caption->setObjectName(QStringLiteral("providerWarning"));
        caption->set(QStringLiteral("exclamationmark.triangle.fill"), *warning, Theme::brandAmber());
        nextForm->addRow(caption);
    }
    addSourcePage(nextTo);
}

// Brings the whole sheet in line with m_fields, after each edit and once from the constructor. It
// changes no field itself, so running it again without an edit gives the same picture.
void LinkEditorSheet::update()
{
    // Fields bound to the same member (the ref of git and of source) show the same text.
    for (const auto &[edit, member] : m_fieldEdits)
        if (edit->text() != m_fields.*member) {
            // An edit that already has the right text is left alone, since setText() would move
            // the cursor to the end under the user's typing. The blocker keeps the others from
            // signalling a change nobody made.
            const QSignalBlocker blocker(edit);
            edit->setText(m_fields.*member);
        }
    {
        const QSignalBlocker blocker(m_from);
        // For a stored source that is not among the choices findData() gives -1, and the picker
        // then shows no choice.
        m_from->setCurrentIndex(m_from->findData(m_fields.from));
    }
    const qsizetype found = m_sourceValues.indexOf(m_fields.from);
    // An unknown source falls back to the last page: with the three package pages, indexOf() gives
    // -1 and page becomes 2.
    const int page = found >= 0 ? int(found) : int(m_sourcePages.size()) - 1;
    const bool pageChanged = page != m_shownPage;
    m_shownPage = page;
    // Only the page shown counts in the section's height.
    for (int i = 0; i < m_sourcePages.size(); ++i)
        m_sourcePages[i]->setVisible(i == page);

    const QList<PickerOption> options = projectOptions(m_fields.project, m_others);
    // Points into m_others, which is not changed during this call; null when no project is chosen
    // or this computer doesn't have it.
    const LinkedProjectInfo *selected = selectedProject(m_fields.project, m_others);
    for (QComboBox *picker : std::as_const(m_projectPickers)) {
        const QSignalBlocker blocker(picker);
        // The options must be in place before findData() runs. projectOptions() has an entry for
        // an empty project and for an unknown one too, so a match is found in each case.
        setPickerOptions(picker, options);
        picker->setCurrentIndex(picker->findData(m_fields.project));
    }
    for (SymbolCaption *share : std::as_const(m_shareCaptions)) {
        if (selected) {
            const auto [ok, text] = shareCaption(*selected, m_projectName);
            share->set(ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("lock.fill"), text,
                       ok ? Theme::brandMint() : Theme::brandAmber());
        }
        // Without a known project there are no settings to read, so the line is hidden instead of
        // showing the text of the previous choice.
        share->setVisible(selected != nullptr);
    }
    for (QLabel *label : std::as_const(m_sourceCaptions))
        label->setText(sourceCaption(m_provider, m_fields.project));
    if (m_port)
        m_port->setPlaceholderText(portPrompt(selected));
    if (m_startCaption) {
        m_startCaption->setVisible(selected != nullptr);
        if (selected)
            m_startCaption->setText(startCaption(*selected));
    }

    const QStringList problemTexts = problems();
    // Must be read before setProblems() replaces the old list. Only the number of lines is
    // compared, so going from one problem to two resizes the sheet, while one problem in place of
    // another doesn't.
    const bool linesChanged = problemTexts.size() != m_problems->problems().size();
    m_problems->setProblems(problemTexts);
    m_save->setEnabled(problemTexts.isEmpty());
    // Resizing only on such a change keeps the sheet from being resized on each keystroke.
    if (pageChanged || linesChanged) {
        // The sheet takes the height of what it shows now, its captions wrapped at its width.
        layout()->activate();
        // Wrapped captions make the height depend on the width, so the height is asked for at the
        // present width; a layout without that dependency gives its plain size hint.
        resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height());
    }
}

// Used by both update() and save(), so the button's state and the test before saving follow the
// same rules.
QStringList LinkEditorSheet::problems() const
{
    return LinkEditor::problems(m_fields, m_draft, m_takenEnv);
}

QString LinkEditorSheet::errorText() const
{
    // isHidden() tells whether the label itself was hidden, so an error is still returned while
    // the sheet as a whole is not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void LinkEditorSheet::save()
{
    // The button is disabled while there are problems, but this test also covers a call that
    // doesn't come from the button.
    if (!problems().isEmpty())
        return;
    // An error text from m_onSave keeps the sheet open with the fields as typed, so the user can
    // correct them and save again; an empty result means success and closes it.
    if (const std::optional<QString> error = m_onSave(build(m_fields, m_draft))) {
        m_error->set(QStringLiteral("exclamationmark.triangle.fill"), *error, Theme::brandCoral());
        m_error->show();
        return;
    }
    accept();
}

} // namespace corvane
