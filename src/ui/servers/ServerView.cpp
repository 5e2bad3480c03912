/*
 * Builds the page of one server connection and the General tab shown in it. The connection's
 * status drives the page: statusChanged creates or destroys the settings model, rebuildBody picks
 * what stands below the header, and rebuildContent fills the tab area from the model's settings,
 * its load error and the chosen tab. Both rebuild functions keep a state value for what is on
 * screen and return early when it still fits, so code that swaps widgets must keep that value in
 * step. A change staged in the model reaches pendingChanged, which opens a sheet whose code goes
 * back to the model's commit.
 */
#include "ui/servers/ServerView.h"

#include "remote/RemoteStore.h"
#include "ui/servers/StepUpSheet.h"
#include "ui/servers/ServerSettingsModel.h"
#include "ui/servers/ServerSettingsRows.h"
#include "ui/servers/ServerTabs.h"
#include "ui/servers/ServerViewLogic.h"
#include "ui/servers/SignInPanel.h"
#include "ui/settings/AboutSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/settings/SettingsView.h"
#include "ui/shell/Buttons.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/PageWidgets.h"
#include "ui/shell/Routing.h"
#include "ui/shell/Spinner.h"
#include "ui/shell/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

using Kind = RemoteConnection::Status::Kind;

// A spinner, and a caption under it when given, centred in the space it gets.
QWidget *centredProgress(const QString &caption, QWidget *parent, QLabel **captionLabel = nullptr)
{
    auto *holder = new QWidget(parent);
    auto *column = new QVBoxLayout(holder);
    column->addStretch();
    column->addWidget(new Spinner(20, QColor(), holder), 0, Qt::AlignHCenter);
    if (!caption.isEmpty()) {
        QLabel *label = styledLabel(caption, uiFont(12), Theme::secondaryForeground(), holder);
        label->setObjectName(QStringLiteral("state"));
        column->addWidget(label, 0, Qt::AlignHCenter);
        // The out parameter is written only when a caption was given; for a bare spinner the
        // caller's pointer keeps its old value.
        if (captionLabel)
            *captionLabel = label;
    }
    column->addStretch();
    return holder;
}

// A row's value: data that may be long (addresses, names) cuts itself and keeps the whole in its tooltip.
QLabel *valueLabel(bool mono, QWidget *parent)
{
    // Returned as a plain QLabel but in fact an ElidedLabel; setValue and the constructor's cast
    // for the API address depend on that type.
    auto *label = new ElidedLabel(parent, mono ? Qt::ElideMiddle : Qt::ElideRight);
    label->setDataText(true);
    setUiFont(label, uiFont(12, QFont::Normal, mono));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // All the row's room: a value that arrives later must not keep the width of its placeholder.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

} // namespace

// --- General tab -----------------------------------------------------------------------------

