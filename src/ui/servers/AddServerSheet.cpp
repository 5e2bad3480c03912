/*
 * Runs the form for adding a server and the text field in it that grows with its contents. Each
 * edit is copied straight into m_server, and refresh() then derives the help text, the problem
 * list, the visible rows and the state of the Add button from that one value. add() hands m_server
 * to the remote store, selects it and closes the sheet, unless the store reports that saving
 * failed. GrowingTextField counts its wrapped lines itself and asks its layout for a new height
 * only when that count changes.
 */
#include "ui/servers/AddServerSheet.h"

#include "app/AppModel.h"
#include "remote/RemoteStore.h"
#include "ui/servers/ConfirmButton.h"
#include "ui/servers/ServerSheetsLogic.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/servers/SheetForm.h"
#include "ui/shell/BorderedField.h"
#include "ui/shell/FormControls.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

namespace corvane {

GrowingTextField::GrowingTextField(int minLines, int maxLines, QWidget *parent)
    : QPlainTextEdit(parent), m_minLines(minLines), m_maxLines(maxLines)
{
    // With a fixed vertical policy the layout takes the height from sizeHint(), so
    // updateGeometry() is all that is needed to make the field grow or shrink.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Typing within a line leaves the count as it was and costs no new layout pass.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (const int lines = visualLines(); lines != m_lines) {
            m_lines = lines;
            updateGeometry();
        }
    });
}

// Lays out each paragraph again at the current width and adds up the lines. A paragraph that wraps
// to three lines followed by an empty one gives 3 + 1 = 4; an empty field is one empty paragraph
// and gives 1.
int GrowingTextField::visualLines() const
{
    const int width = viewport()->width() - 2 * int(document()->documentMargin());
    // Before the field has a usable width nothing can be wrapped, so the smallest height stands in
    // until a resize brings a real one.
    if (width <= 0)
        return m_minLines;
    // The same wrap mode as the field's own, so that the count breaks lines where the field does.
    QTextOption option;
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    for (const QString &paragraph : toPlainText().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        // Each line needs its width before the next is created, because the width decides how much
        // text it takes. An invalid line means the paragraph is used up.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(1, count);
    }
    return lines;
}

int GrowingTextField::heightFor(int lines) const
{
    // The frame and padding around the text, whatever the field's size; and the pixel that the
    // field's scroll range keeps below the last line, or a full last line would scroll.
    const int chrome = rect().height() - contentsRect().height();
    // With limits of 2 and 3, a count of 0 or 1 is treated as 2 and a count of 5 as 3. Two lines
    // at a spacing of 14, a document margin of 4 and a chrome of 12 give 28 + 8 + 12 + 1 = 49.
    return std::clamp(lines, m_minLines, m_maxLines) * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + chrome + 1;
}

QSize GrowingTextField::sizeHint() const
{
    return {QPlainTextEdit::sizeHint().width(), heightFor(m_lines)};
}

// The same height as sizeHint(), so a crowded layout has no smaller height to squeeze the field
// to.
QSize GrowingTextField::minimumSizeHint() const
{
    return {QPlainTextEdit::minimumSizeHint().width(), heightFor(m_lines)};
}

void GrowingTextField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // Narrower or wider, the same text can take another number of lines.
    if (const int lines = visualLines(); lines != m_lines) {
        // The count depends on the viewport's width, so a resize that changes only the height
        // stops here instead of asking for yet another one.
        m_lines = lines;
        updateGeometry();
    }
}

