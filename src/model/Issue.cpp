/*
 * Converts issues and their blockers to and from JSON, builds the value that prompt templates see,
 * and gives issues an order and a hash. Reading a record goes through one JSONRecordReader: the
 * getters run straight through, the first problem sticks in the reader, and a check at the end
 * picks the record or the error. toJson leaves absent fields out, while templateValue writes them
 * as null under snake_case keys. Pass fromJson a DateCoding that can read what toJson wrote.
 */
#include "model/Issue.h"

#include "model/JSONRecordReader.h"
#include "model/Text.h"

namespace corvane {

namespace {

// Writes `value` under `key` when present.
template<typename T>
void putOptional(JSONValue::Object &members, const QString &key, const std::optional<T> &value)
{
    // emplace keeps a key that is already there, so a second write under the same key would be
    // dropped without notice.
    if (value)
        members.emplace(key, JSONValue(*value));
}

// The value, or null when absent.
template<typename T>
JSONValue orNull(const std::optional<T> &value)
{
    return value ? JSONValue(*value) : JSONValue();
}

JSONValue stringArray(const QStringList &texts)
{
    JSONValue::Array elements;
    elements.reserve(texts.size());
    for (const QString &text : texts)
        elements.append(text);
    return elements;
}

// Mixes fields into one hash; an optional mixes in whether it is present, then its value.
struct FieldHasher
{
    size_t seed;

