#pragma once

#include "model/JSONValue.h"
#include "platform/Result.h"

#include <QString>
#include <QStringView>

#include <optional>

// The YAML layer: libyaml reads the events, this code composes them into a JSONValue tree and
// types plain scalars by the YAML 1.1 rules (null, bool, int, float, timestamp, else string).
namespace corvane::yaml {

struct ParseOptions
{
    // Deepest nesting of maps and lists allowed, counting what aliases bring in.
    int maxDepth = 256;
    // Most nodes the document may hold once every alias is expanded; a document built to
    // explode through nested aliases fails instead of exhausting memory and time.
    qsizetype maxNodes = 100000;
    // Line number that error messages give the first line of the text (when the text is a
    // part of a larger file, the line it starts on there).
    int firstLine = 1;
};

// Parses one YAML document. Absent when the text holds no document at all (empty, only
// comments); a document of a lone null scalar gives the null value. Maps become objects with
// text keys (a later duplicate key wins; "<<" merges maps in), sequences arrays, timestamps
// texts of the form yyyy-MM-ddTHH:mm:ssZ in UTC. Fails with a readable description that
// names the line and column, also for a number too large for a double (only .inf is infinite).
Result<std::optional<JSONValue>, QString> parse(QStringView text, const ParseOptions &options = {});

// The value a plain (unquoted, untagged) scalar with this text gets when loaded. An integer
// beyond 64 bits is a double; a number beyond a double's range gives infinity here, and makes
// `parse` fail.
JSONValue resolvePlainScalar(QStringView text);

} // namespace corvane::yaml
