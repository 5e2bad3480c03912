// The settings pages edit WORKFLOW.md in place. Whatever the file holds, an edit either reads
// back as meant, with every other key and the prompt unchanged, or is refused with the text left
// exactly as it was: never a corrupted file.
//
// Input: the first line is the edit, the rest the document. The edit is one of
//   json <dotted.path> <JSON value>   (a value that does not parse removes the key)
//   text <dotted.path> <text>         ("\n" in the text is a line break)
//   remove <dotted.path>

#include "FuzzSupport.h"

#include "workflow/WorkflowDefinition.h"
#include "workflow/WorkflowDocument.h"

using namespace corvane;

namespace {

std::optional<QString> promptOf(const QString &text)
{
    const auto parsed = WorkflowDefinition::parse(text, QStringLiteral("WORKFLOW.md"));
    return parsed.ok() ? std::optional<QString>(parsed.value().promptTemplate) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzz::HeadAndRest input = fuzz::splitFirstLine(fuzz::bytesOf(data, size));
    const QStringList words = input.head.split(QLatin1Char(' '));
    if (words.size() < 2)
        return 0;
    const QString operation = words[0];
    const QStringList path = words[1].split(QLatin1Char('.'));
    const QString argument = words.mid(2).join(QLatin1Char(' '));

    WorkflowDocument document(QString::fromUtf8(input.rest));
    const QString before = document.text();
    const std::optional<JSONValue::Object> membersBefore = WorkflowDocument::frontMatter(before);

    std::optional<JSONValue> expected;
    Result<void, WorkflowEditError> edited;
    if (operation == u"json") {
        expected = JSONValue::parse(QStringView(argument));
        edited = document.setJSON(path, expected);
    } else if (operation == u"text") {
        QString text = argument;
        text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        edited = document.setText(path, text);
        // A block is written with plain line ends, as the document keeps them.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (!text.trimmed().isEmpty()) {
            while (text.endsWith(u'\n'))
                text.chop(1);
            expected = JSONValue(text + u'\n');
        }
    } else if (operation == u"remove") {
        edited = document.setJSON(path, std::nullopt);
    } else {
        return 0;
    }

    if (!edited.ok()) {
        if (document.text() != before)
            fuzz::fail("a refused edit changed the text", edited.error().message());
        return 0;
    }
    const QString after = document.text();
    const std::optional<JSONValue::Object> membersAfter = WorkflowDocument::frontMatter(after);
    if (!membersAfter)
        fuzz::fail("an accepted edit left front matter that does not read", after);
    if (!WorkflowDocument::sameValue(document.value(path), expected))
        fuzz::fail("an accepted edit does not read back", after);
    if (membersBefore && !WorkflowDocument::readsAsEdited(*membersBefore, path, expected, *membersAfter))
        fuzz::fail("an edit changed other keys", QStringLiteral("before:\n") + before + QStringLiteral("\nafter:\n") + after);
    const auto promptBefore = promptOf(before);
    const auto promptAfter = promptOf(after);
    if (promptBefore && promptAfter && *promptBefore != *promptAfter)
        fuzz::fail("an edit changed the prompt", QStringLiteral("before:\n") + before + QStringLiteral("\nafter:\n") + after);
    return 0;
}
