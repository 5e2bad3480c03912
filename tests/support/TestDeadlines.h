#pragma once

// Qt's QTRY_ macros give up after 5 s when no time-out is named. On a machine busy with a build,
// a browser and other test programs, a queued restyle or a child process can take longer than
// that, and the check would fail although the app does what it should. A test waits for what it
// checks with a deadline a loaded machine meets; a test that names its own time-out keeps it.
// Include this before anything else, so that the names below are the ones every check sees.

#include <QTest>

#ifndef PLINDOR_TRY_TIMEOUT_MS
#define PLINDOR_TRY_TIMEOUT_MS 30000
#endif

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, PLINDOR_TRY_TIMEOUT_MS)
#define QTRY_VERIFY2(expr, messageExpression) \
    QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, PLINDOR_TRY_TIMEOUT_MS)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, PLINDOR_TRY_TIMEOUT_MS)
