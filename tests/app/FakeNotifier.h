#pragma once

#include "app/Notifier.h"

#include <QStringList>

namespace corvane::test {

// Keeps what would have been posted: "title|body" per notification.
class FakeNotifier final : public Notifier
{
public:
    void requestPermission() override { ++permissionRequests; }
    void post(const QString &title, const QString &body) override { posted << title + QLatin1Char('|') + body; }

    QStringList posted;
    int permissionRequests = 0;
};

} // namespace corvane::test
