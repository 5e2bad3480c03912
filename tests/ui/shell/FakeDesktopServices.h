/*
 * Lets a test script the desktop's answers and then read back what was asked of it. Lookups read
 * the hashes the test fills, while actions launch nothing and append a line to `calls` in the
 * order they arrive.
 */
#pragma once

#include "ui/shell/DesktopServices.h"

#include <QHash>

// Records what the shell asks of the desktop; programs and entries exist when listed.
class FakeDesktopServices : public corvane::DesktopServices
{
public:
    QHash<QString, QString> programs;     // name → path
    QHash<QString, QString> desktopEntries;
    QHash<QString, QString> environment;
    bool fileManagerAnswers = true;
    QStringList calls;                    // "start <program> <args…> @<dir>", "show <url>", "open <url>"

    // A name that was not listed gives an empty string, with no other sign that it is missing.
    QString findExecutable(const QString &name) const override { return programs.value(name); }
    QString findDesktopEntry(const QString &id) const override { return desktopEntries.value(id); }
    QString environmentValue(const QString &name) const override { return environment.value(name); }
    bool startDetached(const QString &program, const QStringList &arguments, const QString &dir) override
    {
        calls << (QStringList{"start", program} + arguments + QStringList{"@" + dir}).join(' ');
        return true;
    }
    bool showItems(const QList<QUrl> &items) override
    {
        if (!fileManagerAnswers)
            return false;
        // Only the first URL is logged, and a refusal returns before this point, so it leaves no
        // entry.
        calls << "show " + items.value(0).toString();
        return true;
    }
    bool openUrl(const QUrl &url) override
    {
        calls << "open " + url.toString();
        return true;
    }
};
