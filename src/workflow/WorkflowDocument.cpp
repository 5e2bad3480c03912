#include "workflow/WorkflowDocument.h"

#include "model/Text.h"
#include "workflow/LineDiff.h"
#include "workflow/WorkflowDefinition.h"
#include "workflow/Yaml.h"

#include <algorithm>

namespace corvane {

namespace {

// Terms for the front matter lines. Indentation counts spaces only: a tab is no indentation.

int indentation(QStringView line)
{
    int count = 0;
    while (count < line.size() && line[count] == u' ')
        ++count;
    return count;
}

QStringView trimSpacesAndTabs(QStringView s)
{
    qsizetype start = 0, end = s.size();
    while (start < end && (s[start] == u' ' || s[start] == u'\t'))
        ++start;
    while (end > start && (s[end - 1] == u' ' || s[end - 1] == u'\t'))
        --end;
    return s.sliced(start, end - start);
}

bool isBlankLine(QStringView line)
{
    return trimSpacesAndTabs(line).isEmpty();
}

bool isCommentLine(QStringView line)
{
    return trimSpacesAndTabs(line).startsWith(u'#');
}

bool isContentLine(QStringView line)
{
    return !isBlankLine(line) && !isCommentLine(line);
}

// The key of a key line: the text before the first ":" (which ends the line or is followed by a
// space or a tab, as YAML reads it), trimmed of spaces and of one pair of matching quotes, when
// that is a valid key. A quote on one side only is part of the key, which is then not one an edit
// can name.
std::optional<QString> keyOf(QStringView line)
{
    if (!isContentLine(line))
        return std::nullopt;
    const QStringView rest = line.sliced(indentation(line));
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0 || (colon + 1 < rest.size() && rest[colon + 1] != u' ' && rest[colon + 1] != u'\t'))
        return std::nullopt;
    QStringView key = rest.first(colon);
    while (!key.isEmpty() && key.front() == u' ')
        key = key.sliced(1);
    while (!key.isEmpty() && key.back() == u' ')
        key.chop(1);
    if (key.size() >= 2 && (key.front() == u'\'' || key.front() == u'"') && key.back() == key.front())
        key = key.sliced(1, key.size() - 2);
    if (!WorkflowDocument::isValidKey(key))
        return std::nullopt;
    return key.toString();
}

QStringView afterColon(QStringView line)
{
    const qsizetype colon = line.indexOf(u':');
    return colon < 0 ? QStringView() : line.sliced(colon + 1);
}

// Where a comment starts in the text after a key's colon: the first "#" outside quoted stretches
// that begins the text or follows a space or tab; -1 when none.
qsizetype commentStart(QStringView s)
{
    QChar quote;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u'#' && (i == 0 || s[i - 1] == u' ' || s[i - 1] == u'\t')) {
            return i;
        }
    }
    return -1;
}

QString inlineValue(QStringView line)
{
    QStringView value = afterColon(line);
    const qsizetype comment = commentStart(value);
    if (comment >= 0)
        value = value.first(comment);
    return text::trimmed(value);
}

// The comment after a key's value, with the spaces that stood before it (at least one). A comment
// directly after the colon of a section line is none: it belongs to a value that is replaced.
QString trailingComment(QStringView line)
{
    const QStringView value = afterColon(line);
    const qsizetype comment = commentStart(value);
    if (comment < 0 || text::isBlank(value.first(comment)))
        return {};
    qsizetype spaces = 0;
    while (spaces < comment && value[comment - 1 - spaces] == u' ')
        ++spaces;
    return QString(std::max<qsizetype>(spaces, 1), u' ') + value.sliced(comment).toString();
}

// The indentation of the first content line in [start, end) deeper than `parent`; without one,
// 0 at the top (parent -1) and two more than the parent below it.
int childIndentation(const QStringList &lines, qsizetype start, qsizetype end, int parent)
{
    for (qsizetype i = start; i < end; ++i) {
        if (isContentLine(lines[i]) && indentation(lines[i]) > parent)
            return indentation(lines[i]);
    }
    return parent < 0 ? 0 : parent + 2;
}

