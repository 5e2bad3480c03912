#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace corvane {

// The error of WORKFLOW.md and of its prompt template; its description is shown to the user.
class WorkflowError
{
public:
    enum class Kind {
        MissingWorkflowFile,
        WorkflowParseError,
        TemplateParseError,
        TemplateRenderError,
        FrontMatterNotAMap,
    };

    WorkflowError() = default; // a workflow parse error without detail

    static WorkflowError missingWorkflowFile(const QString &path) { return {Kind::MissingWorkflowFile, path}; }
    static WorkflowError workflowParseError(const QString &detail) { return {Kind::WorkflowParseError, detail}; }
    static WorkflowError templateParseError(const QString &detail) { return {Kind::TemplateParseError, detail}; }
    static WorkflowError templateRenderError(const QString &detail) { return {Kind::TemplateRenderError, detail}; }
    static WorkflowError frontMatterNotAMap() { return {Kind::FrontMatterNotAMap, {}}; }

    Kind kind() const { return m_kind; }
    // The path or the detail; empty for frontMatterNotAMap.
    const QString &payload() const { return m_payload; }
    // "code: detail", as shown to the user and written to the logs.
    QString description() const;

    friend bool operator==(const WorkflowError &, const WorkflowError &) = default;

private:
    WorkflowError(Kind kind, const QString &payload) : m_kind(kind), m_payload(payload) {}

    Kind m_kind = Kind::WorkflowParseError;
    QString m_payload;
};

// A project's WORKFLOW.md: the YAML front matter as configuration, the rest as prompt template.
struct WorkflowDefinition
{
    JSONValue::Object config; // empty when there is no front matter or it is blank
    QString promptTemplate;   // the body after the front matter, trimmed
    QString path;             // where the text came from (the caller's path)
    QString rawText;          // the text as given, line endings untouched

    // The file comes from a repository: anything larger is refused before it is parsed.
    static constexpr qint64 maxFileSize = 2 << 20;              // bytes of the file
    static constexpr qsizetype maxTextLength = 2 << 20;         // characters of the whole text
    static constexpr qsizetype maxFrontMatterLength = 1 << 20;  // characters between the fences
    static constexpr qsizetype maxTemplateLength = 1 << 20;     // characters of the prompt template

    // The text of a file as `load` reads it: at most `maxFileSize` bytes of a regular file, a
    // leading byte-order mark left out, each ill-formed UTF-8 sequence as U+FFFD.
    struct FileText
    {
        QString text;
        bool validUtf8 = true;      // false when some bytes became U+FFFD
        bool byteOrderMark = false; // the file began with one
    };
    static Result<FileText, WorkflowError> readFile(const QString &path);
    // The file as whatever edits it reads it (the editor, an allowed host): `readFile`, with a
    // file that does not exist as an empty text and the reason a file cannot be read in words.
    // An edit may be saved only when the file was read whole as UTF-8 (`editable`): a save
    // would otherwise replace what could not be read. Reads a regular file only, never waiting
    // on a FIFO, so it may run on any thread.
    struct EditableFile
    {
        FileText file;
        bool missing = false;
        std::optional<QString> unreadable; // such as "is not a regular file"; the text is then empty
        bool editable() const { return !unreadable && file.validUtf8; }
    };
    static EditableFile readForEditing(const QString &path);
    // Reads the file (invalid UTF-8 becomes U+FFFD) and parses it.
    static Result<WorkflowDefinition, WorkflowError> load(const QString &path);
    static Result<WorkflowDefinition, WorkflowError> parse(const QString &text, const QString &path);
    // Replaces the file at `path` with `bytes`, by the rules it is read by: whole and atomically,
    // only over a regular file (or a link to one), and no larger than `load` takes. The reason
    // otherwise, with the file left as it was.
    static Result<void, QString> save(const QString &path, QByteArrayView bytes);
    // An edited text saved as above, after the byte-order mark the file was read with.
    static Result<void, QString> saveEdited(const QString &path, const QString &text, bool byteOrderMark);

    friend bool operator==(const WorkflowDefinition &, const WorkflowDefinition &) = default;
};

// Whether a line opens or closes the front matter: "---" once tabs and spaces are trimmed.
bool isFrontMatterFence(QStringView line);

// How the loader splits a text, which the editor's document follows so that both always read the
// same front matter: every "\r\n" becomes "\n" (a carriage return on its own stays in its line),
// the text is cut at every line feed, and the front matter is the lines between a first-line
// fence and the next fence.
struct FrontMatterSplit
{
    QStringList lines;        // every line of the text
    qsizetype closing = -1;   // the closing fence's index; -1 when the opening one has none
    bool opened = false;      // the first line is a fence

    static FrontMatterSplit of(const QString &text);
    bool hasFrontMatter() const { return opened && closing > 0; }
    QStringList frontMatter() const { return lines.mid(1, closing - 1); }
    QStringList body() const { return lines.mid(closing + 1); }
};

// The configuration of the front matter lines as the loader reads it: empty when they are blank
// or hold no value; an error when they are too long, do not parse or are not a map.
Result<JSONValue::Object, WorkflowError> readFrontMatter(const QStringList &lines);

} // namespace corvane