ServerGeneralSettings::ServerGeneralSettings(ServerSettingsModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *form = new SettingsFormPage(this);
    outer->addWidget(form);
    RemoteConnection &connection = model.connection();
    const RemoteServer &server = connection.server();
    // Adds a titled row and files its label in m_values, where setValue finds it later. The key
    // defaults to the title and must be unique: two rows are titled "Address", so the second
    // passes "toolsAddress", or it would replace the first in the hash.
    auto row = [this](QVBoxLayout *section, const QString &title, bool mono, QString key = {}) {
        QLabel *label = valueLabel(mono, this);
        addFormRow(section, title, label);
        m_values.insert(key.isEmpty() ? title : key, label);
        return label;
    };

    QVBoxLayout *api = form->addSection(QStringLiteral("corvaned API"));
    // The cast holds because valueLabel creates an ElidedLabel. The address is written once here;
    // refresh does not touch this row.
    static_cast<ElidedLabel *>(row(api, QStringLiteral("Address"), true))->setFullText(server.url);
    auto *status = symbolCaption(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Connected"), Theme::brandMint(), this);
    status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    addFormRow(api, QStringLiteral("Status"), status);
    row(api, QStringLiteral("TLS"), false);
    if (ServerViewLogic::showsFingerprint(server)) {
        // The whole fingerprint, on a line of its own, to be compared with the server's.
        addFormRow(api, QStringLiteral("Certificate SHA-256"), nullptr);
        QLabel *fingerprint = plainLabel(server.fingerprint, this);
        setUiFont(fingerprint, uiFont(10, QFont::Normal, true));
        fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fingerprint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        api->addWidget(fingerprint);
        m_values.insert(QStringLiteral("Certificate SHA-256"), fingerprint);
    }
    m_feedError = new SymbolCaption(this);
    m_feedError->setObjectName(QStringLiteral("feedError"));
    api->addWidget(m_feedError);
    if (const std::optional<QString> caption = ServerViewLogic::trustCaption(server))
        api->addWidget(formCaption(*caption, this));

    QVBoxLayout *tools = form->addSection(QStringLiteral("MCP tool server for agents"));
    row(tools, QStringLiteral("Address"), true, QStringLiteral("toolsAddress"));
    tools->addWidget(formCaption(ServerViewLogic::toolsCaption(), this));

    QVBoxLayout *account = form->addSection(QStringLiteral("Account"));
    row(account, QStringLiteral("Signed in as"), false);
    row(account, QStringLiteral("Accounts on this server"), false);
    row(account, QStringLiteral("Authenticator required for admins"), false);
    row(account, QStringLiteral("Sessions"), false);
    auto *signOutRow = new QHBoxLayout;
    signOutRow->addWidget(formCaption(QStringLiteral("Accounts are managed on the server with corvaned user."), this), 1);
    auto *signOut = new Button(QStringLiteral("Sign Out"), this);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOutRow->addWidget(signOut);
    account->addLayout(signOutRow);

    QVBoxLayout *host = form->addSection(QStringLiteral("Server"));
    row(host, QStringLiteral("Projects"), false);
    row(host, QStringLiteral("Docker"), false);

    // The button may outlive the connection, so the click handler holds a QPointer and does
    // nothing once the connection is gone.
    QPointer<RemoteConnection> guarded(&connection);
    connect(signOut, &QPushButton::clicked, this, [guarded] {
        // No confirmation: signing in again is all it takes to come back.
        if (guarded)
            guarded->signOut();
    });
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the other three.
    for (auto signal : {&RemoteConnection::roleChanged, &RemoteConnection::feedErrorChanged,
                        &RemoteConnection::projectNamesChanged})
        connect(&connection, signal, this, &ServerGeneralSettings::refresh);
    // Fills the rows at once from the connection, with m_info still empty; fetchInfo calls refresh
    // again when the description arrives.
    refresh();
}

// Asks the server anew each time the tab is shown. The returned task is dropped: the coroutine
// runs on by itself and guards against the widget's end.
void ServerGeneralSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fetchInfo();
}

QCoro::Task<> ServerGeneralSettings::fetchInfo()
{
    // Taken before the wait, because switching tabs or losing the connection deletes this widget
    // while the request is under way. After the co_await, self must be tested before any member is
    // read.
    QPointer<ServerGeneralSettings> self(this);
    if (!m_model || !m_model->hasConnection())
        co_return;
    // Numbers the request. If the tab is shown twice quickly, the requests are 1 and 2 and
    // m_fetches is 2; answer 1 then finds 1 != 2 and is dropped, even when it comes last.
    const quint64 fetch = ++m_fetches;
    const auto answer = co_await m_model->connection().client().serverInfo();
    // Only the newest request of a tab shown several times speaks.
    if (!self || fetch != m_fetches)
        co_return;
    // A failed request also clears an earlier description, so the rows do not go on showing old
    // data. infoFetched is emitted in both cases.
    m_info = answer.ok() ? std::optional(answer.value()) : std::nullopt;
    refresh();
    Q_EMIT infoFetched();
}

void ServerGeneralSettings::setValue(const QString &key, const QString &text)
{
    // An unknown key gives a null label, which the cast passes on, so the call then does nothing.
    // A mistyped key therefore goes unnoticed.
    if (auto *label = qobject_cast<ElidedLabel *>(m_values.value(key)))
        label->setFullText(text);
}

