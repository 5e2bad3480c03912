#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

namespace corvane {

// Why an edit of WORKFLOW.md was refused. The document keeps its old text in every case.
struct WorkflowEditError
{
    enum class Kind {
        typeConflict,       // payload: the key path up to the offending key, joined with "."
        verificationFailed, // payload: what the read-back found
        invalidKey,         // payload: the key
    };

    Kind kind = Kind::verificationFailed;
    QString payload;

    // The text shown next to the control that made the edit.
    QString message() const;

    friend bool operator==(const WorkflowEditError &, const WorkflowEditError &) = default;
};

// The whole text of WORKFLOW.md (front matter and prompt), read by key path and edited so that
// only the lines of the edited key change: comments, blank lines, key order, quoting and layout
// of everything else stay as the user wrote them. Every edit is read back; an edit that does not
// read back as the value the caller meant is refused and the text stays byte for byte as it was.
class WorkflowDocument
{
public:
    // What an edit writes at a key.
    struct Inline { QString text; };         // "key: text" on the key's line
    struct LiteralBlock { QString text; };   // "key: |" with the text's lines below
    struct BlockLines { QStringList lines; }; // "key:" with the lines of a block list below
    using Replacement = std::variant<Inline, LiteralBlock, BlockLines>;

    struct Split
    {
        QStringList frontMatter; // the lines strictly between the fences
        QString body;            // the lines after the closing fence, joined with "\n"
    };

    WorkflowDocument() = default;
    // Every "\r\n" of `text` becomes "\n"; all reads and edits work on plain line ends.
    explicit WorkflowDocument(const QString &text);

    const QString &text() const { return m_text; }

    // The front matter lines and the body as the loader splits the text (FrontMatterSplit), or
    // nothing when it has no front matter.
    static std::optional<Split> splitFrontMatter(const QString &text);
    static QString joinFrontMatter(const QStringList &frontMatter, const QString &body);
    // The front matter as a map, read exactly as the loader reads it: an empty map without front
    // matter, nothing when it does not parse or is not a map.
    static std::optional<JSONValue::Object> frontMatter(const QString &text);

    // The value at a key path, or nothing; an empty path gives the whole front matter.
    std::optional<JSONValue> value(const QStringList &path) const;

    // Writes `replacement` at `path` (removes the key when absent) and checks that the path then
    // reads back as `expected`.
    Result<void, WorkflowEditError> setValue(const QStringList &path, const std::optional<Replacement> &replacement,
                                             const std::optional<JSONValue> &expected);
    // Sets one JSON value the way settings controls do: a list of records as a block list,
    // anything else inline, absent to remove the key.
    Result<void, WorkflowEditError> setJSON(const QStringList &path, const std::optional<JSONValue> &value);
    // Writes a multi-line text as a literal block; an absent or blank text removes the key.
    Result<void, WorkflowEditError> setText(const QStringList &path, const std::optional<QString> &text);

    // Whether an edit's read-back matches what was expected: absent matches absent and null,
    // numbers compare by value whether integer or floating-point, containers element by element.
    static bool sameValue(const std::optional<JSONValue> &a, const std::optional<JSONValue> &b);
    // Whether `after` reads as `before` with the value at `path` replaced (absent: removed), all else
    // alike; null members and empty maps count as absent, as they do to the configuration.
    static bool readsAsEdited(const JSONValue::Object &before, const QStringList &path,
                              const std::optional<JSONValue> &value, const JSONValue::Object &after);
    // One or more ASCII letters, digits, "_" or "-".
    static bool isValidKey(QStringView key);

    // YAML text for values; these live in YamlWriter.cpp.

    // One-line YAML for a value: scalars, flat lists and maps ("{ a: 1, b: x }").
    static QString inlineYAML(const JSONValue &value);
    // Whether a text may be written without quotes: it must read back as the same text.
    static bool isPlainScalar(QStringView text);
    // The lines of a block list of records ("- name: x" then "  run: y"), unindented; nothing
    // unless the value is a non-empty list of non-empty maps.
    static std::optional<QStringList> blockListLines(const JSONValue &value);
    // The keys of a record in the order `blockListLines` writes them.
    static QStringList orderedItemKeys(const JSONValue::Object &item);
    // The keys of a map in ascending order of their Unicode scalar values, as maps are written.
    static QStringList sortedKeys(const JSONValue::Object &map);

    friend bool operator==(const WorkflowDocument &, const WorkflowDocument &) = default;

private:
    QString m_text;
};

} // namespace corvane
