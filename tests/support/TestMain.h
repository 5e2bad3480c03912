#pragma once
#include "support/TestDeadlines.h" // first, so that every check waits long enough

// The tests of one folder share an executable whose main picks one test class by name:
//   <folder>_tests tst_<name> [QTest options...]
// so each class still runs alone in a fresh process. PLINDOR_TEST_MAIN takes the place of
// QTEST_GUILESS_MAIN (PLINDOR_GUI_TEST_MAIN of QTEST_MAIN) and defines the entry point the build
// names for this file (PLINDOR_TEST_ENTRY); the folder's main calls it with its own name first
// and the test name dropped from the arguments, inside a DesktopSeal (support/DesktopSeal.h).

#include <QCoreApplication>
#include <QTest>

#ifndef PLINDOR_TEST_ENTRY
#error "PLINDOR_TEST_ENTRY is set by plindor_add_tests for each tst_*.cpp"
#endif

#define PLINDOR_TEST_MAIN_WITH(TestObject, Application) \
    int PLINDOR_TEST_ENTRY(int argc, char *argv[]) \
    { \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>(); \
        Application app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }

#define PLINDOR_TEST_MAIN(TestObject) PLINDOR_TEST_MAIN_WITH(TestObject, QCoreApplication)

#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define PLINDOR_GUI_TEST_MAIN(TestObject) PLINDOR_TEST_MAIN_WITH(TestObject, QApplication)
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define PLINDOR_GUI_TEST_MAIN(TestObject) PLINDOR_TEST_MAIN_WITH(TestObject, QGuiApplication)
#endif