void ServerGeneralSettings::refresh()
{
    // The connection's signals can still arrive after the page has deleted the model and before
    // this tab is deleted, hence the check on each call.
    if (!m_model || !m_model->hasConnection())
        return;
    RemoteConnection &connection = m_model->connection();
    const RemoteServer &server = connection.server();
    setValue(QStringLiteral("TLS"), ServerViewLogic::tlsText(server, m_info));
    setValue(QStringLiteral("toolsAddress"), ServerViewLogic::toolsAddress(m_info));
    setValue(QStringLiteral("Signed in as"), ServerViewLogic::signedInAs(server.username, connection.role()));
    setValue(QStringLiteral("Accounts on this server"), ServerViewLogic::accountsText(m_info));
    setValue(QStringLiteral("Authenticator required for admins"), ServerViewLogic::totpRequiredText(m_info));
    setValue(QStringLiteral("Sessions"), ServerViewLogic::sessionsText(m_info));
    setValue(QStringLiteral("Projects"), ServerViewLogic::projectsText(m_info, connection.projectNames().size()));
    setValue(QStringLiteral("Docker"), ServerViewLogic::dockerText(m_info));
    m_feedError->setVisible(connection.feedError().has_value());
    m_feedError->set(QStringLiteral("wifi.exclamationmark"), connection.feedError().value_or(QString()), Theme::brandAmber());
}

// --- The page --------------------------------------------------------------------------------

ServerView::ServerView(RemoteConnection &connection, DesktopServices &desktop, QString versionText, QWidget *parent)
    : QWidget(parent), m_connection(&connection), m_desktop(desktop), m_versionText(std::move(versionText))
{
    setObjectName(QStringLiteral("serverPage"));
    setWindowTitle(connection.server().name);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    const RemoteServer &server = connection.server();
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbolLabel(QStringLiteral("server.rack"), 28, Theme::brandDiagonal(QRectF(0, 0, 28, 28)), this));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = new ElidedLabel(this);
    name->setDataText(true);
    name->setObjectName(QStringLiteral("name"));
    name->setFullText(server.name);
    setUiFont(name, uiFont(20, QFont::Bold));
    names->addWidget(name);
    auto *where = new ElidedLabel(this, Qt::ElideMiddle);
    where->setDataText(true);
    where->setObjectName(QStringLiteral("where"));
    where->setFullText(server.username + QStringLiteral(" @ ") + server.url);
    setUiFont(where, uiFont(11, QFont::Normal, true));
    setForeground(where, Theme::secondaryForeground());
    names->addWidget(where);
    header->addLayout(names, 1);
    // Groups the trust caption and the role pill, so that refreshHeader hides or shows both with
    // one call.
    m_headerTrailing = new QWidget(this);
    auto *trailing = new QHBoxLayout(m_headerTrailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(10);
    m_trust = symbolCaption(QStringLiteral("lock.shield.fill"), ServerViewLogic::trustLabel(server.trust), Theme::brandMint(),
                            m_headerTrailing);
    m_trust->setObjectName(QStringLiteral("trust"));
    setPlainToolTip(m_trust, server.trustSummary());
    trailing->addWidget(m_trust, 0, Qt::AlignVCenter);
    header->addWidget(m_headerTrailing);
    column->addLayout(header);
    m_unsaved = new SymbolCaption(this);
    m_unsaved->setObjectName(QStringLiteral("serversUnsaved"));
    m_unsaved->setVisible(false);
    column->addWidget(m_unsaved);
    m_sessionNotKept = new SymbolCaption(this);
    m_sessionNotKept->setObjectName(QStringLiteral("sessionNotKept"));
    m_sessionNotKept->set(QStringLiteral("exclamationmark.triangle.fill"), ServerViewLogic::sessionNotKeptText, Theme::brandAmber());
    m_sessionNotKept->setVisible(false);
    column->addWidget(m_sessionNotKept);

    m_body = new QVBoxLayout;
    column->addLayout(m_body, 1);

    connect(&connection, &RemoteConnection::statusChanged, this, &ServerView::statusChanged);
    connect(&connection, &RemoteConnection::roleChanged, this, &ServerView::refreshHeader);
    connect(&connection, &RemoteConnection::sessionKeptChanged, this, &ServerView::refreshHeader);
    // No signal announces the status the connection already has, so the first pass is made by
    // hand. It must come last: it fills m_body and changes m_headerTrailing and m_sessionNotKept,
    // which have to exist by then.
    statusChanged();
}

