/*
 * Runs edits on the YAML front matter of Markdown workflow texts and checks that only the edited
 * key's lines change, and that the editor reads the same values as the loader,
 * WorkflowDefinition::parse. The data-driven tests fill a table of texts, key paths and values in
 * a _data function; the function of the same name takes one row, applies it to a new
 * WorkflowDocument and compares the result. Edits are compared on the whole text, so a moved blank
 * line or a lost comment fails as surely as a wrong value. A refused edit must return a
 * WorkflowEditError and leave text() as it was. Long cases are pairs of files read through
 * fixture(), short ones are strings in the rows.
 */
#include "support/TestMain.h"
#include "workflow/WorkflowDocument.h"
#include "workflow/WorkflowDefinition.h"

#include <QFile>
#include <QTest>

#include <limits>

using namespace corvane;

namespace {

// Stops the whole run when the file can't be opened, since an empty string would only show up
// later as a puzzling text difference. The path is joined from adjacent literals, so
// PLINDOR_TEST_DATA_DIR has to be a string literal. The file is opened without QIODevice::Text, so
// its line ends arrive as stored.
QString fixture(const QString &name)
{
    QFile file(QStringLiteral(PLINDOR_TEST_DATA_DIR "/documents/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// "agent.max_turns" becomes {"agent", "max_turns"}. Splitting an empty string would give a list
// with one empty key, so that case returns an empty list instead. A key that itself holds a dot
// can't be written this way; tests that need one pass a QStringList.
QStringList keyPath(const QString &dotted)
{
    return dotted.isEmpty() ? QStringList() : dotted.split(u'.');
}

// Returns an optional because the value columns need that exact type; in the edit tables an empty
// optional means that the key is to be removed.
std::optional<JSONValue> json(const char *text)
{
    return JSONValue::parse(QByteArrayView(text));
}

WorkflowEditError conflict(const QString &path)
{
    return {WorkflowEditError::Kind::typeConflict, path};
}

// The detail is only the last part of what message() returns, which puts "the edit didn't
// round-trip, so it wasn't applied: " in front of it.
WorkflowEditError verification(const QString &detail)
{
    return {WorkflowEditError::Kind::verificationFailed, detail};
}

} // namespace

// Qt Test finds the private slots by name: a slot runs once for each row of the slot with the same
// name plus _data. Renaming one of a pair without the other breaks the link, and a column must
// have the name and type that its QFETCH asks for.
class TestWorkflowDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each edit turns <name>.before.md into exactly <name>.after.md.
    void editsChangeOnlyTheEditedKey_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode"); // json: set the JSON value (absent removes); text: setText
        // Qt Test compares the type of a cell with that of its column, so the rows spell out
        // std::optional even where the value is plain. String literals are the exception: they are
        // stored as QString.
        QTest::addColumn<std::optional<JSONValue>>("value");

        QTest::newRow("key added at the end of its section") << "add-to-section" << "agent.max_turns" << "json" << json("20");
        QTest::newRow("new nested section after a blank line") << "new-section" << "sandbox.network.mode" << "json" << json("\"open\"");
        QTest::newRow("front matter added on top") << "no-front-matter" << "model" << "json" << json("\"sonnet\"");
        QTest::newRow("removal without front matter") << "no-front-matter-remove" << "model" << "json" << std::optional<JSONValue>();
        QTest::newRow("inline comment kept") << "inline-comment" << "agent.max_turns" << "json" << json("12");
        QTest::newRow("section comment dropped") << "section-comment" << "tracker" << "json" << json(R"({"kind":"local"})");
        QTest::newRow("commented-out key revived") << "revive-comment" << "agent.max_turns" << "json" << json("30");
        QTest::newRow("nested lines removed, next comment kept") << "remove-nested" << "hooks.after_create" << "json" << std::optional<JSONValue>();
        QTest::newRow("blank line and comment after a removed key stay") << "remove-following" << "hooks.before_run" << "json" << std::optional<JSONValue>();
        QTest::newRow("parent stays without children") << "remove-last-child" << "docker.image" << "json" << std::optional<JSONValue>();
        QTest::newRow("inline map becomes a section") << "inline-map" << "docker.image" << "json" << json("\"node:20\"");
        QTest::newRow("quoted key rewritten bare") << "quoted-key" << "model" << "json" << json("\"opus\"");
        QTest::newRow("four-space children") << "four-spaces" << "verify.on_failure" << "json" << json("\"block\"");
        QTest::newRow("block list replaced by inline list") << "block-list-to-inline" << "tracker.active_states" << "json" << json(R"(["Todo","Ready"])");
        QTest::newRow("records written as block list") << "records" << "verify.checks" << "json"
            << json(R"([{"run":"make test","name":"unit","timeout_ms":600000},{"name":"lint","run":"make lint && echo ok"}])");
        QTest::newRow("comments inside a rewritten list entry kept") << "entry-comments" << "links.packages" << "json"
            << json("[{\"name\":\"kit\",\"from\":\"git\",\"url\":\"https://git.example/kit.git\",\"ref\":\"v1.3\"},"
                    "{\"name\":\"docs\",\"from\":\"source\",\"project\":\"Docs\"}]");
        // The first line of the script starts with a hash sign but belongs to the value of run, so
        // treating it as a YAML comment would change the command.
        QTest::newRow("a block text's lines are no comments") << "block-text-in-entry" << "verify.checks" << "json"
            << json("[{\"name\":\"lint\",\"run\":\"# lint first\\nmake lint\\n\",\"timeout_ms\":120000}]");
        QTest::newRow("members an edit left alone keep their lines") << "kept-members" << "verify.checks" << "json"
            << json("[{\"env\":{\"CI\":\"1\"},\"name\":\"unit tests\",\"run\":\"make test\",\"timeout_ms\":600000},"
                    "{\"name\":\"lint\",\"run\":\"make lint\"},{\"name\":\"e2e\",\"run\":\"make e2e\"}]");
        QTest::newRow("key into an empty section") << "empty-section" << "agent.max_turns" << "json" << json("3");
        // This text has CR LF line ends and a blank line at its end, so the row takes both through
        // setText.
        QTest::newRow("literal block") << "literal-block" << "hooks.after_create" << "text" << std::optional(JSONValue("npm ci\r\n\r\nnpm run build\r\n\r\n"));
        // The value is present but holds nothing except blanks and line feeds; an absent value
        // would reach setText as std::nullopt instead.
        QTest::newRow("blank text removes") << "blank-text-removes" << "hooks.after_create" << "text" << std::optional(JSONValue(" \n\t\n"));
    }
    void editsChangeOnlyTheEditedKey()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QFETCH(std::optional<JSONValue>, value);

        WorkflowDocument document(fixture(name + QStringLiteral(".before.md")));
        // Both setters take an optional, and an empty one has to stay empty. In text mode the
        // string is therefore taken out only when there is a value, as an empty optional must not
        // be dereferenced.
        const auto result = mode == QLatin1String("text")
            ? document.setText(keyPath(path), value ? std::optional(value->toString()) : std::nullopt)
            : document.setJSON(keyPath(path), value);
        // The message asks ok() again because error() only makes sense for a failed result, and
        // the macro may evaluate its message for a passing check too.
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message()));
        QCOMPARE(document.text(), fixture(name + QStringLiteral(".after.md")));
    }

    // What stands after the closing fence is never touched, and a key is found whatever blank
    // follows its colon, so an edit rewrites that key instead of adding a second one.
    void editsKeepTheFileEndAndFindTabbedKeys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<JSONValue>>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("trailing blank line after the fence") << "---\nmodel: a\n---\n\n" << "model" << json("\"b\"")
                                                             << "---\nmodel: b\n---\n\n";
        QTest::newRow("two trailing blank lines") << "---\nmodel: a\n---\n\n\n" << "model" << json("\"b\"")
                                                  << "---\nmodel: b\n---\n\n\n";
        // A new top-level section goes before the closing fence with a blank line above it. The
        // blank line after the fence and the one at the end of the prompt belong to the body and
        // stay.
        QTest::newRow("blank line before the prompt") << "---\nmodel: a\n---\n\nPrompt\n\n" << "agent.max_turns" << json("3")
                                                      << "---\nmodel: a\n\nagent:\n  max_turns: 3\n---\n\nPrompt\n\n";
        // The text ends without a line feed, and the edit must not add one.
        QTest::newRow("fence ends the file") << "---\nmodel: a\n---" << "model" << json("\"b\"") << "---\nmodel: b\n---";
        // Rewriting the value turns the tab after the colon into a single space, while the comment
        // behind the value stays in place.
        QTest::newRow("tab after the colon") << "---\nmodel:\ta # pick\n---\nPrompt\n" << "model" << json("\"b\"")
                                             << "---\nmodel: b # pick\n---\nPrompt\n";
        QTest::newRow("tab and space after the colon") << "---\nmodel:\t a\nx: 1\n---\n" << "model" << std::optional<JSONValue>()
                                                       << "---\nx: 1\n---\n";
        // Only the child's line is rewritten, so the section's own line keeps its tab.
        QTest::newRow("section with a tab after its colon") << "---\nagent:\t\n  max_turns: 3\n---\n" << "agent.max_turns"
                                                            << json("5") << "---\nagent:\t\n  max_turns: 5\n---\n";
    }
    void editsKeepTheFileEndAndFindTabbedKeys()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(std::optional<JSONValue>, value);
        QFETCH(QString, expected);

        WorkflowDocument document(text);
        const auto result = document.setJSON(keyPath(path), value);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message()));
        QCOMPARE(document.text(), expected);
    }

    // These rows call setValue directly, which takes the text to write and the value that should
    // be read back as two arguments. That lets a row make the two disagree and so reach the check
    // that setJSON would normally satisfy.
    void failedEditsLeaveTheTextAsItWas_data()
    {
        QTest::addColumn<QString>("text");
        // The path is a list here, since a dotted string would split "max.turns" into two valid
        // keys and the row would test something else.
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<WorkflowDocument::Replacement>("replacement");
        QTest::addColumn<std::optional<JSONValue>>("expected");
        QTest::addColumn<WorkflowEditError>("error");
        QTest::addColumn<QString>("message");

        // The map line makes this front matter invalid YAML as a whole. The rows using it still
        // expect an error about one key, so the path has to be judged from the lines before the
        // result is parsed.
        const QString text = "---\r\nagent: 5\r\nlist: [1, 2]\r\nprompt: |\r\n  text\r\nmap: {a: [1}\r\n"
                             "checks:\r\n  - a\r\n  - b\r\n---\r\nBody\r\n";
        // This text parses as it stands, so "no longer parses" in the rows below can only be
        // caused by the edit itself.
        const QString valid = "---\r\n# settings\r\nchecks:\r\n  - a\r\n  - b\r\n---\r\nBody\r\n";
        // The text 1 agrees with the expected json("1"), so rows that pair the two are refused
        // because of their path and not because of the value.
        const WorkflowDocument::Replacement one = WorkflowDocument::Inline{"1"};
        const auto invalid = [](const QString &key) { return WorkflowEditError{WorkflowEditError::Kind::invalidKey, key}; };

        QTest::newRow("scalar on the way") << text << QStringList{"agent", "max_turns"} << one << json("1") << conflict("agent")
                                           << "agent holds a value that isn't a section; edit it in Source";
        // Two keys are missing below list, yet the error names list, the first key on the way that
        // can't hold others.
        QTest::newRow("inline list on the way") << text << QStringList{"list", "x", "y"} << one << json("1") << conflict("list")
                                                << "list holds a value that isn't a section; edit it in Source";
        QTest::newRow("block text on the way") << text << QStringList{"prompt", "x"} << one << json("1") << conflict("prompt")
                                               << "prompt holds a value that isn't a section; edit it in Source";
        QTest::newRow("broken inline map") << text << QStringList{"map", "b"} << one << json("1") << conflict("map")
                                           << "map holds a value that isn't a section; edit it in Source";
        // In this text agent is a scalar and would also be a conflict. The expected error is the
        // invalid key, so keys are checked before the path is followed, and only the bad part is
        // reported.
        QTest::newRow("dot in key") << text << QStringList{"agent", "max.turns"} << one << json("1") << invalid("max.turns")
                                    << "invalid key \"max.turns\"";
        QTest::newRow("blank in key") << text << QStringList{"a b"} << one << json("1") << invalid("a b") << "invalid key \"a b\"";
        QTest::newRow("non-ASCII letter") << text << QStringList{QString::fromUtf8("café")} << one << json("1")
                                          << invalid(QString::fromUtf8("café"))
                                          << QString::fromUtf8("invalid key \"café\"");
        QTest::newRow("empty key") << text << QStringList{"agent", ""} << one << json("1") << invalid("") << "invalid key \"\"";
        // The line of checks has nothing after its colon and so passes for a section. The new key
        // then stands next to "- a" and "- b", which YAML doesn't allow, and parsing the result
        // catches it.
        QTest::newRow("key under a block list") << valid << QStringList{"checks", "x"} << one << json("1")
                                                << verification("front matter no longer parses")
                                                << "the edit didn't round-trip, so it wasn't applied: front matter no longer parses";
        // Bare yes is read as the boolean true, while the caller expects the text "yes". Comparing
        // the value read back with the expected one stops an edit that would parse without
        // complaint.
        QTest::newRow("unquoted text read as boolean") << valid << QStringList{"model"} << WorkflowDocument::Replacement(WorkflowDocument::Inline{"yes"})
                                                       << std::optional(JSONValue("yes")) << verification("read back true")
                                                       << "the edit didn't round-trip, so it wasn't applied: read back true";
        // A bare tilde is null in YAML. The key is then there with a null value, which the message
        // tells apart from the "nothing" of the next row, where the key can't be found.
        QTest::newRow("read null") << valid << QStringList{"extra"} << WorkflowDocument::Replacement(WorkflowDocument::Inline{"~"})
                                   << json("1") << verification("read back null")
                                   << "the edit didn't round-trip, so it wasn't applied: read back null";
        // A later duplicate of the section wins when the file is read, so the new key is lost.
        QTest::newRow("nothing read back") << QStringLiteral("---\nagent:\n  model: a\nagent: 5\n---\n") << QStringList{"agent", "max_turns"} << one
                                           << json("1") << verification("read back nothing")
                                           << "the edit didn't round-trip, so it wasn't applied: read back nothing";
        // YAML takes the indentation of a literal block from its first line with text. Here that
        // line has two extra spaces, so "next" lies further left than the block and ends it,
        // leaving a line that isn't a valid key.
        QTest::newRow("block text starting with a blank") << valid << QStringList{"note"}
            << WorkflowDocument::Replacement(WorkflowDocument::LiteralBlock{"  indented\nnext\n"})
            << std::optional(JSONValue("  indented\nnext\n")) << verification("front matter no longer parses")
            << "the edit didn't round-trip, so it wasn't applied: front matter no longer parses";
    }
    void failedEditsLeaveTheTextAsItWas()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, path);
        QFETCH(WorkflowDocument::Replacement, replacement);
        QFETCH(std::optional<JSONValue>, expected);
        QFETCH(WorkflowEditError, error);
        QFETCH(QString, message);

        WorkflowDocument document(text);
        // Taken from the document and not from the row, because the document turns the CR LF line
        // ends of the row into line feeds when it is built.
        const QString before = document.text();
        const auto result = document.setValue(path, replacement, expected);
        QVERIFY(!result.ok());
        QCOMPARE(result.error().message(), message);
        QCOMPARE(result.error(), error);
        QCOMPARE(document.text(), before);
    }

    // Infinity is written as inf, which YAML reads as plain text because its own spelling is .inf.
    // The quotes in the error detail show that a string came back where a number was expected.
    void nonFiniteNumbersAreRefused()
    {
        WorkflowDocument document(QStringLiteral("---\nlimits:\n  daily_budget_usd: 5\n---\n"));
        const QString before = document.text();
        const auto result = document.setJSON({"limits", "daily_budget_usd"}, JSONValue(std::numeric_limits<double>::infinity()));
        QVERIFY(!result.ok());
        QCOMPARE(result.error(), verification(QStringLiteral("read back \"inf\"")));
        QCOMPARE(document.text(), before);
    }

    void newTextUsesPlainLineEnds()
    {
        WorkflowDocument document(QStringLiteral("---\r\nmodel: a\r\n---\r\nBody\r\n"));
        // The line ends change on construction, before any edit, so text() can differ from the
        // string passed in.
        QCOMPARE(document.text(), QStringLiteral("---\nmodel: a\n---\nBody\n"));
        QVERIFY(document.setJSON({"model"}, JSONValue("b")).ok());
        QCOMPARE(document.text(), QStringLiteral("---\nmodel: b\n---\nBody\n"));
    }

    void readsByKeyPath()
    {
        // The text mixes forms whose type depends on how they are written: 0x10 without quotes is
        // the number 16, and 'yes' in quotes stays text instead of turning into true.
        const WorkflowDocument document(QStringLiteral("---\nagent:\n  max_turns: 0x10\n  model: 'yes'\nempty:\n---\nBody"));
        QCOMPARE(document.value({"agent", "max_turns"}), std::optional(JSONValue(16)));
        QCOMPARE(document.value({"agent", "model"}), std::optional(JSONValue("yes")));
        // A key with nothing after its colon exists and is null. A missing key, or a path that
        // goes on below a scalar, gives no value at all; callers can tell the two apart.
        QCOMPARE(document.value({"empty"}), std::optional(JSONValue()));
        QCOMPARE(document.value({"agent", "max_turns", "x"}), std::nullopt);
        QCOMPARE(document.value({"missing"}), std::nullopt);
        // An empty path stands for the whole front matter, here an object with the keys agent and
        // empty.
        QCOMPARE(document.value({})->toObject().size(), size_t(2));

        // A root that is a list, or YAML that doesn't parse, gives no value. A text without front
        // matter, or with nothing but blanks and a comment in it, counts as an empty object
        // instead, so it can be told from a broken one.
        QCOMPARE(WorkflowDocument(QStringLiteral("---\n- a\n---\n")).value({}), std::nullopt);
        QCOMPARE(WorkflowDocument(QStringLiteral("---\na: [\n---\n")).value({"a"}), std::nullopt);
        QCOMPARE(WorkflowDocument(QStringLiteral("no front matter")).value({}), std::optional(JSONValue(JSONValue::Object())));
        QCOMPARE(WorkflowDocument(QStringLiteral("---\n  \n# only a comment\n---\n")).value({}),
                 std::optional(JSONValue(JSONValue::Object())));
    }

    // Whatever the block style, the editor reads the value the loader reads, also for the last key
    // of the front matter, where only the closing fence follows the block.
    void readsBlockScalarsAsTheLoaderDoes_data()
    {
        QTest::addColumn<QString>("frontMatter");
        QTest::addColumn<QString>("expected"); // the value of `s`
        // The values belong to the block built below, with the lines a and b and one blank line
        // after them. Plain | ends with one line feed, |- with none, and |+ keeps the blank line
        // as a second one. The > styles also fold a and b into one line.
        const struct {
            const char *indicator;
            const char *value;
        } styles[] = {{"|", "a\nb\n"}, {"|-", "a\nb"}, {"|+", "a\nb\n\n"}, {">", "a b\n"}, {">+", "a b\n\n"}};
        for (const auto &style : styles) {
            const QString block = QStringLiteral("s: %1\n  a\n  b\n\n").arg(QLatin1StringView(style.indicator));
            // Each style is tried in both places because a block before another key ends at that
            // key, while the last block runs up to the closing fence, where its trailing blank
            // lines are easily lost.
            QTest::addRow("%s as the last key", style.indicator) << QStringLiteral("k: 1\n") + block << style.value;
            QTest::addRow("%s before another key", style.indicator) << block + QStringLiteral("k: 1\n") << style.value;
        }
        // With no blank line to keep, |+ gives just the line feed of its last line. The next row
        // has two blank lines and so expects three line feeds after a.
        QTest::newRow("|+ last, no blank line after") << "s: |+\n  a\n" << "a\n";
        QTest::newRow(">+ last, two blank lines after") << "s: >+\n  a\n\n\n" << "a\n\n\n";
    }
    void readsBlockScalarsAsTheLoaderDoes()
    {
        QFETCH(QString, frontMatter);
        QFETCH(QString, expected);
        // The fence follows the front matter directly, so each row has to end its own last line
        // with a line feed.
        const QString text = QStringLiteral("---\n") + frontMatter + QStringLiteral("---\nBody\n");
        const auto loaded = WorkflowDefinition::parse(text, QStringLiteral("/repo/WORKFLOW.md"));
        QVERIFY(loaded.ok());
        QCOMPARE(loaded->config.at(QStringLiteral("s")), JSONValue(expected));
        QCOMPARE(WorkflowDocument(text).value({"s"}), std::optional(JSONValue(expected)));
        // Comparing the whole config as well shows that the block has not swallowed the key k or
        // changed it.
        QCOMPARE(WorkflowDocument(text).value({}), std::optional(JSONValue(loaded->config)));
    }

    void splitAndJoin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasFrontMatter");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("body");

        // The lines come without their line ends, and the body starts right after the line feed of
        // the closing fence.
        QTest::newRow("plain") << "---\na: 1\n---\nBody\n" << true << QStringList{"a: 1"} << "Body\n";
        QTest::newRow("fences with blanks") << " --- \t\na: 1\n\t---\n" << true << QStringList{"a: 1"} << "";
        QTest::newRow("closing fence last") << "---\na: 1\n---" << true << QStringList{"a: 1"} << "";
        // No line between the fences gives an empty list, not one empty line. The blank line after
        // the fence is part of the body.
        QTest::newRow("empty block") << "---\n---\n\nBody" << true << QStringList{} << "\nBody";
        // Line ends as the loader reads them: CR LF is a line feed, a carriage return on its own
        // stays in its line.
        QTest::newRow("CR LF") << "---\r\na: 1\r\n---\r\nBody" << true << QStringList{"a: 1"} << "Body";
        // Once CR LF has become a line feed, the first line is three hyphens and a carriage
        // return. That is no fence, although spaces and tabs around the hyphens are allowed.
        QTest::newRow("CR CR LF") << "---\r\r\na: 1\r\r\n---\r\r\n" << false << QStringList{} << "";
        QTest::newRow("CR CR LF inside") << "---\na: 1\r\r\n---\n" << true << QStringList{"a: 1\r"} << "";
        QTest::newRow("no closing fence") << "---\na: 1\n" << false << QStringList{} << "";
        QTest::newRow("single fence line") << "---" << false << QStringList{} << "";
        QTest::newRow("four hyphens") << "----\na: 1\n---\n" << false << QStringList{} << "";
        // The opening fence must be the very first line; a blank line above it makes the whole
        // text one without front matter.
        QTest::newRow("blank first line") << "\n---\na: 1\n---\n" << false << QStringList{} << "";
        // The loader's own fence rule: a no-break space around the hyphens still makes a fence.
        QTest::newRow("unicode space around fence") << QString::fromUtf8("---\xC2\xA0\na: 1\n---\n") << true << QStringList{"a: 1"} << "";
    }
    void splitAndJoin()
    {
        QFETCH(QString, text);
        QFETCH(bool, hasFrontMatter);
        QFETCH(QStringList, lines);
        QFETCH(QString, body);

        const auto split = WorkflowDocument::splitFrontMatter(text);
        QCOMPARE(split.has_value(), hasFrontMatter);
        // Without front matter there is nothing to compare, so the lines and body cells of such
        // rows are only placeholders.
        if (!split)
            return;
        QCOMPARE(split->frontMatter, lines);
        QCOMPARE(split->body, body);
    }

    // The document's text is what an edit saves and the loader reads next: whatever the line
    // ends, the document reads the front matter the loader reads, and an edit goes into it.
    void readsAndEditsTheFrontMatterTheLoaderReads_data()
    {
        QTest::addColumn<QString>("text");
        // The first line keeps a carriage return and is no fence under the split rules above, so
        // this row also covers an edit to a text whose first line only looks like one.
        QTest::newRow("CR CR LF") << "---\r\r\nmodel: a\r\r\n---\r\r\nBody\r\r\n";
        QTest::newRow("CR CR LF inside") << "---\nmodel: a\r\r\n---\nBody\n";
        QTest::newRow("fence in a YAML line") << "---\n---\r\r\nmodel: a\n---\nBody";
        QTest::newRow("CR LF") << "---\r\nmodel: a\r\n---\r\nBody\r\n";
    }
    void readsAndEditsTheFrontMatterTheLoaderReads()
    {
        QFETCH(QString, text);
        WorkflowDocument document(text);
        // Loader and editor are both given document.text(), as the row's own line ends may have
        // been changed on construction. The comparison is then between two readers of the same
        // text.
        const auto before = WorkflowDefinition::parse(document.text(), QString());
        QVERIFY(before.ok());
        QCOMPARE(WorkflowDocument::frontMatter(document.text()), std::optional(before->config));
        QCOMPARE(document.value({}), std::optional(JSONValue(before->config)));

        const auto edited = document.setJSON({"x"}, JSONValue(1));
        QVERIFY2(edited.ok(), qPrintable(edited.ok() ? QString() : edited.error().message()));
        const auto after = WorkflowDefinition::parse(document.text(), QString());
        QVERIFY(after.ok());
        // The expected object is the earlier config plus x, so a key that the edit dropped or
        // changed fails the test too.
        JSONValue::Object expected = before->config;
        expected.insert_or_assign(QStringLiteral("x"), JSONValue(1));
        QCOMPARE(JSONValue(after->config), JSONValue(expected));
        QCOMPARE(after->promptTemplate, before->promptTemplate);
    }

    // The body is put on the line after the closing fence. If it already starts with a line feed,
    // that one ends the fence line and no second is added, so "Body" and "\nBody" give the same
    // text. An empty list leaves one empty line between the fences.
    void joinPutsTheBodyOnItsOwnLine()
    {
        QCOMPARE(WorkflowDocument::joinFrontMatter({"a: 1", "b: 2"}, QStringLiteral("Body")),
                 QStringLiteral("---\na: 1\nb: 2\n---\nBody"));
        QCOMPARE(WorkflowDocument::joinFrontMatter({"a: 1"}, QStringLiteral("\nBody")), QStringLiteral("---\na: 1\n---\nBody"));
        QCOMPARE(WorkflowDocument::joinFrontMatter({}, QString()), QStringLiteral("---\n\n---\n"));
    }

    void sameValueComparesNumbersByValue_data()
    {
        QTest::addColumn<std::optional<JSONValue>>("a");
        QTest::addColumn<std::optional<JSONValue>>("b");
        QTest::addColumn<bool>("same");

        const std::optional<JSONValue> absent;
        QTest::newRow("absent and absent") << absent << absent << true;
        // At the top level, absent and null count as the same. Inside an object they don't: the
        // extra key row below has b set to null on one side only and expects a difference.
        QTest::newRow("absent and null") << absent << json("null") << true;
        QTest::newRow("absent and zero") << absent << json("0") << false;
        QTest::newRow("int and double") << json("3") << json("3.0") << true;
        QTest::newRow("different numbers") << json("3") << json("3.5") << false;
        QTest::newRow("number and text") << json("3") << json("\"3\"") << false;
        // Numbers are compared by value at every depth, so 1 equals 1.0 inside a list and 2 equals
        // 2.0 in an object within that list.
        QTest::newRow("nested numbers") << json(R"({"a":[1,{"b":2}]})") << json(R"({"a":[1.0,{"b":2.0}]})") << true;
        QTest::newRow("extra key") << json(R"({"a":1})") << json(R"({"a":1,"b":null})") << false;
        QTest::newRow("list order") << json("[1,2]") << json("[2,1]") << false;
        QTest::newRow("bool and int") << json("true") << json("1") << false;
    }
    void sameValueComparesNumbersByValue()
    {
        QFETCH(std::optional<JSONValue>, a);
        QFETCH(std::optional<JSONValue>, b);
        QFETCH(bool, same);
        // Checked in both orders, since a comparison that walks only the keys of its first
        // argument would miss an extra key in the second.
        QCOMPARE(WorkflowDocument::sameValue(a, b), same);
        QCOMPARE(WorkflowDocument::sameValue(b, a), same);
    }

    // The lines are read by indentation, YAML reads them by its own rules: where the two disagree
    // the edit is refused or written so that every other key reads as before.
    void editsLeaveOtherKeysAsTheyRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<JSONValue>>("value");
        QTest::addColumn<QString>("after"); // empty: refused, the text unchanged

        // The tag takes the colon, so the lines below are the text of a block scalar, not keys.
        QTest::newRow("key line inside a tagged block text")
            << QStringLiteral("---\nhooks:\n  !note: |\n  x:\n  after_create:\nagent: 1\n---\n") << "hooks.after_create"
            << std::optional<JSONValue>() << QString();
        // The inline map is spread over lines before image can be added. Its members come out in
        // key order, "a,b" before "pad ", and the new key follows them. Both old keys keep their
        // quotes: without them the trailing blank of "pad " would be lost.
        QTest::newRow("inline map keys that need quotes")
            << QStringLiteral("---\ndocker: { \"pad \": 1, \"a,b\": [] }\n---\nBody\n") << "docker.image" << json("\"node\"")
            << QStringLiteral("---\ndocker:\n  \"a,b\": []\n  \"pad \": 1\n  image: node\n---\nBody\n");
    }
    void editsLeaveOtherKeysAsTheyRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(std::optional<JSONValue>, value);
        QFETCH(QString, after);

        WorkflowDocument document(text);
        const auto result = document.setJSON(keyPath(path), value);
        if (after.isEmpty()) {
            QVERIFY(!result.ok());
            QCOMPARE(result.error(), verification(QStringLiteral("the edit would change other keys")));
            // The row's text can be compared directly because it has plain line feeds, which the
            // document leaves alone.
            QCOMPARE(document.text(), text);
        } else {
            QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message()));
            QCOMPARE(document.text(), after);
        }
    }

    // A new top-level section is set off by a blank line; removing it again takes that line along,
    // so that any number of add and remove cycles gives back the file byte for byte.
    void addingAndRemovingASectionGivesBackTheFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<JSONValue>>("value");

        // A list of records takes several lines, so removing the section has to find the end of a
        // nested block and not just drop one line.
        const auto packages = json("[{\"name\":\"kit\",\"from\":\"git\",\"url\":\"https://git.example/kit.git\"}]");
        QTest::newRow("list after the last key") << "---\ntracker:\n  kind: local\n---\nPrompt\n" << "links.packages" << packages;
        QTest::newRow("blank line before the fence") << "---\ntracker:\n  kind: local\n\n---\nPrompt\n" << "links.packages" << packages;
        QTest::newRow("after a closing comment") << "---\nmodel: a\n# the end\n---\n" << "sandbox.network.mode" << json("\"open\"");
        QTest::newRow("empty front matter") << "---\n\n---\nPrompt" << "verify.checks" << json("[{\"name\":\"unit\",\"run\":\"make\"}]");
        QTest::newRow("fence ends the file") << "---\nmodel: a\n---" << "agent.max_turns" << json("3");
    }
    void addingAndRemovingASectionGivesBackTheFile()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(std::optional<JSONValue>, value);

        WorkflowDocument document(text);
        // The value is added at the full path but removed by its top-level key. For the text to
        // come back, that section must not exist in the row's text beforehand.
        const QString section = keyPath(path).first();
        // The same document goes through all three rounds, so a blank line left behind or taken
        // away in one of them shows in the comparison that follows.
        for (int cycle = 0; cycle < 3; ++cycle) {
            QVERIFY(document.setJSON(keyPath(path), value).ok());
            // Without this check, an add that reported success but wrote nothing would pass, as
            // the text would match at the end anyway.
            QVERIFY(document.value(keyPath(path)));
            QVERIFY(document.setJSON({section}, std::nullopt).ok());
            QCOMPARE(document.text(), text);
        }
    }

    // Removing a section between two others leaves one blank line between them, not two.
    void removingASectionBetweenBlankLinesLeavesOne()
    {
        WorkflowDocument document(QStringLiteral("---\nmodel: a\n\nlinks:\n  share_with: [Api]\n\ntracker:\n  kind: local\n---\n"));
        QVERIFY(document.setJSON({"links"}, std::nullopt).ok());
        QCOMPARE(document.text(), QStringLiteral("---\nmodel: a\n\ntracker:\n  kind: local\n---\n"));
    }

    // A list whose items change places: each item takes its comments along, those on its own
    // lines and those above it; nothing else in the file changes.
    void reorderedItemsKeepTheirComments_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        // Each piece is a whole list item with its own line feeds, so the pieces can be joined in
        // any order and still form valid YAML. The comment above the dash counts as part of the
        // item.
        const QString unit = "    # fast ones first\n    - name: unit  # every push\n      run: make test\n";
        // The line with the hash sign inside the script is part of the value of run, not a YAML
        // comment, and moves as text of the block.
        const QString lint = "    - name: lint   # style\n      run: |\n        # a comment inside the script\n        make lint\n";
        // The item starts with a blank line that travels with it. Its env stays an inline map with
        // its quotes, so an item that only moves must keep its lines and not be written anew.
        const QString e2e = "\n    # slow\n    - name: e2e  # nightly too\n      env: {CI: '1'}  # headless\n      run: make e2e\n";
        const QString head = "---\nverify:\n  checks:\n";
        // This key follows the list in the same section, so it shows that the rewrite stops at the
        // last item and leaves the next key's comment alone.
        const QString tail = "  on_failure: block  # never a draft\n---\nPrompt\n";
        QTest::newRow("first moves down") << head + unit + lint + e2e + tail << head + lint + unit + e2e + tail;
        QTest::newRow("last moves up") << head + unit + lint + e2e + tail << head + unit + e2e + lint + tail;
        QTest::newRow("reversed") << head + unit + lint + e2e + tail << head + e2e + lint + unit + tail;
    }
    void reorderedItemsKeepTheirComments()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);

        WorkflowDocument document(before);
        // The new order is read from the expected text, which keeps the two in step. Only values
        // reach setJSON, so the document has to match items with their old lines by itself to keep
        // the comments.
        const std::optional<JSONValue> reordered = WorkflowDocument(after).value({"verify", "checks"});
        QVERIFY(reordered);
        const auto result = document.setJSON({"verify", "checks"}, reordered);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message()));
        QCOMPARE(document.text(), after);
    }

    // Neither agent nor max_turns exists, so the removal counts as done. It must not create an
    // empty agent section on the way to the missing key.
    void removingAMissingKeySucceedsWithoutChange()
    {
        const QString text = QStringLiteral("---\n# note\nmodel: a\n---\nBody");
        WorkflowDocument document(text);
        QVERIFY(document.setJSON({"agent", "max_turns"}, std::nullopt).ok());
        QCOMPARE(document.text(), text);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included here,
// after the class, for its meta-object code to be compiled.
PLINDOR_TEST_MAIN(TestWorkflowDocument)
#include "tst_workflowdocument.moc"
