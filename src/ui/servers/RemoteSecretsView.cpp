/*
 * Lists the variables and test logins of one project on a server and sends changes to them.
 * Showing the view starts load(), while the buttons open a single edit sheet that calls back into
 * submit(). Both put the server's answer into m_listing, and refresh() then brings the rows in
 * line with it. The two are coroutines and the view can be destroyed while they wait, so they hold
 * a QPointer to it and check that before touching any member again.
 */
#include "ui/servers/RemoteSecretsView.h"

#include "remote/RemoteClient.h"
#include "remote/RemoteConnection.h"
#include "remote/RemoteFormats.h"
#include "ui/servers/SecretEditSheet.h"
#include "ui/servers/SheetForm.h"
#include "ui/settings/KeyringGate.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/KeyedRows.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

namespace {

// None of these buttons is an auto default, so Return stays with the default button of the sheet
// around them.
Button *smallButton(const QString &symbol, const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new Button(text, ButtonKind::Glass, std::nullopt, ControlSize::Small, parent);
    button->setSymbol(symbol);
    button->setAutoDefault(false);
    button->setObjectName(name);
    return button;
}

} // namespace

// One listed variable or test login; kept and updated in place as the listing changes.
class SecretRow : public QWidget
{
public:
    // The flag fixes the row's shape for good: a variable has a name and later a source pill, a
    // login has a name and a detail line. m_detail stays null in a variable's row.
    SecretRow(bool variable, QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        // The source pill follows the name; the name gives way (cut with an ellipsis) before it.
        auto *nameLine = new QHBoxLayout;
        nameLine->setSpacing(8);
        m_name = new ElidedLabel(this);
        m_name->setDataText(true);
        m_name->setObjectName(QStringLiteral("name"));
        setUiFont(m_name, variable ? uiFont(12, QFont::Normal, true) : uiFont(13, QFont::DemiBold));
        nameLine->addWidget(m_name);
        // Kept so that setVariable() can put the pill in later, at index 1, between the name at 0
        // and the stretch that follows it.
        m_pillSlot = nameLine;
        nameLine->addStretch(1);
        texts->addLayout(nameLine);
        if (!variable) {
            m_detail = new ElidedLabel(this);
            m_detail->setDataText(true);
            m_detail->setObjectName(QStringLiteral("detail"));
            setUiFont(m_detail, uiFont(11, QFont::Normal, true));
            setForeground(m_detail, Theme::secondaryForeground());
            texts->addWidget(m_detail);
        }
        row->addLayout(texts, 1);
        m_replace = smallButton(QString(), QStringLiteral("Replace…"), QStringLiteral("replace"), this);
        row->addWidget(m_replace);
        m_remove = smallButton(QString(), QStringLiteral("Remove…"), QStringLiteral("remove"), this);
        // A row without "Remove…" keeps its room, so the buttons stand in columns down the card.
        QSizePolicy keeps = m_remove->sizePolicy();
        keeps.setRetainSizeWhenHidden(true);
        m_remove->setSizePolicy(keeps);
        row->addWidget(m_remove);
    }

    // Runs for every variable on each refresh, so the pill is replaced only when its text or
    // colour differs from the one shown.
    void setVariable(const SecretsListing::Variable &variable)
    {
        m_name->setFullText(variable.name);
        const PillSpec pill{variable.setInApp ? QStringLiteral("set in Plindor") : QStringLiteral("server file"),
                            variable.setInApp ? Theme::brandSky() : Theme::secondaryForeground()};
        if (!m_pill || m_pill->pill() != pill) {
            // Deleting the old pill also takes it out of the layout, which makes index 1 the place
            // right after the name again. On the first call the pointer is null and the delete
            // does nothing.
            delete m_pill;
            m_pill = new PillWidget(pill, this);
            m_pill->setObjectName(QStringLiteral("source"));
            m_pillSlot->insertWidget(1, m_pill);
        }
        // A value from the server's own files can be replaced from here, not removed.
        m_remove->setVisible(variable.setInApp);
    }

    // Only for rows built as logins, since it writes to m_detail without a check.
    void setLogin(const SecretsListing::Login &login)
    {
        m_name->setFullText(login.name);
        m_detail->setFullText(login.detail);
    }