ServerView::~ServerView()
{
    // The sheet's parent is the window, not this page, so it would otherwise stay open after the
    // page is gone. The QPointer is already null if the sheet was closed and destroyed before.
    if (m_sheet)
        delete m_sheet;
}

void ServerView::showTab(SettingsTab tab)
{
    // Keeps the bar in step when the tab is chosen by code rather than by a click.
    if (m_tabBar)
        m_tabBar->setSelection(tab);
    if (tab == m_tab && m_contentState == ContentState::tab)
        return;
    m_tab = tab;
    // Without this reset rebuildContent would see "tab" both wanted and shown, and would keep the
    // old tab's widget. While the settings load or have failed, m_tab alone is stored and decides
    // what appears once they arrive; before there is a tab bar, it is also the bar's first
    // selection.
    if (m_contentState == ContentState::tab)
        m_contentState = ContentState::none;
    rebuildContent();
}

void ServerView::refreshHeader()
{
    const bool connected = m_connection && m_connection->status().kind == Kind::connected;
    m_headerTrailing->setVisible(connected);
    // The test of connected comes first because it is false for a null connection, which keeps
    // sessionKept() from being called on one.
    m_sessionNotKept->setVisible(connected && !m_connection->sessionKept());
    const std::optional<QString> role = m_connection ? m_connection->role() : std::nullopt;
    // A pill is not edited in place: it is deleted when the role is gone or its spec differs, and
    // a new one is then made if there is a role. An unchanged role keeps its widget. With no role
    // the spec holds an empty text, but no pill is made from it.
    const PillSpec wanted{role.value_or(QString()), Theme::brandSky(), QStringLiteral("person.badge.key"), false, {}};
    if (m_role && (!role || m_role->pill() != wanted)) {
        delete m_role;
        m_role = nullptr;
    }
    if (role && !m_role) {
        m_role = new PillWidget(wanted, m_headerTrailing);
        m_role->setObjectName(QStringLiteral("role"));
        static_cast<QHBoxLayout *>(m_headerTrailing->layout())->insertWidget(0, m_role);
    }
}

void ServerView::statusChanged()
{
    if (!m_connection)
        return;
    if (m_connection->status().kind == Kind::connected) {
        // The model must exist before rebuildBody, which shows the tabs only when there is one. A
        // further signal while still connected keeps the model and the open tab and just loads the
        // settings again.
        if (!m_model)
            m_model = new ServerSettingsModel(*m_connection, this);
        rebuildBody();
        load();
    } else {
        // Leaving the connected state drops the settings and any change waiting for its code.
        if (m_model) {
            if (m_sheet)
                delete m_sheet;
            // Deleting clears the QPointer, and with it the ones the open tab holds. That tab
            // lives on until rebuildBody removes it, which is why the tabs have to check their
            // model before using it.
            delete m_model;
        }
        rebuildBody();
    }
    refreshHeader();
}

QCoro::Task<> ServerView::load()
{
    // The page can be destroyed while the load is waiting, so self is tested before the signal is
    // emitted. The outcome is not looked at here: settingsLoaded also follows a failed load, whose
    // error reaches the page through loadErrorChanged.
    QPointer<ServerView> self(this);
    QPointer<ServerSettingsModel> model = m_model;
    co_await model->load();
    if (!self)
        co_return;
    Q_EMIT settingsLoaded();
}