// One past the last line of the block of the key line at `index` (indentation `indent`): the
// lines nested under it, list items at its own indentation included. Trailing blank lines and
// trailing comments no deeper than the key stay with what follows.
qsizetype blockEnd(const QStringList &lines, qsizetype index, int indent, qsizetype end)
{
    qsizetype j = index + 1;
    for (; j < end; ++j) {
        const QString &line = lines[j];
        if (!isContentLine(line))
            continue;
        const int depth = indentation(line);
        if (depth < indent)
            break;
        if (depth == indent) {
            const QStringView rest = QStringView(line).sliced(depth);
            if (rest != u"-" && !rest.startsWith(u"- "))
                break;
        }
    }
    while (j > index + 1) {
        const QString &line = lines[j - 1];
        if (isBlankLine(line) || (isCommentLine(line) && indentation(line) <= indent))
            --j;
        else
            break;
    }
    return j;
}

QStringList writeReplacement(const QString &key, int indent, const QString &comment,
                             const WorkflowDocument::Replacement &replacement)
{
    const QString pad(indent, u' ');
    const QString childPad(indent + 2, u' ');
    QStringList lines;
    if (const auto *text = std::get_if<WorkflowDocument::Inline>(&replacement)) {
        lines.append(pad + key + QStringLiteral(": ") + text->text + comment);
    } else if (const auto *block = std::get_if<WorkflowDocument::LiteralBlock>(&replacement)) {
        lines.append(pad + key + QStringLiteral(": |"));
        QStringList pieces = block->text.split(u'\n');
        if (block->text.endsWith(u'\n'))
            pieces.removeLast();
        for (const QString &piece : pieces)
            lines.append(piece.isEmpty() ? QString() : childPad + piece);
    } else {
        lines.append(pad + key + u':' + comment);
        for (const QString &line : std::get<WorkflowDocument::BlockLines>(replacement).lines)
            lines.append(childPad + line);
    }
    return lines;
}

// Which lines of [start, end) are text of a block scalar ("key: |", "- run: >-") rather than
// lines of their own: there a "#" line is text, not a comment.
std::vector<bool> blockScalarText(const QStringList &lines, qsizetype start, qsizetype end)
{
    std::vector<bool> text(size_t(end - start), false);
    for (qsizetype i = start; i < end; ++i) {
        if (!isContentLine(lines[i]))
            continue;
        QStringView value = afterColon(lines[i]);
        if (const qsizetype comment = commentStart(value); comment >= 0)
            value = value.first(comment);
        value = trimSpacesAndTabs(value);
        if (!value.startsWith(u'|') && !value.startsWith(u'>'))
            continue;
        // The text is deeper than its key, and the key of "- run: |" stands after the dash.
        int indent = indentation(lines[i]);
        while (QStringView(lines[i]).sliced(indent).startsWith(u"- "))
            indent += 2 + int(indentation(QStringView(lines[i]).sliced(indent + 2)));
        qsizetype j = i + 1;
        for (; j < end; ++j) {
            if (!isBlankLine(lines[j]) && indentation(lines[j]) <= indent)
                break;
            text[size_t(j - start)] = true;
        }
        // Blank lines after the last line of text set off what follows; they stay where they are
        // when the item above them moves or is written anew.
        for (qsizetype k = j - 1; k > i && isBlankLine(lines[k]); --k)
            text[size_t(k - start)] = false;
        i = j - 1;
    }
    return text;
}

