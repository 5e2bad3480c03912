#pragma once

#include <QString>

namespace corvane {

// One issue's workspace: the folder the agent works in.
struct Workspace
{
    QString path;           // absolute path of the folder; the agent's working directory on the host
    QString key;            // the sanitised issue identifier that names the folder
    bool createdNow = false; // this attempt created the folder

    friend bool operator==(const Workspace &, const Workspace &) = default;
};

} // namespace corvane
