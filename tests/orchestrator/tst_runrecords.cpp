/*
 * Checks two small value types of the orchestrator: how service statuses compare and what label
 * they show, and how a run phase is converted to its raw text and back.
 */
#include "orchestrator/RunPhase.h"
#include "orchestrator/ServiceStatus.h"
#include "support/TestMain.h"

#include <QTest>

using namespace corvane;

class TestRunRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusEqualityAndLabel()
    {
        QCOMPARE(ServiceStatus::running(), ServiceStatus::running());
        QCOMPARE(ServiceStatus::failed(QStringLiteral("a")), ServiceStatus::failed(QStringLiteral("a")));
        // The message is part of the comparison, so two failures with different texts are
        // different statuses.
        QVERIFY(ServiceStatus::failed(QStringLiteral("a")) != ServiceStatus::failed(QStringLiteral("b")));
        // A failure with an empty message is still a failure, never "stopped".
        QVERIFY(ServiceStatus::failed(QString()) != ServiceStatus::stopped());
        QVERIFY(ServiceStatus::running() != ServiceStatus::paused());
        // A default-constructed status reads as stopped.
        QCOMPARE(ServiceStatus().label(), QStringLiteral("Stopped"));
        QCOMPARE(ServiceStatus::starting().label(), QStringLiteral("Starting"));
        QCOMPARE(ServiceStatus::running().label(), QStringLiteral("Running"));
        QCOMPARE(ServiceStatus::paused().label(), QStringLiteral("Paused"));
        QCOMPARE(ServiceStatus::failed(QStringLiteral("bad workflow")).label(), QStringLiteral("Error"));
    }

    void phaseText_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("phase"); // -1: no phase
        QTest::newRow("capitalised") << "StreamingTurn" << int(RunPhase::streamingTurn);
        QTest::newRow("first") << "PreparingWorkspace" << int(RunPhase::preparingWorkspace);
        QTest::newRow("last") << "Finishing" << int(RunPhase::finishing);
        // The raw text starts with a capital, unlike the enumerator, and matching is
        // case-sensitive.
        QTest::newRow("case name is not the text") << "streamingTurn" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void phaseText()
    {
        QFETCH(QString, raw);
        QFETCH(int, phase);
        const auto parsed = runPhaseFromRawValue(raw);
        // A negative phase marks text that must not parse. Returning here keeps the code below
        // from reading an empty result.
        if (phase < 0) {
            QVERIFY(!parsed);
            return;
        }
        QCOMPARE(int(parsed.value()), phase);
        // Converting back must give the very text that was parsed.
        QCOMPARE(runPhaseRawValue(*parsed), raw);
    }
};

PLINDOR_TEST_MAIN(TestRunRecords)
#include "tst_runrecords.moc"