// The new lines of a replaced block, with the old block's comments kept: an old line the new
// block still holds keeps its trailing comment, and every comment line and blank line stays
// where it stood among them. Only comments on lines the edit replaces go.
QStringList withKeptComments(const QStringList &old, const QStringList &fresh)
{
    const std::vector<bool> scalarText = blockScalarText(old, 0, old.size());
    QList<qsizetype> content; // positions in `old` of its content lines
    QStringList bare;         // those lines without their trailing comments
    QStringList comments;     // and the comments, with the spaces before them
    for (qsizetype i = 0; i < old.size(); ++i) {
        if (!scalarText[size_t(i)] && !isContentLine(old[i]))
            continue;
        QString line = old[i];
        QString comment;
        if (const qsizetype at = scalarText[size_t(i)] ? -1 : commentStart(line); at >= 0 && !text::isBlank(line.first(at))) {
            qsizetype cut = at;
            while (cut > 0 && (line[cut - 1] == u' ' || line[cut - 1] == u'\t'))
                --cut;
            comment = line.sliced(cut);
            line.truncate(cut);
        }
        while (line.endsWith(u' '))
            line.chop(1);
        content.append(i);
        bare.append(line);
        comments.append(comment);
    }
    const auto diff = LineDiff::compute(bare, fresh);
    if (!diff)
        return fresh;

    QStringList merged;
    qsizetype next = 0; // the next old line not yet placed or passed
    const auto keepUpTo = [&](qsizetype position) {
        for (; next < position; ++next) {
            if (!scalarText[size_t(next)] && !isContentLine(old[next]))
                merged.append(old[next]);
        }
    };
    qsizetype o = 0;
    qsizetype n = 0;
    while (o < bare.size() || n < fresh.size()) {
        if (o < bare.size() && diff->removed[size_t(o)]) {
            keepUpTo(content[o]);
            next = content[o] + 1;
            ++o;
        } else if (n < fresh.size() && diff->added[size_t(n)]) {
            merged.append(fresh[n++]);
        } else {
            keepUpTo(content[o]);
            next = content[o] + 1;
            merged.append(fresh[n++] + comments[o++]);
        }
    }
    keepUpTo(old.size());
    return merged;
}

// A list of maps in block form, as its lines stand: each item's members in their order, each
// member with its content lines (comment lines left out, trailing comments cut off, so that
// withKeptComments puts them back) and the value those lines read as.
struct ItemMember
{
    QString key;
    QStringList lines;
    std::optional<JSONValue> value;
};
struct BlockItems
{
    int indent = 0; // of the items' dashes
    QList<QList<ItemMember>> items;
    QList<qsizetype> lastLines; // per item, the index of its last line that is not blank
};

std::optional<BlockItems> blockItems(const QStringList &lines)
{
    const std::vector<bool> scalarText = blockScalarText(lines, 0, lines.size());
    BlockItems block;
    block.indent = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool text = scalarText[size_t(i)];
        if (!text && !isContentLine(lines[i]))
            continue;
        QString line = lines[i];
        if (!text) {
            if (const qsizetype at = commentStart(line); at >= 0 && !text::isBlank(line.first(at)))
                line.truncate(at);
            while (line.endsWith(u' ') || line.endsWith(u'\t'))
                line.chop(1);
        }
        const int depth = indentation(line);
        const QStringView rest = QStringView(line).sliced(depth);
        if (!text && block.indent < 0)
            block.indent = depth;
        if (!text && depth == block.indent) {
            // A new item: its first member stands after the dash.
            if (!rest.startsWith(u"- "))
                return std::nullopt;
            const auto key = keyOf(QString(depth + 2, u' ') + rest.sliced(2).toString());
            if (!key)
                return std::nullopt;
            block.items.append(QList<ItemMember>{ItemMember{*key, {line}, {}}});
            block.lastLines.append(i);
        } else if (!text && depth == block.indent + 2 && keyOf(line)) {
            if (block.items.isEmpty())
                return std::nullopt;
            block.items.last().append(ItemMember{*keyOf(line), {line}, {}});
        } else {
            if (block.items.isEmpty() || (!text && depth <= block.indent + 2))
                return std::nullopt;
            block.items.last().last().lines.append(line);
        }
        if (!isBlankLine(lines[i]))
            block.lastLines.last() = i;
    }
    const qsizetype memberIndent = block.indent + 2;
    for (QList<ItemMember> &item : block.items) {
        for (ItemMember &member : item) {
            QStringList own;
            for (qsizetype i = 0; i < member.lines.size(); ++i) {
                const QString &line = member.lines[i];
                const qsizetype cut = std::min<qsizetype>(memberIndent, indentation(line));
                own.append(i == 0 ? line.sliced(memberIndent) : line.sliced(cut));
            }
            // Ended by a line break as in the file, which a block text keeps.
            auto parsed = yaml::parse(own.join(u'\n') + u'\n');
            if (parsed.ok() && parsed.value() && parsed.value()->isObject())
                member.value = parsed.value()->lookup(member.key);
        }
    }
    return block;
}

