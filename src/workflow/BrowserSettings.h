#pragma once

#include "model/JSONValue.h"

#include <QSize>
#include <QString>

#include <optional>

namespace corvane {

// The `browser:` block: a browser for the agent.
struct BrowserSettings
{
    bool enabled = false; // an empty `browser:` map turns it on
    std::optional<QString> viewport; // "<width>x<height>" as written (trimmed)
    std::optional<QString> device;
    std::optional<QString> image; // replaces the default browser image

    static BrowserSettings parse(const JSONValue *value);
    friend bool operator==(const BrowserSettings &, const BrowserSettings &) = default;
};

// The `preview:` block: the app under work served before the agent's turn.
struct PreviewSettings
{
    std::optional<QString> setup;
    std::optional<QString> command;
    std::optional<int> port; // 1-65535
    QString ready = QStringLiteral("/"); // never empty, always begins with "/"
    int readyTimeoutSeconds = 300;       // readiness polls, 10-1800

    static PreviewSettings parse(const JSONValue *value);
    // A preview runs only with both a command and a port.
    bool applies() const { return command.has_value() && port.has_value(); }
    friend bool operator==(const PreviewSettings &, const PreviewSettings &) = default;
};

// Width and height, each 200-4000, from a text such as "1366 x 768"; absent otherwise.
std::optional<QSize> parseViewportSize(const QString &text);

inline const QString &defaultBrowserAgentImage()
{
    static const QString image = QStringLiteral("corvane-agent-browser:latest");
    return image;
}

} // namespace corvane