    Button *replace() const { return m_replace; }
    Button *remove() const { return m_remove; }
    // The row's position in the listing. The button handlers use it to find the current entry when
    // they are clicked.
    int index = 0;

private:
    ElidedLabel *m_name;
    ElidedLabel *m_detail = nullptr;
    QHBoxLayout *m_pillSlot;
    PillWidget *m_pill = nullptr;
    Button *m_replace;
    Button *m_remove;
};

namespace {

// Takes a button made elsewhere into the card's header and hands back, through `rows`, the empty
// layout that refresh() fills. The card owns both from then on.
QWidget *secretsCard(const QString &title, Button *action, QVBoxLayout **rows, QWidget *parent)
{
    auto *card = new GlassCard(12, 14, std::nullopt, false, parent);
    auto *header = new QHBoxLayout;
    ElidedLabel *heading = new ElidedLabel(card);
    heading->setDataText(true);
    heading->setObjectName(QStringLiteral("heading"));
    setUiFont(heading, uiFont(13, QFont::DemiBold));
    heading->setFullText(title);
    header->addWidget(heading, 1);
    action->setParent(card);
    header->addWidget(action);
    card->contentLayout()->addLayout(header);
    *rows = new QVBoxLayout;
    (*rows)->setSpacing(4);
    card->contentLayout()->addLayout(*rows);
    return card;
}

} // namespace

// Builds the cards empty and asks the server for nothing yet; that waits for showEvent(). The
// connection is held through a QPointer because it can go away before the view does.
RemoteSecretsView::RemoteSecretsView(RemoteConnection &connection, QString project, QWidget *parent)
    : QWidget(parent), m_connection(&connection), m_project(std::move(project))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleScrollBars(scroll);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("secretsContent"));
    // The selector names this one widget, so the transparent background is not passed on to the
    // cards inside it.
    content->setStyleSheet(QStringLiteral("#secretsContent { background: transparent; }"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 6, 0);
    column->setSpacing(12);
    column->addWidget(sheetCaption(QStringLiteral("Values are write-only: the server never sends them back. Every change asks for a "
                                                  "fresh code from your authenticator and is audited."),
                                   Theme::secondaryForeground(), content));
    m_errorLabel = sheetCaption(QString(), Theme::brandCoral(), content);
    m_errorLabel->setObjectName(QStringLiteral("error"));
    m_errorLabel->setVisible(false);
    column->addWidget(m_errorLabel);

    Button *setVariable = smallButton(QStringLiteral("plus"), QStringLiteral("Set Variable"), QStringLiteral("setVariable"), content);
    m_variablesCard = secretsCard(m_project + QStringLiteral(" variables"), setVariable, &m_variableRows, content);
    m_variablesCard->setObjectName(QStringLiteral("variables"));
    column->addWidget(m_variablesCard);
    Button *addLogin = smallButton(QStringLiteral("plus"), QStringLiteral("Add Login"), QStringLiteral("addLogin"), content);
    m_loginsCard = secretsCard(QStringLiteral("Test logins"), addLogin, &m_loginRows, content);
    m_loginsCard->setObjectName(QStringLiteral("logins"));
    column->addWidget(m_loginsCard);
    column->addStretch();
    scroll->setWidget(content);
    // The viewport would otherwise paint its own background behind the transparent content.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // An empty name marks a new entry, and the last value says whether the change is a removal.
    // The rows' buttons below fill in the same fields with the name of an existing entry.
    connect(setVariable, &QPushButton::clicked, this, [this] {
        beginEdit({QUuid::createUuid(), SecretEdit::Kind::variable, m_project, QString(), false});
    });
    connect(addLogin, &QPushButton::clicked, this, [this] {
        beginEdit({QUuid::createUuid(), SecretEdit::Kind::login, m_project, QString(), false});
    });
    refresh();
}

void RemoteSecretsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Showing the view again reads the listing anew, unless a read is still under way. The check
    // is here and not in load(), so submit() can ask for a fresh read at any time.
    if (!m_loading)
        load();
}