// `old`, the lines of a list of maps, with the items matched by the new list in the new list's
// order: each item takes along the comment and blank lines above it. Unmatched items keep their
// places. Comments are put back by lining up old and new lines, and an item that moved would
// otherwise line up with nothing and lose them.
QStringList inMatchedOrder(const QStringList &old, const BlockItems &before, const QList<qsizetype> &matched)
{
    QList<qsizetype> slots = matched;
    std::sort(slots.begin(), slots.end());
    if (slots == matched)
        return old;
    QStringList reordered;
    const auto segment = [&](qsizetype item) {
        const qsizetype start = item == 0 ? 0 : before.lastLines[item - 1] + 1;
        return old.mid(start, before.lastLines[item] + 1 - start);
    };
    for (qsizetype item = 0; item < before.items.size(); ++item) {
        const qsizetype slot = slots.indexOf(item);
        reordered += segment(slot < 0 ? item : matched[slot]);
    }
    return reordered + old.mid(before.lastLines.last() + 1);
}

// The new lines of a rewritten list of maps, with what the edit left alone written as it was:
// each new item is matched with the old item it shares the most equal members with, takes that
// item's order of keys, and a member whose value did not change keeps its old lines (flow maps,
// quoting, block text). The rest is written anew. `old` comes back with the matched items in
// their new order, for withKeptComments to line up with these lines.
QStringList withKeptItems(QStringList &old, const QStringList &fresh)
{
    const auto before = blockItems(old);
    const auto after = blockItems(fresh);
    // Matching looks at every pair of items: past a few hundred on each side, the list is written anew.
    if (!before || !after || before->items.isEmpty() || before->items.size() * after->items.size() > 250000)
        return fresh;
    const auto memberOf = [](const QList<ItemMember> &item, const QString &key) -> const ItemMember * {
        for (const ItemMember &member : item)
            if (member.key == key)
                return &member;
        return nullptr;
    };
    const auto unchanged = [&](const QList<ItemMember> &was, const ItemMember &member) -> const ItemMember * {
        const ItemMember *old = memberOf(was, member.key);
        return old && old->value && member.value && WorkflowDocument::sameValue(old->value, member.value) ? old : nullptr;
    };

    std::vector<bool> used(size_t(before->items.size()), false);
    QList<qsizetype> matched; // the old items taken, in the new list's order
    QStringList merged;
    for (const QList<ItemMember> &item : after->items) {
        qsizetype best = -1;
        int bestScore = 0;
        for (qsizetype j = 0; j < before->items.size(); ++j) {
            if (used[size_t(j)])
                continue;
            int score = 0;
            for (const ItemMember &member : item)
                score += unchanged(before->items[j], member) ? 1 : 0;
            if (score > bestScore) {
                best = j;
                bestScore = score;
            }
        }
        QList<const ItemMember *> order;
        if (best >= 0) {
            used[size_t(best)] = true;
            matched.append(best);
            for (const ItemMember &was : before->items[best])
                if (const ItemMember *member = memberOf(item, was.key))
                    order.append(member);
        }
        for (const ItemMember &member : item)
            if (!order.contains(&member))
                order.append(&member);

        bool first = true;
        for (const ItemMember *member : order) {
            const ItemMember *kept = best >= 0 ? unchanged(before->items[best], *member) : nullptr;
            QStringList lines;
            if (kept) {
                for (const QString &line : kept->lines) {
                    const qsizetype cut = std::min<qsizetype>(before->indent, indentation(line));
                    lines.append(line.isEmpty() ? line : QString(after->indent, u' ') + line.sliced(cut));
                }
            } else {
                lines = member->lines;
            }
            lines.first().replace(after->indent, 2, first ? QStringLiteral("- ") : QStringLiteral("  "));
            first = false;
            merged += lines;
        }
    }
    old = inMatchedOrder(old, *before, matched);
    return merged;
}