    template<typename T>
    FieldHasher &operator<<(const T &value)
    {
        seed = QtPrivate::QHashCombine()(seed, value);
        return *this;
    }
    // More specialized than the overload above, so it is the one chosen for optionals. An absent
    // text mixes in just false, an empty one true and then the text, which keeps the two apart.
    template<typename T>
    FieldHasher &operator<<(const std::optional<T> &value)
    {
        *this << value.has_value();
        return value ? *this << *value : *this;
    }
};

int rank(const Issue &issue)
{
    // The range is checked on the full qint64 before the cast, so a huge value can't wrap into 1
    // to 4. Priority 2 gives 2; 0, 5 and an absent priority give 99.
    return issue.priority && *issue.priority >= 1 && *issue.priority <= 4 ? int(*issue.priority) : 99;
}

} // namespace

JSONValue BlockerRef::toJson() const
{
    JSONValue::Object members;
    putOptional(members, "id", id);
    putOptional(members, "identifier", identifier);
    putOptional(members, "state", state);
    return members;
}

Result<BlockerRef, QString> BlockerRef::fromJson(const JSONValue &json)
{
    JSONRecordReader reader(json);
    // Braces evaluate the getters from left to right, so with several bad fields the error names
    // the first in this order.
    BlockerRef blocker{reader.optionalString("id"), reader.optionalString("identifier"),
                       reader.optionalString("state")};
    if (!reader.ok())
        return reader.error();
    return blocker;
}

size_t qHash(const BlockerRef &blocker, size_t seed) noexcept
{
    return (FieldHasher{seed} << blocker.id << blocker.identifier << blocker.state).seed;
}

JSONValue Issue::toJson(DateCoding dates) const
{
    JSONValue::Object members{
        {"id", id},
        {"identifier", identifier},
        {"title", title},
        {"state", state},
        {"labels", stringArray(labels)},
        {"dispatchable", dispatchable},
    };
    JSONValue::Array blockers;
    for (const BlockerRef &blocker : blockedBy)
        blockers.append(blocker.toJson());
    // Written even when empty, because fromJson refuses a record without this key.
    members.emplace("blockedBy", std::move(blockers));
    // A nativeRef that holds JSON null is written as null, which fromJson reads back as absent.
    putOptional(members, "nativeRef", nativeRef);
    putOptional(members, "description", description);
    putOptional(members, "priority", priority);
    putOptional(members, "branchName", branchName);
    putOptional(members, "url", url);
    putOptional(members, "assigneeId", assigneeId);
    if (createdAt)
        members.emplace("createdAt", encodeDate(*createdAt, dates));
    if (updatedAt)
        members.emplace("updatedAt", encodeDate(*updatedAt, dates));
    return members;
}

Result<Issue, QString> Issue::fromJson(const JSONValue &json, DateCoding dates)
{
    JSONRecordReader reader(json);
    Issue issue;
    issue.id = reader.requiredString("id");
    issue.nativeRef = reader.optionalValue("nativeRef");
    issue.identifier = reader.requiredString("identifier");
    issue.title = reader.requiredString("title");
    issue.description = reader.optionalString("description");
    issue.priority = reader.optionalInt("priority");
    issue.state = reader.requiredString("state");
    issue.branchName = reader.optionalString("branchName");
    issue.url = reader.optionalString("url");
    issue.assigneeId = reader.optionalString("assigneeId");
    issue.labels = reader.requiredStringList("labels");
    // Skipped when the key is missing or an earlier getter failed. A null gets in here and is then
    // refused as not an array.
    if (const auto blockers = reader.requiredValue("blockedBy")) {
        if (!blockers->isArray())
            reader.fail(QStringLiteral("key \"blockedBy\" has the wrong type"));
        // For a value that is not an array, toArray gives an empty one, so the loop does nothing
        // after the failure above.
        for (const JSONValue &element : blockers->toArray()) {
            auto blocker = BlockerRef::fromJson(element);
            if (!blocker) {
                // The blocker's own error is put behind the key: an element whose id is a number
                // gives: key "blockedBy": key "id" has the wrong type.
                reader.fail(QStringLiteral("key \"blockedBy\": %1").arg(blocker.error()));
                break;
            }
            issue.blockedBy.append(std::move(blocker).value());
        }
    }
    issue.dispatchable = reader.requiredBool("dispatchable");
    issue.createdAt = reader.optionalDate("createdAt", dates);
    issue.updatedAt = reader.optionalDate("updatedAt", dates);
    // Until this check the issue may be partly filled with neutral values; on failure it is
    // dropped whole.
    if (!reader.ok())
        return reader.error();
    return issue;
}

JSONValue Issue::templateValue() const
{
    JSONValue::Array blockers;
    for (const BlockerRef &blocker : blockedBy) {
        blockers.append(JSONValue{
            {"id", orNull(blocker.id)},
            {"identifier", orNull(blocker.identifier)},
            {"state", orNull(blocker.state)},
        });
    }
    const auto date = [](const std::optional<QDateTime> &value) {
        return value ? JSONValue(iso8601WholeSeconds(*value)) : JSONValue();
    };
    // The constructor behind these braces asserts that no key is given twice.
    return JSONValue{
        {"id", id},
        {"native_ref", nativeRef.value_or(JSONValue())},
        {"identifier", identifier},
        {"title", title},
        {"description", orNull(description)},
        {"priority", orNull(priority)},
        {"state", state},
        {"branch_name", orNull(branchName)},
        {"url", orNull(url)},
        {"assignee_id", orNull(assigneeId)},
        {"labels", stringArray(labels)},
        {"blocked_by", std::move(blockers)},
        {"dispatchable", dispatchable},
        {"created_at", date(createdAt)},
        {"updated_at", date(updatedAt)},
    };
}

bool Issue::dispatchOrder(const Issue &a, const Issue &b)
{
    const int rankA = rank(a);
    const int rankB = rank(b);
    // Time counts only within a rank: priority 2 created in March goes before priority 3 created
    // in January. Priorities 0 and 7 both rank 99, so their times are compared.
    if (rankA != rankB)
        return rankA < rankB;
    // Equal times, like two unknown ones, fall through to the identifier.
    if (a.createdAt && b.createdAt) {
        if (*a.createdAt != *b.createdAt)
            return *a.createdAt < *b.createdAt;
    } else if (a.createdAt || b.createdAt) {
        return a.createdAt.has_value();
    }
    return text::compareScalarOrder(a.identifier, b.identifier) < 0;
}

size_t qHash(const Issue &issue, size_t seed) noexcept
{
    FieldHasher hasher{seed};
    // Keep these fields within those that operator== compares: one that equality ignored would
    // give equal issues different hashes and break lookups in hash containers.
    hasher << issue.id << issue.nativeRef << issue.identifier << issue.title << issue.description << issue.priority
           << issue.state << issue.branchName << issue.url << issue.assigneeId << issue.labels << issue.blockedBy
           << issue.dispatchable << issue.createdAt << issue.updatedAt;
    return hasher.seed;
}

} // namespace corvane