// Does nothing without a connection. A failure leaves the last listing in place and shows the
// error above it; a success replaces the listing and clears the error.
QCoro::Task<> RemoteSecretsView::load()
{
    if (!m_connection)
        co_return;
    QPointer<RemoteSecretsView> self(this);
    m_loading = true;
    const RemoteResult<JSONValue> answer = co_await m_connection->client().secrets(m_project);
    // The view was destroyed during the wait, so not even m_loading may be written.
    if (!self)
        co_return;
    m_loading = false;
    if (answer.ok()) {
        setListing(answer.value());
        m_error.reset();
    } else
        m_error = answer.error().description();
    refresh();
}

// Allows one edit sheet at a time. The sheet deletes itself on closing, which clears the QPointer
// m_editSheet, so nothing has to reset it before the next edit.
void RemoteSecretsView::beginEdit(const SecretEdit &edit)
{
    if (m_editSheet)
        return;
    // The sheet's parent is the window, not this view, so it can outlive the view. The callback
    // therefore holds a QPointer and reports a lost connection when the view is gone.
    auto *sheet = new SecretEditSheet(edit, [self = QPointer<RemoteSecretsView>(this)](SecretEdit entry, QString code, QString value,
                                                                                       TestLogin login) -> QCoro::Task<Result<void, QString>> {
        if (!self)
            co_return Result<void, QString>(notConnectedText);
        co_return co_await self->submit(std::move(entry), std::move(code), std::move(value), std::move(login));
    }, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->guardWithKeyring(keyringOf(m_connection));
    m_editSheet = sheet;
    // Returns at once; the sheet runs on by itself and reaches the view through the callback.
    sheet->open();
}

// Gives an empty result on success or a message for the edit sheet on failure; a refused change
// does not touch m_error or the listing. The arguments are taken by value because the coroutine
// goes on after the call that started it has returned.
QCoro::Task<Result<void, QString>> RemoteSecretsView::submit(SecretEdit entry, QString code, QString value, TestLogin login)
{
    QPointer<RemoteSecretsView> self(this);
    QPointer<RemoteConnection> connection = m_connection;
    if (!connection)
        co_return Result<void, QString>(notConnectedText);
    const QString project = m_project;
    // Conditional temporaries stay out of the awaited expressions: GCC 12 destroys them twice.
    RemoteResult<JSONValue> answer = JSONValue();
    // A variable goes to its own path: for the project shop and the name KEY that is
    // /api/v1/projects/shop/secrets/KEY. PUT sends the code and the value, DELETE the code alone.
    if (entry.kind == SecretEdit::Kind::variable) {
        JSONValue::Object body{{QStringLiteral("totp"), code}};
        if (!entry.remove)
            body.emplace(QStringLiteral("value"), value);
        const QString method = entry.remove ? QStringLiteral("DELETE") : QStringLiteral("PUT");
        const QString path = QStringLiteral("/api/v1/projects/") + percentEncodedPathSegment(project) + QStringLiteral("/secrets/")
                             + percentEncodedPathSegment(entry.name);
        auto sending = connection->client().send(method, path, {}, JSONValue(body));
        const RemoteResult<QByteArray> sent = co_await std::move(sending);
        if (!sent.ok())
            co_return Result<void, QString>(sent.error().description());
        answer = lenientJSON(sent.value());
    } else {
        // Left empty for a removal, so the login from the sheet is passed on only when there is
        // one to store.
        std::optional<TestLogin> stored;
        if (!entry.remove)
            stored = login;
        auto saving = connection->client().saveLogin(project, entry.name, stored, code);
        answer = co_await std::move(saving);
        if (!answer.ok())
            co_return Result<void, QString>(answer.error().description());
    }
    // The server has already accepted the change, so this is still a success; there is just no
    // view left to update.
    if (!self)
        co_return Result<void, QString>();
    if (answer.value().isObject()) {
        setListing(answer.value());
        refresh();
    } else {
        // The change went through but the answer can't be read: the listing stays and is read again.
        load();
    }
    // The read started above is not awaited: the sheet hears of the success right away, and if
    // that read fails the error shows in this view.
    co_return Result<void, QString>();
}

// Only stores the value. The callers run refresh() themselves, once the error is settled too, so
// the cards are updated once and not twice.
void RemoteSecretsView::setListing(std::optional<JSONValue> listing)
{
    m_listing = std::move(listing);
}

// Brings the error label and both cards in line with m_error and m_listing, which is still unset
// before the first answer. Rows belong to positions, not names: when A, B, C becomes B, C, rows 0
// and 1 take over B and C and row 2 goes.
void RemoteSecretsView::refresh()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    const SecretsListing listing = secretsListing(m_listing);
    // Kept by position: a listing that comes back shorter drops the last rows.
    syncKeyedRows(m_variableRowOf, rowPositions(listing.variables.size()), m_variableRows, 0, [this](int index) {
        auto *row = new SecretRow(true, m_variablesCard);
        row->index = index;
        // Looks the name up at the time of the click. The row is reused for whatever entry has its
        // position, so a name captured when the row was made could be out of date and change the
        // wrong variable.
        connect(row->replace(), &QPushButton::clicked, this, [this, row] {
            const auto list = secretsListing(m_listing).variables;
            // A position past the end of the current listing is ignored.
            if (row->index < list.size())
                beginEdit({QUuid::createUuid(), SecretEdit::Kind::variable, m_project, list.at(row->index).name, false});
        });
        // The same lookup as for replacing, with the removal flag set.
        connect(row->remove(), &QPushButton::clicked, this, [this, row] {
            const auto list = secretsListing(m_listing).variables;
            if (row->index < list.size())
                beginEdit({QUuid::createUuid(), SecretEdit::Kind::variable, m_project, list.at(row->index).name, true});
        });
        return row;
    });
    // Runs after the sync, which has left a row for each position, so the lookup finds one for
    // every i. New and kept rows both get their texts here.
    for (int i = 0; i < listing.variables.size(); ++i)
        m_variableRowOf.value(i)->setVariable(listing.variables.at(i));
    // Logins are kept by position in the same way, in a hash of their own, because both lists
    // count from 0.
    syncKeyedRows(m_loginRowOf, rowPositions(listing.logins.size()), m_loginRows, 0, [this](int index) {
        auto *row = new SecretRow(false, m_loginsCard);
        row->index = index;
        connect(row->replace(), &QPushButton::clicked, this, [this, row] {
            const auto list = secretsListing(m_listing).logins;
            if (row->index < list.size())
                beginEdit({QUuid::createUuid(), SecretEdit::Kind::login, m_project, list.at(row->index).name, false});
        });
        connect(row->remove(), &QPushButton::clicked, this, [this, row] {
            const auto list = secretsListing(m_listing).logins;
            if (row->index < list.size())
                beginEdit({QUuid::createUuid(), SecretEdit::Kind::login, m_project, list.at(row->index).name, true});
        });
        return row;
    });
    for (int i = 0; i < listing.logins.size(); ++i)
        m_loginRowOf.value(i)->setLogin(listing.logins.at(i));
    // Sent last, when the rows already show the new state. It follows a failed read as well, since
    // the error label has changed then.
    Q_EMIT listingShown();
}

