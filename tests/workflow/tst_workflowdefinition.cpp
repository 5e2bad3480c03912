/*
 * Checks how a workflow file is split into YAML front matter, which becomes the config, and the
 * prompt template below it. `load` reads and decodes the bytes and then gives the same definition
 * as `parse` on the decoded text, so the syntax cases go through `parse` alone and the file tests
 * deal with encoding, size and unreadable paths. A definition keeps its path and its raw text
 * beside the parsed parts, and all of them count in a comparison. Failures come back as a
 * `WorkflowError`, whose description starts with a fixed code.
 */
#include "support/TestMain.h"
#include "workflow/WorkflowDefinition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;

namespace {

const QString kPath = QStringLiteral("/projects/demo/WORKFLOW.md");

// Folds success and failure into one string, so that a single column can state either outcome. The
// two forms cannot be confused, since a description starts with its error code and not with
// `config`.
QString describe(const Result<WorkflowDefinition, WorkflowError> &result)
{
    if (!result)
        return result.error().description();
    return QStringLiteral("config %1 | template %2")
        .arg(JSONValue(result->config).jsonText(), result->promptTemplate);
}

// True only if the file opened and all bytes were taken. Opening with `WriteOnly` empties an
// existing file, so a test can write several contents to one path, and the file is closed on
// return, before anything loads it.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestWorkflowDefinition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // The config as JSON text and the template, or the error's description.
        QTest::addColumn<QString>("expected");

