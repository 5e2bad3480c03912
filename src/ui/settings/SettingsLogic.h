#pragma once

#include "agent/GatewaySettings.h"
#include "store/GuardrailLedger.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace corvane {

// The decisions of the settings panes, as plain functions over plain values.
namespace SettingsLogic {

// The "Status" row of the local server: its base URL as a link to the dashboard (the access
// token in the fragment) while a port is bound, else the error text or "Stopped".
struct ServerStatus
{
    QString text;
    std::optional<QString> link; // absent: `text` is an error, drawn in coral
};
ServerStatus serverStatus(const std::optional<QString> &baseURL, std::optional<quint16> port, const QString &token,
                          const std::optional<QString> &lastError);
// "12 · 3 tool calls".
QString requestsServedText(qint64 requests, qint64 toolCalls);

// "Connected in 42 ms · 3 models".
QString gatewayTestMessage(qint64 elapsedMs, qsizetype modelCount);
// Save is on while the draft or the key field differs from what is stored (the key compared as typed).
bool gatewayCanSave(const GatewaySettings &draft, const GatewaySettings &saved, const QString &key,
                    const QString &storedKey);
bool gatewayCanTest(const QString &baseURL, bool testing);
// A base URL over plain http to a host other than this machine: the key would cross the network
// unencrypted, so the form warns before one is sent.
bool sendsKeyInTheClear(const QString &baseURL);
inline const QString plainHTTPGatewayWarning = QStringLiteral(
    "This address uses plain http to another machine: the key would cross the network unencrypted. Use https unless "
    "the proxy runs on this computer.");

// The title of a limit stepper: token texts for large steps, plain digits otherwise.
QString limitValueText(qint64 value, qint64 step);
// "$1.20", or "$1.20 of $50.00" under a daily budget.
QString spentText(double costUSD, std::optional<double> budgetUSD);

// One project's row in "Today".
struct SpendInput
{
    QUuid id;
    QString name;
    DaySpend spend;
    int liveRuns = 0;
};
struct SpendRow
{
    QUuid id;
    QString label; // two spaces, then the project's name
    QString value;
    friend bool operator==(const SpendRow &, const SpendRow &) = default;
};
// Projects with a finished run today or a live run, in the order given.
QList<SpendRow> spendRows(const QList<SpendInput> &projects);

// Where the keys of the Credentials pane are kept: the keyring, still being read, locked and not
// read, nowhere (no keyring answered, so they last until quit), or not all of them (the keyring
// refused a write, a write waits for the unlock, the last quit lost one).
struct KeyringNote
{
    QString text;
    QString symbol;
    bool warning = false; // drawn in amber
    friend bool operator==(const KeyringNote &, const KeyringNote &) = default;
};
// What a pane knows of the keyring and of the values it shows.
struct KeyringFacts
{
    bool loaded = false;
    bool unavailable = false; // no keyring answered
    bool held = false;        // locked at the load, so not read
    bool refused = false;     // the keyring refused a value's write
    bool waiting = false;     // a value's write waits for the unlock
    bool lost = false;        // the last quit left a value unstored
};
KeyringNote credentialsKeyringNote(const KeyringFacts &facts);
// The same for the Environment pane's variables, in a few words.
KeyringNote environmentKeyringNote(const KeyringFacts &facts);
// The General pane's row that reveals the data folder, named as the desktop knows that folder.
#ifdef Q_OS_MACOS
inline const QString dataFolderLabel = QStringLiteral("Application Support");
#else
inline const QString dataFolderLabel = QStringLiteral("Data folder");
#endif
inline const QString keyringUnavailableText =
    QStringLiteral("No keyring answered, so keys entered here last only until Plindor quits.");
// Beside a value whose write the keyring refused although it had read fine.
inline const QString keyringRefusedText =
    QStringLiteral("Not stored: the keyring refused it (it may be locked, or its unlock prompt was dismissed). It holds "
                   "until Plindor quits; enter it again to retry.");
// Under a form that keeps one key in the keyring: nothing while the key is stored or still being
// read; else that it lasts only until quit because no keyring answered.
std::optional<QString> keyWarningText(bool loaded, bool unavailable);
// Under a key's own field: why what it shows is not what the keyring holds, if it is not (the
// keyring refused it in this run; the last quit left it unstored).
std::optional<QString> fieldNoteText(bool refused, bool lost);

// The message of a setting the window changed but could not write to `path`.
QString unsavedSettingText(const QString &setting, const QString &path);

// What the allowlist editor stores: entries trimmed and lower-cased, invalid ones dropped,
// order and duplicates kept.
QStringList cleanedAllowlist(const QStringList &entries);
// The bridge address as typed: trimmed, absent when that leaves nothing.
std::optional<QString> bridgeURLFromText(const QString &text);
bool sandboxCanTest(const std::optional<QString> &bridgeURL, const QString &storedToken, bool testing);

} // namespace SettingsLogic
} // namespace corvane