void replaceLines(QStringList &lines, qsizetype start, qsizetype end, const QStringList &with)
{
    lines.remove(start, end - start);
    for (qsizetype i = 0; i < with.size(); ++i)
        lines.insert(start + i, with[i]);
}

// Creates the keys path[first..] in the range [start, end) under indentation `parent`.
void createKeys(QStringList &lines, const QStringList &path, qsizetype first, qsizetype start, qsizetype end,
                int parent, const std::optional<WorkflowDocument::Replacement> &replacement)
{
    if (!replacement)
        return; // removing what isn't there changes nothing
    const int indent = childIndentation(lines, start, end, parent);
    const QString &key = path[first];

    // A commented-out line of the same key where it belongs comes back to life, keeping its
    // trailing comment.
    if (first == path.size() - 1) {
        for (qsizetype i = start; i < end; ++i) {
            const QStringView line = lines[i];
            if (indentation(line) != indent || !line.sliced(indent).startsWith(u'#'))
                continue;
            QStringView uncommented = line.sliced(indent + 1);
            while (uncommented.startsWith(u' '))
                uncommented = uncommented.sliced(1);
            if (keyOf(uncommented) == key) {
                replaceLines(lines, i, i + 1, writeReplacement(key, indent, trailingComment(uncommented), *replacement));
                return;
            }
        }
    }

    QStringList added;
    for (qsizetype k = first; k < path.size(); ++k) {
        const int depth = indent + 2 * int(k - first);
        if (k + 1 < path.size())
            added.append(QString(depth, u' ') + path[k] + u':');
        else
            added += writeReplacement(path[k], depth, QString(), *replacement);
    }
    qsizetype at = start;
    for (qsizetype i = start; i < end; ++i) {
        if (!text::isBlank(lines[i]))
            at = i + 1;
    }
    // A new top-level section is set off from what stands above it.
    if (parent < 0 && at > 0 && !text::isBlank(lines[at - 1]))
        added.prepend(QString());
    replaceLines(lines, at, at, added);
}

