#pragma once

#include <QString>

namespace corvane {

// One issue's workspace: the folder the agent works in.
struct Workspace
{
    QString path;            // the root with the key appended ("." and ".." folded, links kept)
    QString key;             // the sanitised issue identifier that names the folder
    bool createdNow = false; // this call prepared it for first use; false when a populated one is reused

    friend bool operator==(const Workspace &, const Workspace &) = default;
};

} // namespace corvane
