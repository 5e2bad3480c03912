#pragma once

#include "platform/Result.h"
#include "tracker/TrackerError.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace corvane {

class Clock;

// The model ids a gateway lists and how long the listing took.
struct GatewayModels
{
    QStringList ids;     // sorted
    qint64 elapsedMs = 0;
};

// Lists the models of an OpenAI-compatible gateway at "<base>/v1/models" on the shared tracker
// client, with a 10-second time-out. The key goes in "x-api-key" when `authHeader` is exactly
// that, else as a bearer token; never over plain http to another machine. Main thread only.
QCoro::Task<Result<GatewayModels, TrackerError>> fetchGatewayModels(QString baseURL, std::optional<QString> key,
                                                                    QString authHeader, Clock *clock = nullptr,
                                                                    qint64 timeoutMs = 10000);

} // namespace corvane