// Edits the front matter lines in place; fails only with a type conflict. `keepItems`: a list of
// maps rewritten keeps the lines of the members the edit left alone.
Result<void, WorkflowEditError> editLines(QStringList &lines, const QStringList &path,
                                          const std::optional<WorkflowDocument::Replacement> &replacement, bool keepItems)
{
    qsizetype start = 0, end = lines.size();
    int parent = -1;
    int expected = childIndentation(lines, start, end, parent);
    for (qsizetype k = 0; k < path.size(); ++k) {
        const QString &key = path[k];
        qsizetype found = -1;
        for (qsizetype i = start; i < end && found < 0; ++i) {
            if (indentation(lines[i]) == expected && keyOf(lines[i]) == key)
                found = i;
        }
        if (found < 0) {
            createKeys(lines, path, k, start, end, parent, replacement);
            return {};
        }

        const int indent = indentation(lines[found]);
        const qsizetype blockStop = blockEnd(lines, found, indent, end);
        if (k + 1 == path.size()) {
            if (replacement) {
                QStringList written = writeReplacement(key, indent, trailingComment(lines[found]), *replacement);
                // A section or list rewritten keeps the comments among its lines; the lines of a
                // block text are all text.
                if (!std::holds_alternative<WorkflowDocument::LiteralBlock>(*replacement) && inlineValue(lines[found]).isEmpty()) {
                    QStringList old = lines.mid(found + 1, blockStop - found - 1);
                    QStringList fresh = written.mid(1);
                    if (keepItems && std::holds_alternative<WorkflowDocument::BlockLines>(*replacement))
                        fresh = withKeptItems(old, fresh);
                    written = QStringList{written.first()} + withKeptComments(old, fresh);
                }
                replaceLines(lines, found, blockStop, written);
            } else {
                replaceLines(lines, found, blockStop, {});
                // A new top-level section is written after a blank line; when its removal leaves
                // that line before another blank one or the end, it goes too, so that adding and
                // removing a section gives back the file as it was.
                if (parent < 0 && found > 0 && isBlankLine(lines[found - 1])
                    && (found == lines.size() || isBlankLine(lines[found])))
                    lines.removeAt(found - 1);
            }
            return {};
        }

        const QString value = inlineValue(lines[found]);
        qsizetype sectionEnd = blockStop;
        if (value.startsWith(u'{')) {
            // An inline map becomes a section so that the new key can go among its entries.
            auto parsed = yaml::parse(value);
            if (!parsed.ok() || !parsed.value() || !parsed.value()->isObject())
                return WorkflowEditError{WorkflowEditError::Kind::typeConflict, path.first(k + 1).join(u'.')};
            const JSONValue::Object &members = parsed.value()->toObject();
            QStringList section{QString(indent, u' ') + key + u':'};
            for (const QString &name : WorkflowDocument::sortedKeys(members))
                section.append(QString(indent + 2, u' ') + WorkflowDocument::inlineYAML(JSONValue(name))
                               + QStringLiteral(": ") + WorkflowDocument::inlineYAML(members.at(name)));
            replaceLines(lines, found, blockStop, section);
            sectionEnd = found + section.size();
        } else if (!value.isEmpty()) {
            return WorkflowEditError{WorkflowEditError::Kind::typeConflict, path.first(k + 1).join(u'.')};
        }

        start = found + 1;
        end = sectionEnd;
        parent = indent;
        if (start == end) {
            createKeys(lines, path, k + 1, start, end, parent, replacement);
            return {};
        }
        expected = childIndentation(lines, start, end, parent);
    }
    return {};
}

// Removing the last key of a section may leave the section empty, and a new key may create its
// sections: null members and empty maps read as absent.
std::optional<JSONValue> withoutEmptyMembers(const JSONValue &value)
{
    if (value.isNull())
        return std::nullopt;
    if (!value.isObject())
        return value;
    JSONValue::Object members;
    for (const auto &[key, member] : value.toObject()) {
        if (auto kept = withoutEmptyMembers(member))
            members.insert_or_assign(key, std::move(*kept));
    }
    if (members.empty())
        return std::nullopt;
    return JSONValue(std::move(members));
}

// `members` with the value at `path` replaced, or removed when absent.
JSONValue::Object withValueAt(JSONValue::Object members, QStringList path, const std::optional<JSONValue> &value)
{
    const QString key = path.takeFirst();
    if (path.isEmpty()) {
        if (value)
            members.insert_or_assign(key, *value);
        else
            members.erase(key);
        return members;
    }
    const auto found = members.find(key);
    if (!value && (found == members.end() || !found->second.isObject()))
        return members;
    JSONValue::Object inner = found != members.end() && found->second.isObject() ? found->second.toObject()
                                                                                  : JSONValue::Object();
    members.insert_or_assign(key, JSONValue(withValueAt(std::move(inner), path, value)));
    return members;
}

std::optional<JSONValue> valueAt(const JSONValue::Object &frontMatter, const QStringList &path)
{
    JSONValue current(frontMatter);
    for (const QString &key : path) {
        auto next = current.lookup(key);
        if (!next)
            return std::nullopt;
        current = std::move(*next);
    }
    return current;
}

} // namespace

