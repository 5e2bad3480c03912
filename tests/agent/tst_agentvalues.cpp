/*
 * Pins down the small values the agent code passes around: error texts and their equality, token
 * usage as JSON, the first line of a text and the names of event kinds. Nothing here starts a
 * process or keeps state between tests, so they can run in any order. Qt Test calls a slot ending
 * in _data first, then runs the slot of the same name once per row.
 */
#include "agent/AgentError.h"
#include "agent/AgentEventKind.h"
#include "agent/AgentWireText.h"
#include "store/TokenUsage.h"
#include "model/JSONValue.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestAgentValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorTexts_data()
    {
        QTest::addColumn<AgentError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("exit no detail") << AgentError::portExit(1, {}) << "port_exit: agent exited with status 1";
        // A detail follows the status after a spaced dash; with no detail the dash goes too. Both
        // signs outside ASCII rely on QString reading plain literals as UTF-8.
        QTest::newRow("exit with detail") << AgentError::portExit(-1, "boom ⏎ bang")
                                          << "port_exit: agent exited with status -1 — boom ⏎ bang";
        // Here the separator stays although nothing follows it, so the text ends in a space.
        QTest::newRow("empty detail kept") << AgentError::turnFailed({}) << "turn_failed: ";
        QTest::newRow("not found") << AgentError::agentNotFound("x") << "agent_not_found: x";
        QTest::newRow("cwd") << AgentError::invalidWorkspaceCwd("/w does not exist")
                             << "invalid_workspace_cwd: /w does not exist";
        QTest::newRow("response timeout") << AgentError::responseTimeout("t") << "response_timeout: t";
        QTest::newRow("response error") << AgentError::responseError("r") << "response_error: r";
        QTest::newRow("input") << AgentError::turnInputRequired("i") << "turn_input_required: i";
        QTest::newRow("startup") << AgentError::startupFailed("s") << "startup_failed: s";
        QTest::newRow("timeout") << AgentError::turnTimeout() << "turn_timeout: no agent output within turn_timeout_ms";
        QTest::newRow("cancelled") << AgentError::turnCancelled() << "turn_cancelled: turn was cancelled";
    }

    void errorTexts()
    {
        QFETCH(AgentError, error);
        QFETCH(QString, text);
        QCOMPARE(error.text(), text);
    }

    void errorEquality()
    {
        QVERIFY(AgentError::portExit(1, "a") == AgentError::portExit(1, "a"));
        // Equality takes in the exit status and, as the next check shows, the error code: one
        // detail under two codes makes two different errors.
        QVERIFY(!(AgentError::portExit(1, "a") == AgentError::portExit(2, "a")));
        QVERIFY(!(AgentError::turnFailed("a") == AgentError::startupFailed("a")));
    }

    void tokenUsageJson()
    {
        const TokenUsage usage{1, 2, 3};
        // Compared as text, so the key order and the lack of white space count too.
        QCOMPARE(usage.toJson().jsonText(), QStringLiteral(R"({"input":1,"output":2,"total":3})"));
        QCOMPARE(TokenUsage::fromJson(usage.toJson()), usage);
        // Unknown keys are ignored, but a missing total is not summed from the other two, and the
        // text "1" is not taken for a number.
        QCOMPARE(TokenUsage::fromJson(*JSONValue::parse(QStringView(u"{\"input\":1,\"output\":2,\"total\":3,\"extra\":4}"))),
                 usage);
        QVERIFY(!TokenUsage::fromJson(*JSONValue::parse(QStringView(u"{\"input\":1,\"output\":2}"))));
        QVERIFY(!TokenUsage::fromJson(*JSONValue::parse(QStringView(u"{\"input\":\"1\",\"output\":2,\"total\":3}"))));
    }

    // Where a line ends: ASCII and Unicode line breaks do, horizontal white space does not.
    void firstLineOfText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");

        QTest::newRow("one line") << "just text" << "just text";
        // White space before the first visible character goes, line breaks included; the blank
        // after "first" belongs to the line and stays.
        QTest::newRow("text trimmed, not the line") << "\n  first \nsecond " << "first ";
        QTest::newRow("tab and space stay") << "a\tb c\rd" << "a\tb c";
        QTest::newRow("vertical tab ends it") << "a\vb" << "a";
        QTest::newRow("no-break space stays, next line ends it") << QStringLiteral("a\u00A0b\u0085c") << QStringLiteral("a\u00A0b");
        QTest::newRow("line separator") << QStringLiteral("caf\u00E9\u2028more") << QStringLiteral("caf\u00E9");
        QTest::newRow("blank") << " \n\t" << "";
    }

    void firstLineOfText()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(firstLineOf(text), line);
    }

    void eventKindTexts()
    {
        QCOMPARE(agentEventKindText(AgentEventKind::TurnEndedWithError), QStringLiteral("turn_ended_with_error"));
        QCOMPARE(parseAgentEventKind(u"approval_auto_approved"), AgentEventKind::ApprovalAutoApproved);
        // Covers the kinds numbered 0 up to Malformed, so a kind declared after Malformed would
        // escape the round trip.
        for (int i = 0; i <= int(AgentEventKind::Malformed); ++i)
            QCOMPARE(parseAgentEventKind(agentEventKindText(AgentEventKind(i))), AgentEventKind(i));
        // Names match exactly: neither other case nor a missing underscore is accepted.
        QVERIFY(!parseAgentEventKind(u"Tool_Call"));
        QVERIFY(!parseAgentEventKind(u"toolcall"));
        QVERIFY(!parseAgentEventKind(u"toolCall"));
        QVERIFY(!parseAgentEventKind(u""));
    }
};

PLINDOR_TEST_MAIN(TestAgentValues)
#include "tst_agentvalues.moc"
