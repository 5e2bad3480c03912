#include "workflow/WorkflowDefinition.h"

#include "model/StoreFile.h"
#include "model/Text.h"
#include "workflow/Yaml.h"

#include <QFile>
#include <QFileInfo>

namespace corvane {
namespace {

// UTF-8 to text where each ill-formed sequence (its longest valid-looking start, or a single
// stray byte) becomes one U+FFFD. QString::fromUtf8 would give a truncated sequence one
// replacement per byte.
QString decodeUtf8Leniently(QByteArrayView bytes)
{
    if (bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        // Length and first continuation byte range of the well-formed sequences.
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        qsizetype next = i + 1;
        int taken = 1;
        while (length > 0 && taken < length && next < size) {
            const auto byte = static_cast<unsigned char>(bytes[next]);
            if (byte < low || byte > high)
                break;
            code = (code << 6) | (byte & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++next;
            ++taken;
        }
        if (length > 0 && taken == length) {
            const char32_t codePoint[] = {code};
            text.append(QString::fromUcs4(codePoint, 1));
        } else {
            text.append(QChar::ReplacementCharacter);
        }
        i = next;
    }
    return text;
}

} // namespace

QString WorkflowError::description() const
{
    switch (m_kind) {
    case Kind::MissingWorkflowFile:
        return QStringLiteral("missing_workflow_file: cannot read ") + m_payload;
    case Kind::WorkflowParseError:
        return QStringLiteral("workflow_parse_error: ") + m_payload;
    case Kind::TemplateParseError:
        return QStringLiteral("template_parse_error: ") + m_payload;
    case Kind::TemplateRenderError:
        return QStringLiteral("template_render_error: ") + m_payload;
    case Kind::FrontMatterNotAMap:
        return QStringLiteral("workflow_front_matter_not_a_map: YAML front matter must be a map");
    }
    return {};
}

bool isFrontMatterFence(QStringView line)
{
    return text::trimmedHorizontal(line) == u"---";
}

Result<WorkflowDefinition::FileText, WorkflowError> WorkflowDefinition::readFile(const QString &path)
{
    // Only a regular file, opened without waiting: a FIFO or a device would block the reader or
    // never end, and one put there between a look and the open must not either.
    const auto file = readRegularFile(path, StoreFileRead{QStringLiteral("WORKFLOW.md"), maxFileSize, true});
    if (!file.ok()) {
        if (file.error().kind == StoreFileError::Kind::TooLarge)
            return WorkflowError::workflowParseError(QStringLiteral("file larger than %1 bytes").arg(maxFileSize));
        return WorkflowError::missingWorkflowFile(path);
    }
    const QByteArray &bytes = file->bytes;
    // A byte-order mark is no part of the text: with it, the first line would not be a fence.
    FileText read;
    QByteArrayView utf8(bytes);
    if (utf8.startsWith("\xEF\xBB\xBF")) {
        utf8 = utf8.sliced(3);
        read.byteOrderMark = true;
    }
    read.validUtf8 = utf8.isValidUtf8();
    read.text = decodeUtf8Leniently(utf8);
    return read;
}

WorkflowDefinition::EditableFile WorkflowDefinition::readForEditing(const QString &path)
{
    EditableFile editable;
    const QFileInfo info(path);
    // A link to nothing is no missing file: a save would replace the link.
    if (!info.exists() && !info.isSymLink()) {
        editable.missing = true;
        return editable;
    }
    auto read = readFile(path);
    if (read.ok()) {
        editable.file = std::move(read).value();
        return editable;
    }
    if (!info.isFile())
        editable.unreadable = QStringLiteral("is not a regular file");
    else if (info.size() > maxFileSize)
        editable.unreadable = QStringLiteral("is larger than %1 MB").arg(maxFileSize >> 20);
    else
        editable.unreadable = QStringLiteral("can't be read");
    return editable;
}

Result<void, QString> WorkflowDefinition::saveEdited(const QString &path, const QString &text, bool byteOrderMark)
{
    const QByteArray bytes = (byteOrderMark ? QByteArrayLiteral("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    return save(path, bytes);
}

Result<WorkflowDefinition, WorkflowError> WorkflowDefinition::load(const QString &path)
{
    auto read = readFile(path);
    if (!read.ok())
        return read.error();
    return parse(read.value().text, path);
}

Result<void, QString> WorkflowDefinition::save(const QString &path, QByteArrayView bytes)
{
    const auto written = writeStoreFile(path, bytes, StoreFileRead{QStringLiteral("WORKFLOW.md"), maxFileSize, true, QStringLiteral("the workflow")});
    if (!written.ok())
        return written.error().message;
    return {};
}

Result<WorkflowDefinition, WorkflowError> WorkflowDefinition::parse(const QString &text, const QString &path)
{
    if (text.size() > maxTextLength)
        return WorkflowError::workflowParseError(QStringLiteral("text longer than %1 characters").arg(maxTextLength));
    WorkflowDefinition definition;
    definition.path = path;
    definition.rawText = text;

    const FrontMatterSplit split = FrontMatterSplit::of(text);

    const auto checkTemplate = [](const QString &promptTemplate) -> Result<void, WorkflowError> {
        if (promptTemplate.size() > maxTemplateLength)
            return WorkflowError::workflowParseError(
                QStringLiteral("prompt template longer than %1 characters").arg(maxTemplateLength));
        return {};
    };
    if (!split.opened) {
        definition.promptTemplate = text::trimmed(split.lines.join(u'\n'));
        if (auto checked = checkTemplate(definition.promptTemplate); !checked)
            return checked.error();
        return definition;
    }
    if (!split.hasFrontMatter())
        return WorkflowError::workflowParseError(QStringLiteral("front matter opened with --- but never closed"));

    auto config = readFrontMatter(split.frontMatter());
    if (!config.ok())
        return config.error();
    definition.config = std::move(config).value();
    definition.promptTemplate = text::trimmed(split.body().join(u'\n'));
    if (auto checked = checkTemplate(definition.promptTemplate); !checked)
        return checked.error();
    return definition;
}

FrontMatterSplit FrontMatterSplit::of(const QString &text)
{
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FrontMatterSplit split;
    split.lines = normalized.split(u'\n');
    split.opened = isFrontMatterFence(split.lines.first());
    if (!split.opened)
        return split;
    for (qsizetype index = 1; index < split.lines.size(); ++index) {
        if (isFrontMatterFence(split.lines[index])) {
            split.closing = index;
            break;
        }
    }
    return split;
}

Result<JSONValue::Object, WorkflowError> readFrontMatter(const QStringList &lines)
{
    // The lines keep their line feeds, the last one included, so a literal block reads the same
    // whether or not it is the last key of the front matter.
    const QString frontMatter = lines.join(u'\n') + u'\n';
    if (frontMatter.size() - 1 > WorkflowDefinition::maxFrontMatterLength)
        return WorkflowError::workflowParseError(
            QStringLiteral("front matter longer than %1 characters").arg(WorkflowDefinition::maxFrontMatterLength));
    if (text::isBlank(frontMatter))
        return JSONValue::Object();
    yaml::ParseOptions options;
    options.firstLine = 2; // error positions count the lines of the file
    auto parsed = yaml::parse(frontMatter, options);
    if (!parsed)
        return WorkflowError::workflowParseError(parsed.error());
    const std::optional<JSONValue> &document = parsed.value();
    // A document of only a null (~ or null) means "no configuration", like a blank one.
    if (!document || document->isNull())
        return JSONValue::Object();
    if (!document->isObject())
        return WorkflowError::frontMatterNotAMap();
    return document->toObject();
}

} // namespace corvane
