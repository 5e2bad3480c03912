#pragma once

#include <QString>

namespace corvane {

// The one error type of git delivery; its description is what callers show.
struct GitDeliveryError
{
    enum class Kind {
        unsafeWorkspace, // payload: which rule of the workspace's .git failed
        unsafeBranch,    // payload: the branch name
        protectedBranch, // payload: the branch name
        notARepository,  // payload: the path
        command,         // payload: the whole message
    };

    Kind kind = Kind::command;
    QString payload;

    static GitDeliveryError unsafeWorkspace(const QString &detail) { return {Kind::unsafeWorkspace, detail}; }
    static GitDeliveryError unsafeBranch(const QString &name) { return {Kind::unsafeBranch, name}; }
    static GitDeliveryError protectedBranch(const QString &name) { return {Kind::protectedBranch, name}; }
    static GitDeliveryError notARepository(const QString &path) { return {Kind::notARepository, path}; }
    static GitDeliveryError command(const QString &message) { return {Kind::command, message}; }

    QString description() const;

    friend bool operator==(const GitDeliveryError &, const GitDeliveryError &) = default;
};

} // namespace corvane