// Wraps the view in a sheet with a title and a Done button. The title is put together once, such
// as "shop on Team server", and does not follow a later change of the server's name.
RemoteProjectSecretsSheet::RemoteProjectSecretsSheet(RemoteConnection &connection, const QString &project, QWidget *parent)
    : Sheet(parent)
{
    setObjectName(QStringLiteral("remoteSecretsSheet"));
    resize(580, 560);
    setMinimumSize(480, 400);
    const QString title = project + QStringLiteral(" on ") + connection.server().name;
    setWindowTitle(title);
    auto *header = new QHBoxLayout;
    auto *heading = new ElidedLabel(this);
    heading->setDataText(true);
    heading->setObjectName(QStringLiteral("title"));
    setUiFont(heading, uiFont(22, QFont::Bold));
    heading->setFullText(title);
    header->addWidget(heading, 1);
    m_done = new Button(QStringLiteral("Done"), ButtonKind::Filled, Theme::brandViolet(), ControlSize::Regular, this);
    m_done->setObjectName(QStringLiteral("done"));
    m_done->setDefault(true);
    // Done has nothing to save: each change was sent when its edit sheet was confirmed.
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(m_done);
    contentLayout()->addLayout(header);
    m_view = new RemoteSecretsView(connection, project, this);
    // The stretch gives the view all the height the header leaves, so enlarging the sheet shows
    // more rows.
    contentLayout()->addWidget(m_view, 1);
}

} // namespace corvane