void ServerView::rebuildBody()
{
    // Signed out and failed share the sign-in panel, so going from one to the other keeps the same
    // panel. Going through connecting, as in failed, connecting, failed, builds a new one.
    BodyState wanted = BodyState::signIn;
    switch (m_connection->status().kind) {
    case Kind::connecting: wanted = BodyState::connecting; break;
    case Kind::connected: wanted = m_model ? BodyState::tabs : BodyState::waiting; break;
    case Kind::signedOut:
    case Kind::failed: wanted = BodyState::signIn; break;
    }
    if (wanted == m_bodyState)
        return;
    m_bodyState = wanted;
    if (m_bodyWidget)
        delete m_bodyWidget;
    // These pointed into the body just deleted and would dangle. A null m_contentHolder also makes
    // rebuildContent return at once, and the content state goes back to none so that the next tabs
    // body is filled from scratch.
    m_signIn = nullptr;
    m_tabBar = nullptr;
    m_contentHolder = nullptr;
    m_content = nullptr;
    m_stateLabel = nullptr;
    m_contentState = ContentState::none;
    switch (wanted) {
    case BodyState::none:
    case BodyState::waiting: m_bodyWidget = centredProgress({}, this); break;
    case BodyState::connecting: m_bodyWidget = centredProgress(QStringLiteral("Connecting…"), this, &m_stateLabel); break;
    case BodyState::signIn: {
        m_bodyWidget = new QWidget(this);
        auto *column = new QVBoxLayout(m_bodyWidget);
        column->setContentsMargins(0, 8, 0, 0);
        m_signIn = new SignInPanel(*m_connection, m_bodyWidget);
        // In a row beside a stretch rather than aligned: an aligned item's height is asked for the
        // whole page's width, and a wrapped failure text would then be cut.
        auto *row = new QHBoxLayout;
        row->addWidget(m_signIn, 1);
        row->addStretch();
        column->addLayout(row);
        column->addStretch();
        break;
    }
    case BodyState::tabs: {
        m_bodyWidget = new QWidget(this);
        auto *column = new QVBoxLayout(m_bodyWidget);
        column->setContentsMargins(0, 0, 0, 0);
        m_tabBar = new SettingsTabBar(m_tab, m_bodyWidget);
        column->addWidget(m_tabBar);
        column->addWidget(divider(m_bodyWidget));
        // The holder is the row's only item and stops at 680 pixels, so the layout splits the rest
        // evenly: in a row 1000 wide, 160 stay free on each side.
        auto *centre = new QHBoxLayout;
        m_contentHolder = new QVBoxLayout;
        auto *holder = new QWidget(m_bodyWidget);
        holder->setMaximumWidth(680);
        holder->setLayout(m_contentHolder);
        m_contentHolder->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(holder);
        column->addLayout(centre, 1);
        // The three connections to the model are made once for each model, since the tabs body is
        // left only after statusChanged has deleted it. Keeping a model across a body rebuild
        // would connect its signals twice.
        connect(m_tabBar, &SettingsTabBar::selectionPicked, this, &ServerView::showTab);
        connect(m_model, &ServerSettingsModel::settingsChanged, this, &ServerView::rebuildContent);
        connect(m_model, &ServerSettingsModel::loadErrorChanged, this, &ServerView::rebuildContent);
        connect(m_model, &ServerSettingsModel::pendingChanged, this, &ServerView::pendingChanged);
        rebuildContent();
        break;
    }
    }
    m_body->addWidget(m_bodyWidget);
}

void ServerView::rebuildContent()
{
    if (!m_contentHolder || !m_model)
        return;
    // Settings that are there win over an error: if a later load fails while the model still has
    // settings, the tab stays. The error page appears only when there is nothing to show. This
    // holds for every tab, About included.
    ContentState wanted = ContentState::tab;
    if (!m_model->settings())
        wanted = m_model->loadError() ? ContentState::failed : ContentState::loading;
    // A tab follows new settings itself; only a change of what is shown rebuilds.
    if (wanted == m_contentState && wanted != ContentState::failed)
        return;
    m_contentState = wanted;
    // Unsaved edits go with the widget, as each tab keeps its draft in its own members.
    if (m_content)
        delete m_content;
    m_content = nullptr;
    QWidget *parent = m_contentHolder->parentWidget();
    switch (wanted) {
    case ContentState::none:
    case ContentState::loading: m_content = centredProgress({}, parent); break;
    case ContentState::failed:
        // Reading the error without a check is sound here, since the failed state is chosen only
        // when loadError() holds a value.
        m_content = new EmptyState(QStringLiteral("exclamationmark.triangle"), QStringLiteral("Couldn't load the server's settings"),
                                   *m_model->loadError(), {}, {}, parent);
        break;
    case ContentState::tab:
        // A tab added to SettingsTab needs its case here; otherwise m_content stays null and is
        // used right after the switch.
        switch (m_tab) {
        case SettingsTab::general: m_content = new ServerGeneralSettings(*m_model, parent); break;
        case SettingsTab::credentials: m_content = new ServerCredentialsSettings(*m_model, parent); break;
        case SettingsTab::gateway: m_content = new ServerGatewaySettings(*m_model, parent); break;
        case SettingsTab::environment: m_content = new ServerEnvironmentSettings(*m_model, parent); break;
        case SettingsTab::limits: m_content = new ServerLimitsSettings(*m_model, parent); break;
        case SettingsTab::sandbox: m_content = new ServerSandboxSettings(*m_model, parent); break;
        case SettingsTab::about:
            m_content = new AboutSettings(m_versionText,
                                          QStringLiteral("Connected to corvaned at ") + m_connection->server().url,
                                          m_desktop, parent);
            break;
        }
        break;
    }
    m_content->setObjectName(QStringLiteral("tabContent"));
    m_contentHolder->addWidget(m_content);
}

