/*
 * Turns docker's JSON listing lines into container and image records, and those records into the
 * application's own JSON and back. The two directions differ in strictness: parse fills gaps in a
 * docker line with empty texts or a made-up id, while fromJson rejects the whole record when a
 * required member is missing or of the wrong kind. Usage figures are not part of a container's
 * line; they are joined in from a statistics table by shortened id. Image code lives here as well
 * because both record types share the same helpers.
 */
#include "sandbox/docker/DockerContainer.h"

#include "sandbox/docker/DockerCommand.h"
#include "sandbox/docker/DockerImage.h"

#include <QUuid>

namespace corvane {

namespace {

// Only a missing key gives an absent result; a label stored with an empty value, which fromJson
// can let in, is returned as an empty text.
std::optional<QString> labelValue(const QMap<QString, QString> &labels, const QString &key)
{
    const auto it = labels.constFind(key);
    return it == labels.cend() ? std::nullopt : std::optional<QString>(it.value());
}

// The members a record requires, each a string; absent when one is missing or of another kind.
std::optional<QStringList> requiredTexts(const JSONValue &json, std::initializer_list<const char *> keys)
{
    // The texts come back in the order of the keys, and callers pick them by position, so the key
    // list and the indexes must be changed together.
    QStringList texts;
    for (const char *key : keys) {
        const std::optional<JSONValue> value = json.lookup(QLatin1String(key));
        if (!value || !value->isString())
            return std::nullopt;
        texts << value->toString();
    }
    return texts;
}

} // namespace

std::optional<QString> dockerMemberText(const JSONValue &line, const QString &key)
{
    const std::optional<JSONValue> value = line.lookup(key);
    return value ? value->stringValue() : std::nullopt;
}

QMap<QString, QString> parseDockerLabels(const QString &text)
{
    QMap<QString, QString> labels;
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        // Only the first "=" divides: "a=b=c" gives the key "a" and the value "b=c".
        const qsizetype equals = entry.indexOf(u'=');
        QStringList pieces;
        if (equals < 0) {
            pieces << entry;
        } else {
            pieces << entry.left(equals) << entry.mid(equals + 1);
            // Dropping empty pieces leaves "=v" and "k=" with one piece each, so the size test
            // below skips them just like an entry without "=".
            pieces.removeAll(QString());
        }
        if (pieces.size() == 2)
            labels.insert(pieces[0], pieces[1]);
    }
    return labels;
}

bool DockerContainer::isManaged() const
{
    // A missing label compares unequal to the text, so it needs no check of its own.
    return labelValue(labels, DockerLabel::managed) == QStringLiteral("true");
}

std::optional<QString> DockerContainer::projectLabel() const
{
    return labelValue(labels, DockerLabel::project);
}

std::optional<QString> DockerContainer::issueLabel() const
{
    return labelValue(labels, DockerLabel::issue);
}

JSONValue DockerContainer::toJson() const
{
    JSONValue::Object labelMembers;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        labelMembers.emplace(it.key(), it.value());
    JSONValue::Object members{
        {QStringLiteral("id"), id},           {QStringLiteral("name"), name},
        {QStringLiteral("image"), image},     {QStringLiteral("status"), status},
        {QStringLiteral("state"), state},     {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("labels"), JSONValue(std::move(labelMembers))},
    };
    // Absent figures are left out rather than written as null; fromJson accepts both forms.
    if (cpu)
        members.emplace(QStringLiteral("cpu"), *cpu);
    if (memory)
        members.emplace(QStringLiteral("memory"), *memory);
    return JSONValue(std::move(members));
}

std::optional<DockerContainer> DockerContainer::fromJson(const JSONValue &json)
{
    const std::optional<QStringList> texts = requiredTexts(json, {"id", "name", "image", "status", "state", "created_at"});
    const std::optional<JSONValue> labels = json.lookup(QStringLiteral("labels"));
    if (!texts || !labels || !labels->isObject())
        return std::nullopt;
    // The positions follow both the key list above and the declaration order of the struct's
    // fields. The three empty braces are labels, cpu and memory, filled in below.
    DockerContainer container{(*texts)[0], (*texts)[1], (*texts)[2], (*texts)[3], (*texts)[4], (*texts)[5], {}, {}, {}};
    for (const auto &[key, value] : labels->toObject()) {
        // One label that is not a string rejects the whole container instead of being skipped.
        if (!value.isString())
            return std::nullopt;
        container.labels.insert(key, value.toString());
    }
    // Each key is paired with a pointer to its field in the container, so the loop writes straight
    // into the record that is returned.
    for (const auto &[key, field] : {std::pair{"cpu", &container.cpu}, std::pair{"memory", &container.memory}}) {
        const std::optional<JSONValue> value = json.lookup(QLatin1String(key));
        if (!value || value->isNull())
            continue;
        if (!value->isString())
            return std::nullopt;
        *field = value->toString();
    }
    return container;
}

std::optional<DockerContainer> DockerContainer::parse(const QString &line, const DockerStatsTable &stats)
{
    const std::optional<JSONValue> json = JSONValue::parse(QStringView(line));
    if (!json)
        return std::nullopt;
    const auto text = [&](const char *key) { return dockerMemberText(*json, QLatin1String(key)).value_or(QString()); };
    DockerContainer container;
    container.labels = parseDockerLabels(text("Labels"));
    // A line without an id gets a fresh random one, so parsing the same such line twice gives two
    // containers that compare unequal.
    container.id = dockerMemberText(*json, QStringLiteral("ID")).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The table is keyed by 12 characters while the listing gives full ids, so the id is cut for
    // the lookup only and stored whole. Without an entry both figures stay absent.
    if (const auto entry = stats.constFind(container.id.left(12)); entry != stats.cend()) {
        container.cpu = entry->first;
        container.memory = entry->second;
    }
    container.name = text("Names");
    container.image = text("Image");
    container.status = text("Status");
    container.state = text("State");
    container.createdAt = text("CreatedAt");
    return container;
}

JSONValue DockerImage::toJson() const
{
    return JSONValue{{QStringLiteral("id"), id},
                     {QStringLiteral("repository"), repository},
                     {QStringLiteral("tag"), tag},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("created_since"), createdSince}};
}

std::optional<DockerImage> DockerImage::fromJson(const JSONValue &json)
{
    // The keys stand in the order of the struct's fields, which the positional initialisation
    // below relies on.
    const std::optional<QStringList> texts = requiredTexts(json, {"id", "repository", "tag", "size", "created_since"});
    if (!texts)
        return std::nullopt;
    return DockerImage{(*texts)[0], (*texts)[1], (*texts)[2], (*texts)[3], (*texts)[4]};
}

std::optional<DockerImage> DockerImage::parse(const QString &line)
{
    const std::optional<JSONValue> json = JSONValue::parse(QStringView(line));
    if (!json)
        return std::nullopt;
    const auto text = [&](const char *key) { return dockerMemberText(*json, QLatin1String(key)).value_or(QString()); };
    DockerImage image;
    // As for containers, a missing id is replaced by a random one that differs on each parse.
    image.id = dockerMemberText(*json, QStringLiteral("ID")).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    image.repository = text("Repository");
    image.tag = text("Tag");
    image.size = text("Size");
    image.createdSince = text("CreatedSince");
    return image;
}

} // namespace corvane
