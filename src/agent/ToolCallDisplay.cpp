/*
 * Picks the text and the icon that stand for a tool call. The text is made in two steps:
 * rawSummary chooses it from the input by tool name, then toolCallSummary flattens and shortens
 * it, so a new tool's case needs no length handling of its own. The icon depends on the name
 * alone. Names are matched exactly, case included, and one that matches nothing gets a generic
 * result rather than an error.
 */
#include "agent/ToolCallDisplay.h"

#include "model/JSONValue.h"
#include "model/Text.h"

namespace corvane {

namespace {

constexpr qsizetype MaxSummaryLength = 140;

// A member's text when it is a non-blank scalar; empty otherwise.
QString member(const JSONValue &input, const QString &key)
{
    const std::optional<JSONValue> value = input.lookup(key);
    if (!value)
        return {};
    const std::optional<QString> text = value->stringValue();
    // Blank counts as missing, so callers can test isEmpty() to fall back: a Bash description of
    // two spaces gives way to the command. Other text is returned untrimmed.
    if (!text || text::isBlank(*text))
        return {};
    return *text;
}

QString lastPathComponent(const QString &path)
{
    // Stops at one character, so "///" ends as "/" and not as nothing; "src/app/" shrinks from 8
    // to 7 characters and gives "app".
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const QStringView trimmed = QStringView(path).left(end);
    if (trimmed == u"/")
        return QStringLiteral("/");
    // Without a slash this is -1, and mid(0) keeps the whole name.
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return trimmed.mid(slash + 1).toString();
}

QString rawSummary(const QString &name, const JSONValue &input)
{
    if (name == u"Bash") {
        const QString description = member(input, QStringLiteral("description"));
        return description.isEmpty() ? member(input, QStringLiteral("command")) : description;
    }
    if (name == u"Read" || name == u"Write" || name == u"Edit" || name == u"MultiEdit" || name == u"NotebookEdit") {
        const QString path = member(input, QStringLiteral("file_path"));
        return path.isEmpty() ? QString() : lastPathComponent(path);
    }
    if (name == u"Grep") {
        const QString pattern = member(input, QStringLiteral("pattern"));
        if (pattern.isEmpty())
            return {};
        QString summary = QStringLiteral("\u201C") + pattern + QStringLiteral("\u201D");
        const QString path = member(input, QStringLiteral("path"));
        if (!path.isEmpty())
            summary += QStringLiteral(" in ") + lastPathComponent(path);
        return summary;
    }
    if (name == u"Glob")
        return member(input, QStringLiteral("pattern"));
    if (name == u"WebFetch")
        return member(input, QStringLiteral("url"));
    if (name == u"WebSearch")
        return member(input, QStringLiteral("query"));
    if (name == u"Task" || name == u"Agent")
        return member(input, QStringLiteral("description"));
    if (name == u"TodoWrite") {
        const std::optional<JSONValue> todos = input.lookup(QStringLiteral("todos"));
        // A missing or non-array list counts as 0.
        const qsizetype count = todos && todos->isArray() ? todos->toArray().size() : 0;
        return QString::number(count) + QStringLiteral(" todos");
    }
    // Keeps begin() below from being dereferenced on an empty object.
    if (!input.isObject() || input.toObject().empty())
        return {};
    // Only the first member in the container's own order is tried; if it has no text, the summary
    // is empty. Names such as "commandExecution", which have an icon but no case here, end up on
    // this line too.
    return input.toObject().begin()->second.stringValue().value_or(QString());
}

} // namespace

QString toolCallSummary(const QString &toolName, const JSONValue &input)
{
    QString summary = rawSummary(toolName, input);
    summary.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // size() counts UTF-16 units, at least one per grapheme, so short text skips the costlier
    // count. 100 emoji of two units each measure 200 but count 100, and stay whole.
    if (summary.size() > MaxSummaryLength && text::graphemeCount(summary) > MaxSummaryLength)
        summary = text::graphemePrefix(summary, MaxSummaryLength) + QStringLiteral("\u2026");
    return summary;
}

QString toolSymbolName(const QString &name)
{
    if (name == u"Bash" || name == u"commandExecution")
        return QStringLiteral("terminal");
    if (name == u"Read")
        return QStringLiteral("doc.text");
    if (name == u"Write")
        return QStringLiteral("square.and.pencil");
    if (name == u"Edit" || name == u"MultiEdit" || name == u"fileChange")
        return QStringLiteral("pencil.line");
    if (name == u"Grep" || name == u"Glob")
        return QStringLiteral("magnifyingglass");
    if (name == u"WebFetch" || name == u"WebSearch" || name == u"webSearch")
        return QStringLiteral("globe");
    if (name == u"Task" || name == u"Agent")
        return QStringLiteral("person.2");
    if (name == u"TodoWrite" || name == u"plan")
        return QStringLiteral("checklist");
    // Matched by prefix because the rest of the name varies with the server and its tool.
    if (name.startsWith(QLatin1String("mcp__")))
        return QStringLiteral("puzzlepiece.extension");
    return QStringLiteral("wrench.and.screwdriver");
}

} // namespace corvane