void ServerView::pendingChanged()
{
    if (!m_model)
        return;
    // A reference into the model, valid only until the pending change is set again. What outlives
    // this call, such as the id, is copied.
    const auto &pending = m_model->pending();
    if (m_sheet && (!pending || pending->id != m_sheetFor)) {
        // Closed by the model (committed, or replaced by a newer staging): not a cancel.
        StepUpSheet *old = m_sheet;
        // Cleared first, so that a new sheet can be made below for a newer change. Hiding does not
        // trigger WA_DeleteOnClose, so deletion is asked for explicitly, and deferred because the
        // sheet's own code may still be running.
        m_sheet = nullptr;
        old->deleteLater();
        old->hide();
    }
    // A sheet still open at this point belongs to the same change, so it stays, along with the
    // code being typed.
    if (!pending || m_sheet)
        return;
    m_sheetFor = pending->id;
    QPointer<ServerSettingsModel> model = m_model;
    // A lambda's captures live in the closure, not in the coroutine's frame, so the captured model
    // is read only before the co_await; after it, only the local result is used. An error's
    // description is handed back to the sheet as the failure, and an empty result means success.
    auto submit = [model](QString code) -> QCoro::Task<Result<void, QString>> {
        if (!model)
            co_return Result<void, QString>(notConnectedText);
        const std::optional<RemoteError> failed = co_await model->commit(code);
        if (failed)
            co_return Result<void, QString>(failed->description());
        co_return Result<void, QString>();
    };
    m_sheet = new StepUpSheet(pending->title, std::nullopt, submit, window());
    m_sheet->setObjectName(QStringLiteral("stepUp"));
    // Closing the sheet destroys it, and m_sheet then becomes null by itself.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = pending->id;
    // The id is compared so that a late cancel cannot drop a newer change: if the sheet was for A
    // and the model now holds B, nothing happens.
    connect(m_sheet, &QDialog::rejected, this, [this, id] {
        // Cancel or Escape drops the staged change; nothing is sent.
        if (m_model && m_model->pending() && m_model->pending()->id == id)
            m_model->setPending(std::nullopt);
    });
    // open() returns at once and blocks only the window, so the connection's signals keep arriving
    // while the code is asked for.
    m_sheet->open();
}

void ServerView::watchSaves(RemoteStore &store)
{
    // One lambda serves both the signal and the first call. A store that is gone counts as having
    // no error, which hides the caption.
    const auto show = [this, guarded = QPointer<RemoteStore>(&store)] {
        const std::optional<QString> failed = guarded ? guarded->saveError() : std::nullopt;
        m_unsaved->set(QStringLiteral("exclamationmark.triangle.fill"),
                       failed ? ServerViewLogic::serversUnsavedText(*failed) : QString(), Theme::brandCoral());
        m_unsaved->setVisible(failed.has_value());
    };
    connect(&store, &RemoteStore::saveErrorChanged, this, show);
    // Shows an error that was already there before this page was made, for which no signal will
    // come.
    show();
}

QWidget *serverPage(const Route &route, RemoteStore &store, DesktopServices &desktop, const QString &versionText,
                    QWidget *parent)
{
    // The route's id is looked up only for a server route. Both null returns come before the view
    // is made, so nothing is left under the parent when there is no page.
    if (route.page != Route::Page::server)
        return nullptr;
    RemoteConnection *connection = store.connection(route.id);
    if (!connection)
        return nullptr;
    auto *view = new ServerView(*connection, desktop, versionText, parent);
    view->watchSaves(store);
    return view;
}

} // namespace corvane
