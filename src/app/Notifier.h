#pragma once

#include <QString>

namespace corvane {

// Posts user notifications: a title and a body, shown at once with the default sound.
// Delivery is best effort; failures are dropped.
class Notifier
{
public:
    virtual ~Notifier() = default;
    // Asked once at start-up; the answer is not needed.
    virtual void requestPermission() {}
    virtual void post(const QString &title, const QString &body) = 0;
};

} // namespace corvane