QString WorkflowEditError::message() const
{
    switch (kind) {
    case Kind::typeConflict:
        return payload + QStringLiteral(" holds a value that isn't a section; edit it in Source");
    case Kind::verificationFailed:
        return QStringLiteral("the edit didn't round-trip, so it wasn't applied: ") + payload;
    case Kind::invalidKey:
        return QStringLiteral("invalid key \"") + payload + u'"';
    }
    return payload;
}

WorkflowDocument::WorkflowDocument(const QString &text) : m_text(text)
{
    m_text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::optional<WorkflowDocument::Split> WorkflowDocument::splitFrontMatter(const QString &text)
{
    const FrontMatterSplit split = FrontMatterSplit::of(text);
    if (!split.hasFrontMatter())
        return std::nullopt;
    return Split{split.frontMatter(), split.body().join(u'\n')};
}

QString WorkflowDocument::joinFrontMatter(const QStringList &frontMatter, const QString &body)
{
    QString text = QStringLiteral("---\n") + frontMatter.join(u'\n') + QStringLiteral("\n---");
    if (!body.startsWith(u'\n'))
        text += u'\n';
    return text + body;
}

std::optional<JSONValue::Object> WorkflowDocument::frontMatter(const QString &text)
{
    // Split and read by the loader's own steps, so that the editor and the orchestrator always
    // agree on what the configuration is.
    const auto split = splitFrontMatter(text);
    if (!split)
        return JSONValue::Object();
    auto read = readFrontMatter(split->frontMatter);
    if (!read.ok())
        return std::nullopt;
    return std::move(read).value();
}

std::optional<JSONValue> WorkflowDocument::value(const QStringList &path) const
{
    const auto members = frontMatter(m_text);
    if (!members)
        return std::nullopt;
    return valueAt(*members, path);
}

Result<void, WorkflowEditError> WorkflowDocument::setValue(const QStringList &path,
                                                           const std::optional<Replacement> &replacement,
                                                           const std::optional<JSONValue> &expected)
{
    for (const QString &key : path) {
        if (!isValidKey(key))
            return WorkflowEditError{WorkflowEditError::Kind::invalidKey, key};
    }
    // Members left as they were are kept as written; should that not read back as the edit
    // means (an alias into a kept line, say), the list is written anew.
    auto edited = edit(path, replacement, expected, true);
    if (!edited.ok() && edited.error().kind == WorkflowEditError::Kind::verificationFailed
        && replacement && std::holds_alternative<BlockLines>(*replacement))
        edited = edit(path, replacement, expected, false);
    if (!edited.ok())
        return edited.error();
    m_text = std::move(edited).value();
    return {};
}

Result<QString, WorkflowEditError> WorkflowDocument::edit(const QStringList &path, const std::optional<Replacement> &replacement,
                                                          const std::optional<JSONValue> &expected, bool keepItems) const
{
    const auto split = splitFrontMatter(m_text);
    QStringList lines = split ? split->frontMatter : QStringList();
    // Everything after the closing fence stays exactly as it was, its blank lines and line ends
    // included. Splitting keeps the number of line feeds, so the body begins after the closing
    // fence's. Without front matter a new block goes above the text, which follows unchanged.
    QString tail = u'\n' + m_text;
    if (split) {
        qsizetype fenceEnd = -1;
        for (qsizetype seen = 0; seen < split->frontMatter.size() + 2; ++seen) {
            fenceEnd = m_text.indexOf(u'\n', fenceEnd + 1);
            if (fenceEnd < 0)
                break;
        }
        tail = fenceEnd < 0 ? QString() : m_text.mid(fenceEnd);
    }

    auto edited = editLines(lines, path, replacement, keepItems);
    if (!edited.ok())
        return edited.error();
    // The edit works on lines split at line feeds; YAML also breaks lines at a lone carriage
    // return and at Unicode's line separators, and around them an edit could shift other keys.
    for (const QString &line : std::as_const(lines)) {
        for (const QChar c : line) {
            if (c == u'\r' || c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029))
                return WorkflowEditError{WorkflowEditError::Kind::verificationFailed,
                                         QStringLiteral("the front matter breaks a line inside a line")};
        }
    }

    const QString newText = QStringLiteral("---\n") + lines.join(u'\n') + QStringLiteral("\n---") + tail;
    const auto membersBefore = frontMatter(m_text);
    const auto members = frontMatter(newText);
    if (!members)
        return WorkflowEditError{WorkflowEditError::Kind::verificationFailed,
                                 QStringLiteral("front matter no longer parses")};
    const auto readBack = valueAt(*members, path);
    if (!sameValue(readBack, expected))
        return WorkflowEditError{WorkflowEditError::Kind::verificationFailed,
                                 QStringLiteral("read back ")
                                     + (readBack ? readBack->jsonText() : QStringLiteral("nothing"))};
    // The lines are read by indentation only, and YAML can read a line the edit took for a key as
    // part of something else (the text of a tagged block scalar, say): the rest must read as it did.
    if (membersBefore && !readsAsEdited(*membersBefore, path, expected, *members))
        return WorkflowEditError{WorkflowEditError::Kind::verificationFailed,
                                 QStringLiteral("the edit would change other keys")};
    return newText;
}