// The order matters: m_server gets its starting values first because the fields are filled from
// it, and the signals are connected last because refresh() uses nearly every widget made here.
AddServerSheet::AddServerSheet(AppModel &model, QWidget *parent) : Sheet(parent), m_model(model)
{
    setObjectName(QStringLiteral("addServerSheet"));
    setWindowTitle(QStringLiteral("Add Server"));
    setSheetWidth(520);
    m_server.url = QStringLiteral("https://");
    m_server.username = currentLoginName();
    m_server.trust = RemoteServer::Trust::pinned;

    QVBoxLayout *column = contentLayout();
    column->addWidget(styledLabel(QStringLiteral("Add Server"), uiFont(22, QFont::Bold), palette().color(QPalette::WindowText), this));
    column->addWidget(sheetCaption(QStringLiteral("Connect to a corvaned running your projects, for example on a VM inside the VPN."),
                                   Theme::secondaryForeground(), this));

    m_form = new SheetForm(this);
    m_name = sheetField(QStringLiteral("Team server"), false, m_form);
    m_name->setObjectName(QStringLiteral("name"));
    m_form->addRow(QStringLiteral("Name"), m_name);
    m_url = sheetField(QString(), true, m_form);
    m_url->setObjectName(QStringLiteral("url"));
    m_url->setText(m_server.url);
    m_form->addRow(QStringLiteral("URL"), m_url);
    m_trust = new Picker(m_form);
    m_trust->setObjectName(QStringLiteral("trust"));
    // The choices carry the enum as an int, which the picked handler below casts back to Trust.
    m_trust->addChoice(QStringLiteral("Pinned fingerprint"), int(RemoteServer::Trust::pinned));
    m_trust->addChoice(QStringLiteral("Public certificate for the domain"), int(RemoteServer::Trust::publicCertificate));
    m_form->addRow(QStringLiteral("Certificate"), m_trust);
    // Between two and three lines: a fingerprint is 95 characters.
    m_fingerprint = new GrowingTextField(2, 3, m_form);
    m_fingerprint->setObjectName(QStringLiteral("fingerprint"));
    // A SHA-256 digest has 32 bytes; as pairs of hex digits with a colon between pairs that is 32
    // * 2 + 31 = 95 characters.
    m_fingerprint->setPlaceholderText(QStringLiteral("AB:CD:…"));
    setUiFont(m_fingerprint, uiFont(11, QFont::Normal, true));
    // Otherwise Tab would put a tab character into the fingerprint instead of moving on to the
    // username.
    m_fingerprint->setTabChangesFocus(true);
    // The shared style names QLineEdit in its selectors; with the class name swapped the same
    // rules match this field.
    m_fingerprint->setStyleSheet(borderedFieldStyle().replace(QStringLiteral("QLineEdit"), QStringLiteral("QPlainTextEdit")));
    styleScrollBars(m_fingerprint, 4);
    m_form->addRow(QStringLiteral("Certificate SHA-256"), m_fingerprint);
    m_username = sheetField(QString(), false, m_form);
    m_username->setObjectName(QStringLiteral("username"));
    m_username->setText(m_server.username);
    m_form->addRow(QStringLiteral("Username"), m_username);
    column->addWidget(m_form);

    m_help = sheetCaption(QString(), Theme::secondaryForeground(), this);
    m_help->setObjectName(QStringLiteral("help"));
    column->addWidget(m_help);
    m_problems = new ProblemList(this);
    m_problems->setColor(Theme::brandAmber());
    m_problems->setObjectName(QStringLiteral("problems"));
    column->addWidget(m_problems);
    m_saveError = sheetCaption(QString(), Theme::brandCoral(), this);
    m_saveError->setObjectName(QStringLiteral("saveError"));
    m_saveError->setVisible(false);
    column->addWidget(m_saveError);

    auto *row = new QHBoxLayout;
    m_add = new ConfirmButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("add"));
    m_cancel = addSheetButtonRow(this, row, m_add);
    column->addSpacing(4);
    column->addLayout(row);

    // Every field is stored as typed: the store normalises what it keeps.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_server.name = text;
        refresh();
    });
    connect(m_url, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_server.url = text;
        refresh();
    });
    connect(m_trust, &Picker::picked, this, [this](const QVariant &value) {
        m_server.trust = RemoteServer::Trust(value.toInt());
        refresh();
    });
    connect(m_fingerprint, &QPlainTextEdit::textChanged, this, [this] {
        m_server.fingerprint = m_fingerprint->toPlainText();
        refresh();
    });
    connect(m_username, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_server.username = text;
        refresh();
    });
    connect(m_add, &QPushButton::clicked, this, &AddServerSheet::add);
    // Brings the labels, rows and button in line with the starting values, since no signal has
    // fired yet.
    refresh();
}

QPlainTextEdit *AddServerSheet::fingerprintField() const
{
    return m_fingerprint;
}

void AddServerSheet::add()
{
    // This method is public and can be called without the button, so a disabled Add is not enough
    // to keep out a definition with problems.
    if (!m_server.problems().isEmpty())
        return;
    // Added before it is selected, so that the selection names a server the store has been given.
    m_model.remote().add(m_server);
    m_model.setSelection(SidebarItem::server(m_server.id));
    // The server is there for this run either way; Add again tries the save again.
    const std::optional<QString> &failed = m_model.remote().saveError();
    m_saveError->setText(failed ? ServerViewLogic::serversUnsavedText(*failed) : QString());
    m_saveError->setVisible(failed.has_value());
    if (failed) {
        // The error label has just taken up room, so the sheet that stays open needs a new height.
        refitSheetHeight(this);
        return;
    }
    accept();
}

// Writes no field's text, so it cannot set off the textChanged handlers that call it.
void AddServerSheet::refresh()
{
    const bool pinned = m_server.trust == RemoteServer::Trust::pinned;
    m_url->setPlaceholderText(addServerURLPlaceholder(m_server.trust));
    // Only the row is hidden: a fingerprint already typed stays in the field and in m_server, and
    // is there again when the user switches back.
    m_form->setRowVisible(m_fingerprint, pinned);
    m_help->setText(addServerHelp(m_server.trust));
    const QStringList problems = m_server.problems();
    m_problems->setProblems(problems);
    m_add->setEnabled(problems.isEmpty());
    refitSheetHeight(this);
}

} // namespace corvane
