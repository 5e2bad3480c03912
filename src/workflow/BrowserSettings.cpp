/*
 * Reads the `browser:` and `preview:` values into settings and turns a viewport text into a size.
 * Both parsers go through ConfigSection, so a value that isn't a map leaves the fields at their
 * defaults, and an unusable member is dropped without an error.
 */
#include "workflow/BrowserSettings.h"

#include "model/Text.h"
#include "workflow/ConfigReading.h"

namespace corvane {

BrowserSettings BrowserSettings::parse(const JSONValue *value)
{
    const ConfigSection block(value);
    BrowserSettings browser;
    browser.enabled = block.boolean(QStringLiteral("enabled")).value_or(block.isMap());
    browser.viewport = block.trimmedNonBlank(QStringLiteral("viewport"));
    browser.device = block.trimmedNonBlank(QStringLiteral("device"));
    browser.image = block.trimmedNonBlank(QStringLiteral("image"));
    return browser;
}

PreviewSettings PreviewSettings::parse(const JSONValue *value)
{
    const ConfigSection block(value);
    PreviewSettings preview;
    preview.setup = block.trimmedNonBlank(QStringLiteral("setup"));
    preview.command = block.trimmedNonBlank(QStringLiteral("command"));
    // An out-of-range port stays absent, which makes applies() false, so 70000 means no preview
    // rather than a clamped port.
    if (const auto port = block.integer(QStringLiteral("port")); port && *port >= 1 && *port <= 65535)
        preview.port = int(*port);
    if (auto ready = block.trimmedNonBlank(QStringLiteral("ready")))
        preview.ready = ready->startsWith(u'/') ? *ready : u'/' + *ready;
    // Clamped before the narrowing to int: 5 becomes 10 and 7200 becomes 1800.
    if (const auto timeout = block.integer(QStringLiteral("ready_timeout_s")))
        preview.readyTimeoutSeconds = int(std::clamp<qint64>(*timeout, 10, 1800));
    return preview;
}

std::optional<QSize> parseViewportSize(const QString &text)
{
    QList<int> numbers;
    const QString lowered = text::lower(text);
    for (const QStringView piece : QStringView(lowered).split(u'x', Qt::SkipEmptyParts)) {
        // The clamp only makes the int conversion fit; 5000000000 becomes 100000, which the
        // 200-4000 check below still rejects.
        if (const auto number = parseDecimalInteger(text::trimmedHorizontal(piece)))
            numbers.append(int(std::clamp<qint64>(*number, -1, 100000)));
    }
    if (numbers.size() != 2)
        return std::nullopt;
    for (int n : numbers) {
        if (n < 200 || n > 4000)
            return std::nullopt;
    }
    return QSize(numbers[0], numbers[1]);
}

} // namespace corvane