        QTest::newRow("no front matter") << "\n  Hello {{ issue.title }}\n\n"
                                         << "config {} | template Hello {{ issue.title }}";
        // Front matter counts only if the fence is the very first line; after even one blank line
        // the fences are part of the template.
        QTest::newRow("fence on the second line") << "\n---\na: 1\n---\nBody"
                                                  << "config {} | template ---\na: 1\n---\nBody";
        // Blanks on either side of the hyphens are ignored, the no-break space included. Any other
        // text on the line, or a fourth hyphen, means that it is no fence, as the next two rows
        // show.
        QTest::newRow("fences with blanks around") << " \t--- \na: 1\n\t---\u00a0\nBody"
                                                   << "config {\"a\":1} | template Body";
        QTest::newRow("four hyphens") << "----\na: 1\n----\nBody" << "config {} | template ----\na: 1\n----\nBody";
        QTest::newRow("fence with text after it") << "--- a\nb: 1\n---\nBody"
                                                  << "config {} | template --- a\nb: 1\n---\nBody";
        QTest::newRow("never closed")
            << "---\na: 1\nBody" << "workflow_parse_error: front matter opened with --- but never closed";
        // Front matter without content is an empty config and no error, whether it holds comments,
        // blank lines, nothing or a lone null. A list or a scalar is content of the wrong kind and
        // fails.
        QTest::newRow("only comments") << "---\n# settings come later\n  # indented\n---\nBody"
                                       << "config {} | template Body";
        QTest::newRow("only blank lines") << "---\n\n \t\n---\nBody" << "config {} | template Body";
        QTest::newRow("nothing between the fences") << "---\n---\nBody" << "config {} | template Body";
        QTest::newRow("nothing after the fence") << "---\na: 1\n---" << "config {\"a\":1} | template ";
        QTest::newRow("lone null document") << "---\n~\n---\nBody" << "config {} | template Body";
        QTest::newRow("list") << "---\n- a\n- b\n---\nBody"
                              << "workflow_front_matter_not_a_map: YAML front matter must be a map";
        QTest::newRow("scalar") << "---\njust text\n---\nBody"
                                << "workflow_front_matter_not_a_map: YAML front matter must be a map";
        // Error positions count the lines of the whole file.
        QTest::newRow("unclosed flow mapping")
            << "---\ntracker: {kind: linear\npolling: 5\n---\nBody"
            << "workflow_parse_error: did not find expected ',' or '}' at line 3, column 8, while parsing a flow "
               "mapping that starts at line 2, column 10";
        QTest::newRow("bad indentation")
            << "---\nagent:\n    max_turns: 3\n  model: x\n---\n"
            << "workflow_parse_error: did not find expected key at line 4, column 3, while parsing a block mapping "
               "that starts at line 2, column 1";
        // The first closing fence ends the front matter, and a later `---` is ordinary text. The
        // template loses the blanks at both ends, here also the two spaces before `Body`.
        QTest::newRow("fence inside the body") << "---\na: 1\n---\n\n\n  Body\n---\nMore\n\n"
                                               << "config {\"a\":1} | template Body\n---\nMore";
        // Only plain words and numbers get a type: `yes` is true and `0x10` is 16, while the
        // quoted ones stay text. The expected JSON lists the keys in sorted order, not in that of
        // the file.
        QTest::newRow("plain and quoted typing")
            << "---\nx: yes\ny: off\nz: 0x10\nqx: 'yes'\nqy: \"off\"\nqz: '0x10'\n---\n"
            << "config {\"qx\":\"yes\",\"qy\":\"off\",\"qz\":\"0x10\",\"x\":true,\"y\":false,\"z\":16} | template ";
        // A literal block keeps its line break also when it is the last key.
        QTest::newRow("literal block as the last key") << "---\nb: 1\na: |\n  echo hi\n---\nBody"
                                                       << "config {\"a\":\"echo hi\\n\",\"b\":1} | template Body";
        // YAML 1.1: a float has a dot and a signed exponent; an integer beyond 64 bits is a double.
        QTest::newRow("numbers") << "---\na: 1e3\nb: 1.5e3\nc: 1.5e+3\nd: 99999999999999999999\n---\n"
                                 << "config {\"a\":\"1e3\",\"b\":\"1.5e3\",\"c\":1500,\"d\":1e+20} | template ";
        // The value is too large for a double, so it is an error at the place of the number and
        // does not become infinity.
        QTest::newRow("number out of range") << "---\na: 1\nb: 1.5e+999\n---\nBody"
                                             << "workflow_parse_error: number \"1.5e+999\" is out of range at line 3, column 4";
        // Only a carriage return that is followed by a line feed belongs to a line break; one on
        // its own is kept in the template.
        QTest::newRow("lone carriage return stays") << "---\na: 1\n---\nBody\rmore"
                                                    << "config {\"a\":1} | template Body\rmore";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto result = WorkflowDefinition::parse(text, kPath);
        QCOMPARE(describe(result), expected);
        // Path and raw text exist only on success. The raw text must be the input untouched, with
        // the fences and outer blanks that the template has lost.
        if (result) {
            QCOMPARE(result->path, kPath);
            QCOMPARE(result->rawText, text);
        }
    }

    void windowsLineEndings()
    {
        const QString lf = QStringLiteral("---\ntracker:\n  kind: linear\nlabels: [a, b]\n---\n\nLine one\nLine two\n");
        QString crlf = lf;
        crlf.replace(u'\n', QStringLiteral("\r\n"));
        const auto fromLf = WorkflowDefinition::parse(lf, kPath);
        const auto fromCrlf = WorkflowDefinition::parse(crlf, kPath);
        QVERIFY(fromLf && fromCrlf);
        QCOMPARE(JSONValue(fromCrlf->config), JSONValue(fromLf->config));
        // Line breaks are normalised in the template but not in `rawText`, which keeps the
        // carriage returns. That is why the two definitions below differ although config and
        // template agree.
        QCOMPARE(fromCrlf->promptTemplate, QStringLiteral("Line one\nLine two"));
        QCOMPARE(fromCrlf->rawText, crlf);
        QVERIFY(*fromCrlf != *fromLf); // the raw texts differ
        QVERIFY(*WorkflowDefinition::parse(lf, kPath) == *fromLf);
    }

    void load()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("WORKFLOW.md"));
        // A stray byte in the front matter; in the body a truncated sequence, an encoded
        // surrogate and an overlong form, each of which is one bad sequence or more.
        QVERIFY(writeFile(path, "---\nname: caf\xff\n---\nBody \xe2\x82|\xed\xa0\x80|\xc0\xaf|\xf0\x9f\x98\x80\n"));
        const auto loaded = WorkflowDefinition::load(path);
        QVERIFY(loaded);
        QCOMPARE(loaded->config.at(QStringLiteral("name")), JSONValue(QStringLiteral("caf\uFFFD")));
        // Bad bytes are replaced and do not make the load fail. The truncated sequence gives one
        // replacement character for its two bytes, the surrogate three and the overlong form two;
        // the valid four-byte sequence comes through whole.
        QCOMPARE(loaded->promptTemplate, QStringLiteral("Body \uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD|\U0001F600"));
        QCOMPARE(loaded->path, path);
        // The raw text is the decoded text, so parsing it again must give the same definition,
        // replacement characters included.
        QCOMPARE(*loaded, *WorkflowDefinition::parse(loaded->rawText, path));

        // A byte-order mark does not hide the front matter.
        QVERIFY(writeFile(path, "\xEF\xBB\xBF---\na: 1\n---\nBody"));
        QCOMPARE(describe(WorkflowDefinition::load(path)), QStringLiteral("config {\"a\":1} | template Body"));

        // Parse errors pass through unchanged.
        QVERIFY(writeFile(path, "---\na: 1\n"));
        QCOMPARE(WorkflowDefinition::load(path).error(),
                 WorkflowError::workflowParseError(QStringLiteral("front matter opened with --- but never closed")));
    }

    // A repository's WORKFLOW.md can be of any size; an oversized one is refused before the YAML
    // or the template is looked at, so each of these oversized parts is also malformed.
    void oversizedFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const qsizetype mib = 1 << 20;
        const QByteArray fence("---\n");
        // The fence takes 4 bytes, so 2 MiB less 3 more bytes make the file 2097153 bytes long,
        // one above the limit.
        QTest::newRow("one byte too many") << fence + QByteArray(2 * mib - 3, '{')
                                           << "workflow_parse_error: file larger than 2097152 bytes";
        // The 4 characters of `a: {` and 1048573 more make 1048577, one too many. The line feed
        // before the closing fence is not counted, as the row at the limit shows: 3 and 1048573
        // are exactly 1048576.
        QTest::newRow("front matter too long") << fence + "a: {" + QByteArray(mib - 3, 'x') + "\n" + fence + "Body"
                                               << "workflow_parse_error: front matter longer than 1048576 characters";
        QTest::newRow("template too long") << fence + "a: 1\n" + fence + "{% if " + QByteArray(mib - 5, 'x')
                                           << "workflow_parse_error: prompt template longer than 1048576 characters";
        // The leading line feed is trimmed before measuring, which leaves 2 braces and 1048575
        // characters, one above the limit.
        QTest::newRow("template too long, no front matter")
            << "\n{{" + QByteArray(mib - 1, 'x') << "workflow_parse_error: prompt template longer than 1048576 characters";
        QTest::newRow("front matter at its limit") << fence + "a: " + QByteArray(mib - 3, 'x') + "\n" + fence + "Body" << "";
        // With both line feeds the text after the fence is 2 characters over the limit; it loads
        // because the trimmed template has exactly 1048576.
        QTest::newRow("template at its limit") << fence + "a: 1\n" + fence + "\n" + QByteArray(mib, 'y') + "\n" << "";
    }

    void oversizedFilesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("WORKFLOW.md"));
        QVERIFY(writeFile(path, bytes));
        const auto loaded = WorkflowDefinition::load(path);
        // An empty `expected` stands for a file that must load; if it does not, the error is
        // printed with the failure.
        if (expected.isEmpty())
            QVERIFY2(loaded, qPrintable(describe(loaded)));
        else
            QCOMPARE(describe(loaded), expected);
    }

    void sixtyMegabyteFileIsRefused()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("WORKFLOW.md")));
        // `resize` extends the file far past the limit, so the test need not build 60 MB in
        // memory.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("---\n") == 4 && file.resize(60 * 1000 * 1000));
        file.close();
        QCOMPARE(describe(WorkflowDefinition::load(file.fileName())),
                 QStringLiteral("workflow_parse_error: file larger than 2097152 bytes"));
    }

    void oversizedTextIsRefused()
    {
        // Text that comes from elsewhere than a file (a server, the editor) has its own bound.
        const QString text = QString(WorkflowDefinition::maxTextLength + 1, u'x');
        // The text has no front matter and would be too long as a template as well; the message
        // shows that the bound on the whole text is applied first.
        QCOMPARE(describe(WorkflowDefinition::parse(text, kPath)),
                 QStringLiteral("workflow_parse_error: text longer than 2097152 characters"));
    }

    void loadOfWhatIsNoReadableFile()
    {
        QTemporaryDir dir;
        // A missing file, a directory and a file in a missing directory give the same error, and
        // its message names the path that was asked for.
        for (const QString &path : {dir.filePath(QStringLiteral("WORKFLOW.md")), dir.path(),
                                    dir.filePath(QStringLiteral("missing/WORKFLOW.md"))}) {
            const auto result = WorkflowDefinition::load(path);
            QVERIFY(!result);
            QCOMPARE(result.error().description(), QStringLiteral("missing_workflow_file: cannot read ") + path);
        }
    }

    void errorDescriptionsAndEquality()
    {
        const QString detail = QStringLiteral("bad");
        QCOMPARE(WorkflowError::missingWorkflowFile(QStringLiteral("/a/WORKFLOW.md")).description(),
                 QStringLiteral("missing_workflow_file: cannot read /a/WORKFLOW.md"));
        QCOMPARE(WorkflowError::workflowParseError(detail).description(), QStringLiteral("workflow_parse_error: bad"));
        QCOMPARE(WorkflowError::templateParseError(detail).description(), QStringLiteral("template_parse_error: bad"));
        QCOMPARE(WorkflowError::templateRenderError(detail).description(), QStringLiteral("template_render_error: bad"));
        QCOMPARE(WorkflowError::frontMatterNotAMap().description(),
                 QStringLiteral("workflow_front_matter_not_a_map: YAML front matter must be a map"));

        // Equality takes both the kind and the detail into account: the same kind with another
        // detail differs, and so does another kind with the same detail.
        QVERIFY(WorkflowError::templateParseError(detail) == WorkflowError::templateParseError(detail));
        QVERIFY(WorkflowError::templateParseError(detail) != WorkflowError::templateParseError(QStringLiteral("x")));
        QVERIFY(WorkflowError::templateParseError(detail) != WorkflowError::templateRenderError(detail));
    }
};

PLINDOR_TEST_MAIN(TestWorkflowDefinition)
#include "tst_workflowdefinition.moc"
