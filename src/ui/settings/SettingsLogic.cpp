/*
 * Turns plain values handed in by the settings panes into the texts, list rows and yes/no answers
 * they show. Nothing here keeps state between calls or touches a widget, so a pane calls a
 * function again whenever its inputs change. Where several conditions can hold at once, as with
 * the server status and the keyring notes, the tests run in a fixed order and the first that holds
 * decides the result. Reordering them changes what the user reads.
 */
#include "ui/settings/SettingsLogic.h"

#include "remote/RemoteServer.h"
#include "server/CorvaneServer.h"
#include "store/SecretsStore.h"
#include "ui/shell/Theme.h"
#include "workflow/SandboxSettings.h"

#include <QHostAddress>
#include <QUrl>

namespace corvane::SettingsLogic {

ServerStatus serverStatus(const std::optional<QString> &baseURL, std::optional<quint16> port, const QString &token,
                          const std::optional<QString> &lastError)
{
    // Both are needed for the link: the text comes from the base URL, the dashboard address from
    // the port. While both are present an old `lastError` is ignored.
    if (baseURL && port)
        return {*baseURL, CorvaneServer::dashboardURL(*port, token)};
    // An empty error string counts as no error, so the row reads "Stopped" rather than blank.
    if (lastError && !lastError->isEmpty())
        return {*lastError, std::nullopt};
    return {QStringLiteral("Stopped"), std::nullopt};
}

QString requestsServedText(qint64 requests, qint64 toolCalls)
{
    return QString::number(requests) + QStringLiteral(" · ") + QString::number(toolCalls) + QStringLiteral(" tool calls");
}

QString gatewayTestMessage(qint64 elapsedMs, qsizetype modelCount)
{
    // Only a count of exactly 1 takes the singular; 0 gives "0 models".
    return QStringLiteral("Connected in ") + QString::number(elapsedMs) + QStringLiteral(" ms · ")
        + QString::number(modelCount) + (modelCount == 1 ? QStringLiteral(" model") : QStringLiteral(" models"));
}

bool gatewayCanSave(const GatewaySettings &draft, const GatewaySettings &saved, const QString &key,
                    const QString &storedKey)
{
    // Emptying the field while a key is stored also counts as a difference, so a key can be
    // cleared by saving.
    return !(draft == saved) || key != storedKey;
}

bool gatewayCanTest(const QString &baseURL, bool testing)
{
    return !testing && !baseURL.trimmed().isEmpty();
}

bool sendsKeyInTheClear(const QString &baseURL)
{
    const QUrl url(baseURL.trimmed());
    if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host();
    return !host.isEmpty() && !isLoopbackHostName(host) && !QHostAddress(host).isLoopback();
}

QString limitValueText(qint64 value, qint64 step)
{
    // Both conditions must hold. With a step of 1000, 200000 gets the token text but 500 stays
    // "500"; with a step of 1, 5000 stays "5000".
    if (step >= 1000 && value > 999)
        return Theme::tokenCountText(value);
    return QString::number(value);
}

QString spentText(double costUSD, std::optional<double> budgetUSD)
{
    QString text = Theme::costText(costUSD);
    // Presence decides, not the amount: a budget of 0 is still shown.
    if (budgetUSD)
        text += QStringLiteral(" of ") + Theme::costText(*budgetUSD);
    return text;
}

QList<SpendRow> spendRows(const QList<SpendInput> &projects)
{
    QList<SpendRow> rows;
    for (const SpendInput &project : projects) {
        // A project whose first run is still going has no finished runs, but its live run keeps it
        // in the list.
        if (project.spend.runs > 0 || project.liveRuns > 0)
            rows.append({project.id, QStringLiteral("  ") + project.name, Theme::costText(project.spend.costUSD)});
    }
    return rows;
}

QStringList cleanedAllowlist(const QStringList &entries)
{
    QStringList kept;
    for (const QString &entry : entries) {
        // Normalised before the check, so that the text tested is the text stored: "
        // API.Example.com " is checked and kept as "api.example.com".
        const QString host = entry.trimmed().toLower();
        if (isValidAllowlistEntry(host))
            kept.append(host);
    }
    return kept;
}

std::optional<QString> bridgeURLFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool sandboxCanTest(const std::optional<QString> &bridgeURL, const QString &storedToken, bool testing)
{
    // An address made by bridgeURLFromText is never blank, so its presence is enough here.
    return !testing && bridgeURL.has_value() && !storedToken.isEmpty();
}

KeyringNote credentialsKeyringNote(const KeyringFacts &facts)
{
    const QString tracker =
        QStringLiteral("Tracker credentials (ClickUp, GitHub) go in Environment and are stripped from agent processes.");
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    // Tested before `loaded`, so that a locked keyring is reported as locked and not as still
    // being read.
    if (facts.held)
        return {QStringLiteral("Your login keyring is locked: the keys stored in it are not read yet. ") + tracker,
                QStringLiteral("lock.fill"), true};
    if (!facts.loaded)
        return {QStringLiteral("Reading your login keyring… ") + tracker, QStringLiteral("lock.shield.fill"), false};
    if (facts.unavailable)
        return {keyringUnavailableText + QLatin1Char(' ') + tracker, warning, true};
    if (facts.waiting)
        return {QStringLiteral("Not every key here is stored yet: it is written once the keyring is unlocked. ") + tracker,
                warning, true};
    // The two share one text because the line under the key's own field tells them apart, through
    // fieldNoteText.
    if (facts.refused || facts.lost)
        return {QStringLiteral("Not every key here is stored: see the line under it. ") + tracker, warning, true};
    return {QStringLiteral("Stored in your login keyring. ") + tracker, QStringLiteral("lock.shield.fill"), false};
}

// Tests the flags in the same order as credentialsKeyringNote, but gives a refused write and a
// lost one separate texts; when both are set, the refusal is shown. The symbol is empty in the two
// states that are no warning.
KeyringNote environmentKeyringNote(const KeyringFacts &facts)
{
    const QString warning = QStringLiteral("exclamationmark.triangle.fill");
    if (facts.held)
        return {QStringLiteral("Not read: the keyring is locked"), QStringLiteral("lock.fill"), true};
    if (!facts.loaded)
        return {QStringLiteral("Reading the keyring…"), {}, false};
    if (facts.unavailable)
        return {QStringLiteral("Not stored: no keyring answered, kept until Plindor quits"), warning, true};
    if (facts.waiting)
        return {QStringLiteral("Not stored yet: written once the keyring is unlocked"), warning, true};
    if (facts.refused)
        return {QStringLiteral("Not stored: the keyring refused the last change, kept until Plindor quits"), warning, true};
    if (facts.lost)
        return {QStringLiteral("A change was not stored at the last quit: the keyring did not answer. Enter it again."),
                warning, true};
    return {QStringLiteral("Stored in the keyring"), {}, false};
}

std::optional<QString> keyWarningText(bool loaded, bool unavailable)
{
    if (loaded && unavailable)
        return keyringUnavailableText;
    return std::nullopt;
}

std::optional<QString> fieldNoteText(bool refused, bool lost)
{
    // A refusal in this run wins over a loss at the last quit when both are set.
    if (refused)
        return keyringRefusedText;
    if (lost)
        return SecretsStore::lostAtLastQuitText();
    return std::nullopt;
}

QString unsavedSettingText(const QString &setting, const QString &path)
{
    // Both values go into one `arg` call, which replaces the markers in a single pass. With two
    // chained calls, a "%2" inside the setting's name would be taken for a marker.
    return QStringLiteral("%1 could not be saved: %2 cannot be written. The change holds until Plindor quits.")
        .arg(setting, path);
}

} // namespace corvane::SettingsLogic