Result<void, WorkflowEditError> WorkflowDocument::setJSON(const QStringList &path, const std::optional<JSONValue> &value)
{
    if (!value)
        return setValue(path, std::nullopt, std::nullopt);
    if (auto lines = blockListLines(*value))
        return setValue(path, BlockLines{std::move(*lines)}, value);
    return setValue(path, Inline{inlineYAML(*value)}, value);
}

Result<void, WorkflowEditError> WorkflowDocument::setText(const QStringList &path, const std::optional<QString> &text)
{
    if (!text || text::isBlank(*text))
        return setValue(path, std::nullopt, std::nullopt);
    QString block = *text;
    block.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (block.endsWith(u'\n'))
        block.chop(1);
    block += u'\n';
    return setValue(path, LiteralBlock{block}, JSONValue(block));
}

bool WorkflowDocument::sameValue(const std::optional<JSONValue> &a, const std::optional<JSONValue> &b)
{
    if (!a || !b)
        return (!a || a->isNull()) && (!b || b->isNull());
    const JSONValue &x = *a, &y = *b;
    const auto isNumber = [](const JSONValue &v) { return v.isInt() || v.isDouble(); };
    if (isNumber(x) && isNumber(y)) {
        if (x.isInt() && y.isInt())
            return x.toInt() == y.toInt();
        const auto asDouble = [](const JSONValue &v) { return v.isInt() ? double(v.toInt()) : v.toDouble(); };
        return asDouble(x) == asDouble(y);
    }
    if (x.kind() != y.kind())
        return false;
    switch (x.kind()) {
    case JSONValue::Kind::Array: {
        const auto &left = x.toArray(), &right = y.toArray();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (!sameValue(left[i], right[i]))
                return false;
        }
        return true;
    }
    case JSONValue::Kind::Object: {
        const auto &left = x.toObject(), &right = y.toObject();
        if (left.size() != right.size())
            return false;
        for (const auto &[key, value] : left) {
            const auto other = right.find(key);
            if (other == right.end() || !sameValue(value, other->second))
                return false;
        }
        return true;
    }
    default:
        return x == y;
    }
}

bool WorkflowDocument::readsAsEdited(const JSONValue::Object &before, const QStringList &path,
                                     const std::optional<JSONValue> &value, const JSONValue::Object &after)
{
    return sameValue(withoutEmptyMembers(JSONValue(withValueAt(before, path, value))),
                     withoutEmptyMembers(JSONValue(after)));
}

bool WorkflowDocument::isValidKey(QStringView key)
{
    if (key.isEmpty())
        return false;
    for (QChar c : key) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
            || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace corvane
