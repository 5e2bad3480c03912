#pragma once

#include <QString>

namespace corvane {

// The dashboard page: one fixed HTML document whose script reads the access token from the
// page's fragment ("#token=..."), loads /api/v1/state with it every two seconds and shows the
// totals, the live runs and the retry queue. Every value it inserts is escaped first.
const QString &dashboardPageHTML();

} // namespace corvane
