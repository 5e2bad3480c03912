#include "support/TestDeadlines.h" // first, so that every check waits long enough
#include "SettingsFixture.h"

#include "app/AppSettings.h"
#include "app/UserDefaults.h"
#include "model/StoreFile.h"
#include "orchestrator/Orchestrator.h"
#include "store/GuardrailLedger.h"
#include "support/FakeBridge.h"
#include "support/PickInput.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestMain.h"
#include "support/TestSupport.h"
#include "ui/shell/ChipEditor.h"
#include "ui/settings/GatewaySettingsView.h"
#include "ui/settings/LimitsSettings.h"
#include "ui/settings/SandboxSettings.h"
#include "ui/settings/SettingsForm.h"
#include "ui/shell/ComponentWidgets.h"
#include "ui/shell/FormControls.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <atomic>

#include <sys/inotify.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Counts the saves of one file: each replaces it whole by renaming a new file over it. The
// creation of that new file is watched too, so that no two renames queue side by side (the
// kernel folds a run of identical events into one).
class SaveCounter
{
public:
    explicit SaveCounter(const QString &path) : m_name(QFileInfo(path).fileName().toUtf8())
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~SaveCounter() { ::close(m_fd); }

    int saves()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if ((event->mask & IN_MOVED_TO) && event->len && QByteArray(event->name) == m_name)
                    ++m_saves;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return m_saves;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    int m_saves = 0;
};

ScriptedResponse modelList(const QStringList &ids)
{
    QJsonArray data;
    for (const QString &id : ids)
        data.append(QJsonObject{{"id", id}});
    return ScriptedResponse::json(QJsonObject{{"data", data}});
}

void waitForTest(QObject *form)
{
    QSignalSpy finished(form, SIGNAL(testFinished()));
    QVERIFY(finished.wait(10000));
}

} // namespace

class TestSettingsForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void gatewaySaveFollowsTheDraftAndStoresTheKeyTrimmed()
    {
        SettingsFixture f;
        f.storeInKeyring("gateway_api_key", "sk-old");
        f.loadSecrets();
        auto *view = f.pane<GatewaySettingsView>(SettingsTab::gateway);
        GatewayForm *form = view->form();
        QCOMPARE(form->keyField()->echoMode(), QLineEdit::Password);
        // The stored key is not put back into the field, not even masked.
        QCOMPARE(form->keyField()->text(), QString());
        QCOMPARE(form->keyField()->placeholderText(), SecretField::setPrompt);
        QVERIFY(!form->saveButton()->isEnabled()); // right after the tab is shown

        QTest::mouseClick(form->tagSwitch(), Qt::LeftButton);
        QVERIFY(form->saveButton()->isEnabled());
        QTest::mouseClick(form->tagSwitch(), Qt::LeftButton);
        QVERIFY(!form->saveButton()->isEnabled()); // changed back

        // Typing replaces the stored key whole; it never extends it.
        SettingsFixture::type(form->keyField(), "  sk-new  ");
        UserDefaults().remove(AppSettings::gatewaySettingsKey);
        QVERIFY(form->saveButton()->isEnabled());
        QSignalSpy settingsWritten(f.model.get(), &AppModel::gatewaySettingsChanged);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(f.secrets->gatewayAPIKey(), QString("sk-new"));
        // What was stored is what the field now stands for, so nothing is left to save.
        QCOMPARE(form->keyField()->text(), QString());
        QCOMPARE(form->keyField()->placeholderText(), SecretField::setPrompt);
        QVERIFY(!form->saveButton()->isEnabled());
        QCOMPARE(settingsWritten.size(), 0); // only the key changed; the settings stay equal
        // ...yet they are written again (off the GUI thread), which is what makes the projects
        // reload with the new key.
        QTRY_VERIFY(UserDefaults().value(AppSettings::gatewaySettingsKey).has_value());

        // Unsaved edits go when the tab is left and shown again.
        SettingsFixture::type(form->modelField(0), "opus-x");
        f.window->showTab(SettingsTab::about);
        f.window->showTab(SettingsTab::gateway);
        QCOMPARE(form->modelField(0)->text(), QString());
        QVERIFY(!form->saveButton()->isEnabled());

        QVERIFY(test::pickChoice(form->wireAPIPicker(), "chat"));
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(f.model->gatewaySettings().wireAPI, QString("chat"));
        QVERIFY(!form->saveButton()->isEnabled());

        // Remove takes the stored key away at the next Save.
        QTest::mouseClick(form->keySecret()->removeButton(), Qt::LeftButton);
        QCOMPARE(form->keyField()->placeholderText(), SecretField::removedPrompt);
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(f.secrets->gatewayAPIKey(), QString());
        f.secrets->waitForWrites();
        QCOMPARE(f.vault.readVaultSecret("gateway_api_key"), std::nullopt);
    }

    // The tab shown before the keyring was read: the key waits and Save stays off, so the stored
    // key is never saved over with the empty field; the draft's edits made meanwhile stay when
    // the key arrives.
    void gatewayNeverSavesAKeyItHasNotRead()
    {
        SettingsFixture f;
        f.storeInKeyring("gateway_api_key", "sk-stored");
        GatewayForm *form = f.pane<GatewaySettingsView>(SettingsTab::gateway)->form();
        QVERIFY(form->keySecret()->reading());
        QCOMPARE(form->keyField()->placeholderText(), SecretField::readingPrompt);
        SettingsFixture::type(form->keyField(), "typed");
        QCOMPARE(form->keyField()->text(), QString()); // the field waits
        SettingsFixture::type(form->baseURLField(), "https://gw.example");
        QVERIFY(!form->saveButton()->isEnabled());
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(f.model->gatewaySettings().baseURL, QString());

        f.loadSecrets();
        QVERIFY(!form->keySecret()->reading());
        QCOMPARE(form->baseURLField()->text(), QString("https://gw.example"));
        QCOMPARE(form->keyField()->placeholderText(), SecretField::setPrompt);
        QVERIFY(form->saveButton()->isEnabled());
        QTest::mouseClick(form->saveButton(), Qt::LeftButton);
        QCOMPARE(f.model->gatewaySettings().baseURL, QString("https://gw.example"));
        f.secrets->waitForWrites();
        QCOMPARE(f.secrets->gatewayAPIKey(), QString("sk-stored"));
        QCOMPARE(f.vault.readVaultSecret("gateway_api_key"), std::optional<QString>("sk-stored"));
    }

    void gatewayTestListsModelsAndOffersThemInEverySlot()
    {
        SettingsFixture f;
        f.loadSecrets();
        ScriptedHttpServer gateway;
        gateway.on("GET", "/v1/models", modelList({"gpt-b", "claude-a"}));
        auto *view = f.pane<GatewaySettingsView>(SettingsTab::gateway);
        GatewayForm *form = view->form();
        QVERIFY(!form->testRow()->button()->isEnabled()); // no base URL yet
        SettingsFixture::type(form->baseURLField(), "  ");
        QVERIFY(!form->testRow()->button()->isEnabled());
        form->baseURLField()->clear();
        SettingsFixture::type(form->baseURLField(), gateway.baseUrl().toString() + "/");
        QVERIFY(form->testRow()->button()->isEnabled());
        QVERIFY(form->modelMenuButton(0)->isHidden());

        // A key of spaces sends no authentication at all.
        SettingsFixture::type(form->keyField(), "   ");
        form->testRow()->button()->click();
        QVERIFY(form->testRow()->testing());
        waitForTest(form);
        QCOMPARE(gateway.lastRequest().path, QByteArray("/v1/models")); // the trailing slash is dropped
        QVERIFY(!gateway.lastRequest().hasHeader("authorization"));
        QVERIFY(!gateway.lastRequest().hasHeader("x-api-key"));
        const auto result = form->testRow()->resultLabel()->result();
        QVERIFY(result && result->second);
        QVERIFY(result->first.startsWith("Connected in "));
        QVERIFY(result->first.endsWith(" ms · 2 models"));
        QCOMPARE(f.model->gatewayModels(), (QStringList{"claude-a", "gpt-b"}));

        for (int row = 0; row < 4; ++row)
            QVERIFY(!form->modelMenuButton(row)->isHidden());
        QMenu *menu = form->modelMenuButton(1)->menu();
        QCOMPARE(menu->actions().size(), 4); // Default, a divider, two models
        menu->actions().at(3)->trigger();
        QCOMPARE(form->modelField(1)->text(), QString("gpt-b"));
        menu->actions().at(0)->trigger();
        QCOMPARE(form->modelField(1)->text(), QString());

        // The x-api-key header carries a typed key; a failure keeps the menus.
        form->keyField()->selectAll();
        QTest::keyClicks(form->keyField(), "sk-v");
        QVERIFY(test::pickChoice(form->authHeaderPicker(), "x-api-key"));
        gateway.on("GET", "/v1/models", ScriptedResponse::text("nope", 500));
        gateway.clearRoutes();
        gateway.on("GET", "/v1/models", ScriptedResponse::text("nope", 500));
        form->testRow()->button()->click();
        waitForTest(form);
        QCOMPARE(gateway.lastRequest().header("x-api-key"), QByteArray("sk-v"));
        const auto failed = form->testRow()->resultLabel()->result();
        QVERIFY(failed && !failed->second);
        QVERIFY2(failed->first.startsWith("tracker_status: "), qPrintable(failed->first));
        QCOMPARE(f.model->gatewayModels().size(), 2);
        QVERIFY(!form->modelMenuButton(0)->isHidden());
    }

    void gatewayTestOfOneModelIsSingular()
    {
        SettingsFixture f;
        f.loadSecrets();
        ScriptedHttpServer gateway;
        gateway.on("GET", "/v1/models", modelList({"only"}));
        GatewayForm *form = f.pane<GatewaySettingsView>(SettingsTab::gateway)->form();
        SettingsFixture::type(form->baseURLField(), gateway.baseUrl().toString());
        SettingsFixture::type(form->keyField(), "sk-b");
        form->testRow()->button()->click();
        waitForTest(form);
        QCOMPARE(gateway.lastRequest().header("authorization"), QByteArray("Bearer sk-b"));
        QVERIFY(form->testRow()->resultLabel()->text().endsWith(" ms · 1 model"));
    }

    void gatewayWarnsBeforeAKeyGoesOutOverPlainHTTP()
    {
        SettingsFixture f;
        GatewayForm *form = f.pane<GatewaySettingsView>(SettingsTab::gateway)->form();
        QVERIFY(!form->plainHTTPWarning()->isVisibleTo(form));
        SettingsFixture::type(form->baseURLField(), "http://10.1.2.3:4000");
        // Shown as soon as the address is typed: before the key field is filled or a test runs.
        QVERIFY(form->plainHTTPWarning()->isVisibleTo(form));
        form->baseURLField()->clear();
        SettingsFixture::type(form->baseURLField(), "http://127.0.0.1:4000");
        QVERIFY(!form->plainHTTPWarning()->isVisibleTo(form));
    }

    // Thirty steps of a stepper are one write once the stepper rests, made off the GUI thread;
    // the settings are read from memory meanwhile, even while a write waits for the disk.
    void limitsStepperIsStoredOnceItRests()
    {
        SettingsFixture f;
        LimitsForm *form = f.pane<LimitsSettings>(SettingsTab::limits)->form();
        const auto storedAgents = [] {
            const std::optional<JSONValue> stored = UserDefaults().value(AppSettings::hostLimitsKey);
            const std::optional<HostLimits> limits = stored ? HostLimits::fromJson(*stored) : std::nullopt;
            return limits ? limits->maxConcurrentAgents.value_or(0) : qint64(0);
        };
        QTest::mouseClick(form->agentsSwitch(), Qt::LeftButton);
        QTRY_COMPARE(storedAgents(), qint64(1));

        QThread *gui = QThread::currentThread();
        QMutex lock;
        QList<bool> syncedOnGUIThread;
        std::atomic<bool> holding{false};
        QSemaphore syncing;
        QSemaphore release;
        const StoreFileSync previous = setStoreFileSync([&](int fd) {
            {
                const QMutexLocker locker(&lock);
                syncedOnGUIThread.append(QThread::currentThread() == gui);
            }
            if (holding) {
                syncing.release();
                release.tryAcquire(1, 20000);
            }
            return ::fsync(fd);
        });
        const auto restore = qScopeGuard([&] { setStoreFileSync(previous); });

        Stepper *stepper = form->agentsStepper();
        stepper->setFocus();
        for (int press = 0; press < 30; ++press)
            QTest::keyClick(stepper, Qt::Key_Up);
        QCOMPARE(f.model->hostLimits().maxConcurrentAgents, std::optional<qint64>(31));
        QTRY_COMPARE(storedAgents(), qint64(31));
        {
            const QMutexLocker locker(&lock);
            QVERIFY2(!syncedOnGUIThread.isEmpty() && syncedOnGUIThread.size() <= 2,
                     qPrintable(QString::number(syncedOnGUIThread.size())));
            QVERIFY(!syncedOnGUIThread.contains(true));
        }

        // Return ends the edit: its write starts at once and is held in its sync.
        holding = true;
        QTest::keyClick(stepper, Qt::Key_Up);
        QTest::keyClick(stepper, Qt::Key_Return);
        QVERIFY(syncing.tryAcquire(1, 10000));
        QElapsedTimer answered;
        answered.start();
        QVERIFY(f.model->notificationsEnabled());
        QCOMPARE(f.model->savedServerPort(), qint64(7878));
        QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));
        release.release();
        QTRY_COMPARE(storedAgents(), qint64(32));
        holding = false;
        const QMutexLocker locker(&lock);
        QVERIFY(!syncedOnGUIThread.contains(true));
    }

    void limitsSwitchesStoreTheirStartValues()
    {
        SettingsFixture f;
        LimitsForm *form = f.pane<LimitsSettings>(SettingsTab::limits)->form();
        QVERIFY(form->agentsStepper()->isHidden());
        form->agentsSwitch()->click();
        form->tokensSwitch()->click();
        form->budgetSwitch()->click();
        QCoreApplication::processEvents();
        const HostLimits limits = f.model->hostLimits();
        QCOMPARE(limits.maxConcurrentAgents, std::optional<qint64>(1));
        QCOMPARE(limits.dailyTokenBudget, std::optional<qint64>(100000));
        QCOMPARE(limits.dailyBudgetUSD, std::optional<double>(50.0));
        QVERIFY(!form->agentsStepper()->isHidden());
        QCOMPARE(form->agentsStepper()->text(), QString("1"));
        QCOMPARE(form->tokensStepper()->text(), QString("100k"));
        QTest::keyClick(form->tokensStepper(), Qt::Key_Up);
        QCOMPARE(form->tokensStepper()->text(), QString("1.10M"));
        QCOMPARE(f.model->hostLimits().dailyTokenBudget, std::optional<qint64>(1100000));
        QCOMPARE(form->budgetField()->text(), QString("$50.00"));
        QCOMPARE(form->budgetField()->placeholderText(), QString("USD"));

        // Typed amounts are taken on Return; text that is no amount is refused.
        auto typeAmount = [&](const QString &text) {
            form->budgetField()->setFocus();
            form->budgetField()->selectAll();
            QTest::keyClicks(form->budgetField(), text);
            QTest::keyClick(form->budgetField(), Qt::Key_Return);
        };
        typeAmount("12.5");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::optional<double>(12.5));
        QCOMPARE(form->budgetField()->text(), QString("$12.50"));
        // A decimal comma is read as one, never as grouping (twelve-fifty, not $1,250).
        typeAmount("0,99");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::optional<double>(0.99));
        typeAmount("12,50");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::optional<double>(12.5));
        QCOMPARE(form->budgetField()->text(), QString("$12.50"));
        typeAmount("twelve");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::optional<double>(12.5));
        typeAmount("nan");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::optional<double>(12.5));
        QVERIFY(form->budgetSwitch()->isChecked());
        // Nothing or less is no budget: the switch goes off and the field away.
        typeAmount("0");
        QCOMPARE(f.model->hostLimits().dailyBudgetUSD, std::nullopt);
        QVERIFY(!form->budgetSwitch()->isChecked());
        QVERIFY(form->budgetField()->isHidden());

        form->agentsSwitch()->click();
        QCOMPARE(f.model->hostLimits().maxConcurrentAgents, std::nullopt);
    }

    void limitsTodaySumsTheProjectsWithWork()
    {
        SettingsFixture f;
        LimitsForm *form = f.pane<LimitsSettings>(SettingsTab::limits)->form();
        QCOMPARE(form->spentText(), QString("$0.00"));
        QCOMPARE(form->tokensText(), QString("0"));
        QVERIFY(form->projectRows().isEmpty());

        f.addProject("idle");
        f.addProject("busy");
        Orchestrator *busy = f.model->orchestrators().at(1);
        f.setRunning(busy, {"B-1"});
        QVERIFY(waitUntil([&] { return form->projectRows().size() == 1; }));
        QCOMPARE(form->projectRows().first().first, QString("  busy"));
        QCOMPARE(form->projectRows().first().second, QString("$0.00"));

        HostLimits limits;
        limits.dailyBudgetUSD = 50;
        QVERIFY(f.model->setHostLimits(limits));
        QVERIFY(waitUntil([&] { return form->spentText() == "$0.00 of $50.00"; }));
        f.setRunning(busy, {});
        QVERIFY(waitUntil([&] { return form->projectRows().isEmpty(); }));

        // Runs booked earlier today keep a project's row after they ended.
        GuardrailLedger ledger;
        ledger.record("i-1", 1234, f.clock.wallNow(), 0.004);
        f.model->orchestrators().at(0)->setLedger(ledger);
        QVERIFY(waitUntil([&] { return form->projectRows().size() == 1; }));
        QCOMPARE(form->projectRows().first(), (std::pair<QString, QString>("  idle", "<$0.01")));
        QCOMPARE(form->tokensText(), QString("1.2k"));
        QCOMPARE(form->spentText(), QString("<$0.01 of $50.00"));
    }

    void sandboxEditsAreStoredCleanAtOnce()
    {
        SettingsFixture f;
        SandboxForm *form = f.pane<SandboxSettingsView>(SettingsTab::sandbox)->form();
        // The token waits for the keyring: a token typed before it was read would be lost to it.
        f.storeInKeyring("cloudflare_bridge_token", "tok-stored");
        QVERIFY(form->tokenSecret()->reading());
        SettingsFixture::type(form->tokenField(), "early");
        QCOMPARE(f.secrets->cloudflareToken(), QString());
        f.loadSecrets();
        QCOMPARE(f.secrets->cloudflareToken(), QString("tok-stored"));
        QCOMPARE(form->tokenField()->placeholderText(), SecretField::setPrompt);
        QTest::mouseClick(form->tokenSecret()->removeButton(), Qt::LeftButton);
        QCOMPARE(f.secrets->cloudflareToken(), QString());
        QVERIFY(!form->restoreButton()->isEnabled()); // the built-in list
        QCOMPARE(form->allowEditor()->values(), SandboxDefaults::builtInAllow());

        SettingsFixture::type(form->allowEditor()->field(), "  Internal.Example.COM ");
        QTest::keyClick(form->allowEditor()->field(), Qt::Key_Return);
        QCOMPARE(f.model->sandboxDefaults().allow.last(), QString("internal.example.com"));
        const qsizetype count = f.model->sandboxDefaults().allow.size();
        SettingsFixture::type(form->allowEditor()->field(), "a.*.com");
        QTest::keyClick(form->allowEditor()->field(), Qt::Key_Return);
        QCOMPARE(f.model->sandboxDefaults().allow.size(), count); // dropped without a word
        QVERIFY(form->restoreButton()->isEnabled());

        // Removing a built-in host and adding it back moves it to the end: not the built-in order.
        const QString first = SandboxDefaults::builtInAllow().first();
        form->restoreButton()->click();
        QVERIFY(!form->restoreButton()->isEnabled());
        form->allowEditor()->removeValue(form->allowEditor()->values().first());
        SettingsFixture::type(form->allowEditor()->field(), first);
        QTest::keyClick(form->allowEditor()->field(), Qt::Key_Return);
        QCOMPARE(f.model->sandboxDefaults().allow.last(), first);
        QVERIFY(form->restoreButton()->isEnabled());

        QVERIFY(!form->testRow()->button()->isEnabled());
        SettingsFixture::type(form->bridgeField(), "  https://bridge.example  ");
        QCOMPARE(f.model->sandboxDefaults().cloudflareBridgeURL, std::optional<QString>("https://bridge.example"));
        QVERIFY(!form->testRow()->button()->isEnabled()); // no token yet
        SettingsFixture::type(form->tokenField(), "tok-with-newline");
        QTest::keyClick(form->tokenField(), Qt::Key_Space);
        QCOMPARE(f.secrets->cloudflareToken(), QString()); // the keyring is written when the edit ends
        QTest::keyClick(form->tokenField(), Qt::Key_Return);
        QCOMPARE(f.secrets->cloudflareToken(), QString("tok-with-newline"));
        QVERIFY(form->testRow()->button()->isEnabled());

        form->bridgeField()->selectAll();
        QTest::keyClick(form->bridgeField(), Qt::Key_Delete);
        QCOMPARE(f.model->sandboxDefaults().cloudflareBridgeURL, std::nullopt);
        QVERIFY(!form->testRow()->button()->isEnabled());
    }

    // Typing the bridge address holds each keystroke for this run but writes the settings file
    // once, when the edit ends; a host added to the list is written at once.
    void bridgeAddressIsWrittenWhenItsEditEnds()
    {
        SettingsFixture f;
        SandboxForm *form = f.pane<SandboxSettingsView>(SettingsTab::sandbox)->form();
        const auto onDisk = [&] {
            QFile file(f.model->userDefaultsPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QVERIFY(QDir().mkpath(QFileInfo(f.model->userDefaultsPath()).absolutePath()));
        SaveCounter counter(f.model->userDefaultsPath());
        const QByteArray before = onDisk();
        const QString address = "https://bridge.team.workers.dev/ab"; // 34 keystrokes
        QCOMPARE(address.size(), 34);
        SettingsFixture::type(form->bridgeField(), address);
        QCOMPARE(f.model->sandboxDefaults().cloudflareBridgeURL, std::optional<QString>(address));
        QCoreApplication::processEvents();
        QCOMPARE(onDisk(), before);

        QTest::keyClick(form->bridgeField(), Qt::Key_Return);
        QTRY_VERIFY(onDisk().contains(address.toUtf8()));
        QCOMPARE(counter.saves(), 1);
        form->tokenField()->setFocus(); // leaving the field ends no second edit
        QCoreApplication::processEvents();

        SettingsFixture::type(form->allowEditor()->field(), "internal.example.com");
        QTest::keyClick(form->allowEditor()->field(), Qt::Key_Return);
        QTRY_VERIFY(onDisk().contains("internal.example.com"));
        QCOMPARE(counter.saves(), 2);
    }

    void bridgeTestStartsRunsAndRemovesItsSandbox()
    {
        SettingsFixture f;
        f.loadSecrets();
        FakeBridge bridge;
        SandboxDefaults defaults;
        defaults.cloudflareBridgeURL = bridge.baseURL().toString();
        QVERIFY(f.model->setSandboxDefaults(defaults));
        f.secrets->setCloudflareToken(bridge.token);
        SandboxForm *form = f.pane<SandboxSettingsView>(SettingsTab::sandbox)->form();
        QTest::mouseClick(form->testRow()->button(), Qt::LeftButton);
        waitForTest(form);
        QCOMPARE(form->testRow()->resultLabel()->result(),
                 std::optional(std::pair<QString, bool>("Connected — a sandbox started and ran a command", true)));
        QCOMPARE(bridge.execs.size(), 1);
        const QString sandbox = bridge.execs.first().sandbox;
        QVERIFY(sandbox.endsWith("-settings-check"));
        QCOMPARE(bridge.execs.first().start.value("argv").toArray(), QJsonArray{"true"});
        QCOMPARE(bridge.calls.first().method, QByteArray("POST"));
        const QJsonObject body = QJsonDocument::fromJson(bridge.calls.first().body).object();
        QCOMPARE(body.value("image").toString(), QString("sandbox"));
        QCOMPARE(body.value("allow").toArray(), QJsonArray{});
        QVERIFY(bridge.sandboxes.isEmpty()); // removed again
    }

    void bridgeTestRemovesItsSandboxWhenTheChannelBreaksOrTheCommandFails_data()
    {
        QTest::addColumn<QList<FakeBridge::Frame>>("frames");
        QTest::addColumn<QString>("message");
        QTest::newRow("channel cut") << QList<FakeBridge::Frame>{FakeBridge::Frame::close()} << "bridge connection failed: ";
        QTest::newRow("command failed") << QList<FakeBridge::Frame>{FakeBridge::Frame::exit(1), FakeBridge::Frame::close()}
                                        << "Connected, but the test command failed";
    }
    void bridgeTestRemovesItsSandboxWhenTheChannelBreaksOrTheCommandFails()
    {
        QFETCH(QList<FakeBridge::Frame>, frames);
        QFETCH(QString, message);
        FakeBridge bridge;
        bridge.execScript = [frames](const QString &, const QJsonObject &) { return std::optional(frames); };
        const auto result = runTask(
            SandboxSettingsView::testBridge(bridge.baseURL().toString(), bridge.token, "hub-1"));
        QVERIFY2(result.first.startsWith(message), qPrintable(result.first));
        QVERIFY(!result.second);
        QCOMPARE(bridge.calls.last().method, QByteArray("DELETE"));
        QVERIFY(bridge.sandboxes.isEmpty());
    }

    void bridgeTestStopsAtItsSettings()
    {
        FakeBridge bridge;
        const auto shortToken = runTask(SandboxSettingsView::testBridge(QString("https://bridge.example"),
                                                                        QString(20, 'x'), "hub-1"));
        QVERIFY(shortToken.first.startsWith("Cloudflare sandbox: set CORVANE_CLOUDFLARE_TOKEN"));
        const auto remoteHttp = runTask(SandboxSettingsView::testBridge(QString("http://bridge.example"),
                                                                        bridge.token, "hub-1"));
        QVERIFY(remoteHttp.first.contains("must use https://"));
        bridge.createRefusal = std::pair(503, QByteArray("busy"));
        const auto refused = runTask(SandboxSettingsView::testBridge(bridge.baseURL().toString(), bridge.token, "hub-1"));
        QCOMPARE(refused.first, QString("bridge returned 503: busy"));
        QVERIFY(bridge.execs.isEmpty());
    }
};

PLINDOR_GUI_TEST_MAIN(TestSettingsForms)
#include "tst_settingsforms.moc"
