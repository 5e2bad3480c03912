/*
 * Turns Liquid template source into a tree of nodes and then numbers the names in it.
 * parseDocument cuts the source into text, output and tag tokens, and a recursive parser walks
 * them with one cursor shared by all nested blocks, handing the text inside tags to
 * parseExpression and parseCondition, which both come down to parseOperand. Malformed input ends
 * the parse at once by throwing Failure, so no partial tree is returned. resolveNames is a
 * separate pass over a finished Document: it gives names and variable path prefixes small integers
 * and builds a table of the children of each prefix.
 */
#include "workflow/LiquidSyntax.h"

#include "model/Text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <set>

namespace corvane::liquid {

namespace {

using namespace Qt::StringLiterals;

bool isSpace(QChar c)
{
    return text::isWhitespaceOrNewline(c.unicode());
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Being noreturn lets callers use it as the last word of a branch: the code after a check can rely
// on the check having passed.
[[noreturn]] void fail(QString detail)
{
    throw Failure{std::move(detail)};
}

// The result is a copy, so it stays valid after the viewed string is gone, unlike the views from
// trimmedStart and trimmedEnd.
QString trimmed(QStringView s)
{
    return trimmedEnd(trimmedStart(s)).toString();
}

// ---- Tokens --------------------------------------------------------------------------------

class Tokenizer
{
public:
    // Only a reference is kept, so the source must outlive the tokenizer; a temporary string must
    // not be kept in one.
    explicit Tokenizer(const QString &source) : m_source(source) {}

    // Works once per object, because the tokens are moved out at the end. "a {{ b }}" gives a Text
    // token "a " and an Output token "b".
    std::vector<Token> run()
    {
        const qsizetype length = m_source.size();
        while (m_pos < length) {
            const qsizetype brace = m_source.indexOf(u'{', m_pos);
            if (brace < 0) {
                addTextRun(QStringView(m_source).mid(m_pos));
                break;
            }
            // A "{" at the very end has no next character; the null QChar stands in for it and
            // sends the brace down the plain text path.
            const QChar next = brace + 1 < length ? m_source.at(brace + 1) : QChar();
            if (next != u'{' && next != u'%') {
                // A lone "{" is ordinary text.
                addTextRun(QStringView(m_source).mid(m_pos, brace + 1 - m_pos));
                // The run just added ends in "{", so the whitespace after the last tag has been
                // dealt with. Without the reset, "{{ a -}} { b" would also lose the space before
                // "b".
                m_trimNext = false;
                m_pos = brace + 1;
                continue;
            }
            readTag(brace, next == u'{');
        }
        return std::move(m_tokens);
    }

private:
    void readTag(qsizetype open, bool isOutput)
    {
        QStringView before = QStringView(m_source).mid(m_pos, open - m_pos);
        qsizetype inner = open + 2;
        if (inner < m_source.size() && m_source.at(inner) == u'-') {
            // A "-" right after the opening marker strips the whitespace that ends the preceding
            // text.
            before = trimmedEnd(before);
            ++inner;
        }
        // Must come before m_trimNext is set below: this text still follows the previous tag, and
        // it is that tag's closing "-" that trims its start.
        addTextRun(before);

        // The search is for the plain marker and pays no heed to quotes, so the first "}}" or "%}"
        // ends the tag even inside a string.
        const qsizetype close = m_source.indexOf(isOutput ? u"}}"_s : u"%}"_s, inner);
        if (close < 0)
            fail(isOutput ? u"unterminated {{"_s : u"unterminated {%"_s);
        QStringView inside = QStringView(m_source).mid(inner, close - inner);
        // The search for the end began after any opening "-", so one dash never counts twice:
        // "{{-}}" leaves nothing inside, trims only the text before it and yields an Output token
        // with empty content.
        m_trimNext = inside.endsWith(u'-');
        if (m_trimNext)
            inside.chop(1);
        const QString content = trimmed(inside);
        // Set before the block cases below, since readBlock starts its search for the end marker
        // at m_pos.
        m_pos = close + 2;

        if (isOutput)
            m_tokens.push_back({Token::Kind::Output, content});
        else if (content == u"raw")
            readBlock(true);
        else if (content == u"comment")
            readBlock(false);
        else
            m_tokens.push_back({Token::Kind::Tag, content});
    }

    // The body of a raw block is kept exactly as written; a comment's is dropped. The "-" marks of
    // the end marker do nothing: trimming after the block follows the opening tag.
    void readBlock(bool raw)
    {
        static const QRegularExpression rawEnd(u"\\{%-?\\s*endraw\\s*-?%\\}"_s,
                                               QRegularExpression::UseUnicodePropertiesOption);
        static const QRegularExpression commentEnd(u"\\{%-?\\s*endcomment\\s*-?%\\}"_s,
                                                   QRegularExpression::UseUnicodePropertiesOption);
        // The first end marker wins, so neither kind of block nests. Tags within the body are
        // never looked at, which is why a raw body may hold unfinished ones.
        const QRegularExpressionMatch match = (raw ? rawEnd : commentEnd).match(m_source, m_pos);
        if (!match.hasMatch())
            fail(raw ? u"unterminated raw block"_s : u"unterminated comment block"_s);
        // Pushed directly and not through addTextRun, which would strip the start of the body when
        // the opening tag ends in "-".
        if (raw)
            m_tokens.push_back({Token::Kind::Text, m_source.mid(m_pos, match.capturedStart() - m_pos)});
        m_pos = match.capturedEnd();
    }

    // Empty runs make no token, so two adjacent tags have nothing between them. The trim flag is
    // left as it is; the caller changes it.
    void addTextRun(QStringView run)
    {
        if (m_trimNext)
            run = trimmedStart(run);
        if (!run.isEmpty())
            m_tokens.push_back({Token::Kind::Text, run.toString()});
    }

    const QString &m_source;
    qsizetype m_pos = 0;
    // True while the last tag read closed with "-", so that the next text run loses its leading
    // whitespace.
    bool m_trimNext = false;
    std::vector<Token> m_tokens;
};

// ---- Nodes ---------------------------------------------------------------------------------

QStringView tagName(QStringView content)
{
    // Only a plain space ends the name. The result is a view into the caller's string and must not
    // outlive it.
    const qsizetype space = content.indexOf(u' ');
    return space < 0 ? content : content.left(space);
}

// Recursive descent over the token list. Each block method calls parseNodes for its bodies, and
// all levels advance the same m_cursor, so a body picks up exactly where its opening tag ended.
class Parser
{
public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    // Reads nodes until a tag named in `stop` and returns with the cursor still on that tag, so
    // the caller can see which one ended the body. In "{% if a %}x{% endif %}" the inner call
    // returns the text "x" and leaves "endif" to parseIf. With an empty set it reads to the end of
    // the tokens.
    NodeList parseNodes(const std::set<QString> &stop)
    {
        NodeList nodes;
        while (m_cursor < m_tokens.size()) {
            const Token &token = m_tokens[m_cursor];
            switch (token.kind) {
            case Token::Kind::Text: {
                Node node;
                node.text = token.content;
                nodes.push_back(std::move(node));
                ++m_cursor;
                break;
            }
            case Token::Kind::Output: {
                Node node;
                node.kind = Node::Kind::Output;
                node.expression = parseExpression(token.content);
                nodes.push_back(std::move(node));
                ++m_cursor;
                break;
            }
            case Token::Kind::Tag: {
                const QString content = token.content;
                const QString name = tagName(content).toString();
                // Tested before the known names, and only against the innermost block's set. An
                // "endfor" inside an open "if" is therefore not a stop tag there and fails as
                // unknown.
                if (stop.count(name))
                    return nodes;
                // Has to move past the opening tag before parseIf or parseFor runs, since they
                // read their bodies from the cursor.
                ++m_cursor;
                const QString rest = trimmed(QStringView(content).mid(name.size()));
                if (name == u"if")
                    nodes.push_back(parseIf(rest, false, u"endif"_s));
                else if (name == u"unless")
                    nodes.push_back(parseIf(rest, true, u"endunless"_s));
                else if (name == u"for")
                    nodes.push_back(parseFor(rest));
                else if (name == u"assign")
                    nodes.push_back(parseAssign(content, rest));
                else
                    fail(u"unknown tag '"_s + name + u'\'');
                break;
            }
            }
        }
        // Reaching this point means the tokens ran out. That is right for the top level but leaves
        // a block open otherwise: an unfinished "if" reports "missing else/elsif/endif".
        if (!stop.empty()) {
            // std::set keeps the names sorted.
            QStringList names(stop.begin(), stop.end());
            fail(u"missing "_s + names.join(u'/'));
        }
        return nodes;
    }

private:
    // The stop tag under the cursor: consumed, its content given back.
    QString takeStopTag() { return m_tokens[m_cursor++].content; }

    // Counts one block open while it is parsed. Parsing and rendering recurse once per level, so
    // the bound on nesting is what keeps a hostile template from overflowing the stack.
    class Nesting
    {
    public:
        // Exactly maxNestingDepth open blocks are allowed; the next one fails. The destructor
        // lowers the count when a block ends, so blocks side by side don't add up.
        explicit Nesting(int &depth) : m_depth(depth)
        {
            if (++m_depth > LiquidTemplate::maxNestingDepth)
                fail(u"blocks nested deeper than "_s + QString::number(LiquidTemplate::maxNestingDepth));
        }
        ~Nesting() { --m_depth; }
        // A copy would lower the shared count a second time when destroyed.
        Nesting(const Nesting &) = delete;
        Nesting &operator=(const Nesting &) = delete;

    private:
        int &m_depth;
    };

    // Serves both "if" and "unless"; `negate` wraps the first condition only. "unless a" followed
    // by "elsif b" gives the branches Not(a) and b.
    Node parseIf(const QString &conditionText, bool negate, const QString &endTag)
    {
        const Nesting nesting(m_depth);
        Condition condition = parseCondition(conditionText);
        if (negate) {
            // The old condition is moved into a local and `condition` is started afresh, because
            // it then becomes the parent of what it held.
            Condition inner = std::move(condition);
            condition = Condition();
            condition.kind = Condition::Kind::Not;
            condition.terms.push_back(std::move(inner));
        }
        const std::set<QString> stop{u"elsif"_s, u"else"_s, endTag};
        NodeList body = parseNodes(stop);

        Node node;
        node.kind = Node::Kind::Conditional;
        // Each turn takes the tag that ended the last body and stores that body before acting on
        // the tag. For "if a", x, "elsif b", y, "else", z, the branches are (a, x) and (b, y), and
        // z becomes elseBody. The chain is a loop, so an "elsif" adds no nesting level.
        for (;;) {
            // parseNodes either returned on a stop tag or threw, so there is a token to take. The
            // string needs a name of its own because `name` is a view into it.
            const QString content = takeStopTag();
            const QStringView name = tagName(content);
            // Both are left moved-from here, and are assigned again before the "elsif" path comes
            // back round.
            node.branches.push_back({std::move(condition), std::move(body)});
            if (name == u"elsif") {
                // The 5 is the length of "elsif".
                condition = parseCondition(trimmed(QStringView(content).mid(5)));
                body = parseNodes(stop);
                continue;
            }
            if (name == u"else") {
                // Only the end tag is accepted from here on, so a second "else" or a late "elsif"
                // fails as an unknown tag.
                node.elseBody = parseNodes({endTag});
                takeStopTag();
            }
            return node;
        }
    }

    Node parseFor(const QString &rest)
    {
        const Nesting nesting(m_depth);
        // Exactly one " in " is required: "x in items" gives "x" and "items", while "a in b in c"
        // gives three pieces and fails. As `rest` is already trimmed, "in items" has no space
        // before "in" and fails too.
        const QStringList pieces = rest.split(u" in "_s);
        if (pieces.size() != 2)
            fail(u"invalid for: "_s + rest);
        Node node;
        node.kind = Node::Kind::Loop;
        node.text = trimmed(pieces[0]);
        node.expression = parseExpression(pieces[1]);
        node.body = parseNodes({u"else"_s, u"endfor"_s});
        // The string returned by takeStopTag lives until the end of the whole condition, so the
        // view from tagName is still good when compared.
        if (tagName(takeStopTag()) == u"else") {
            node.elseBody = parseNodes({u"endfor"_s});
            takeStopTag();
        }
        return node;
    }

    Node parseAssign(const QString &content, const QString &rest)
    {
        // Split once at the first "=" after any leading ones; empty pieces don't count.
        QStringView text(rest);
        while (text.startsWith(u'='))
            text = text.mid(1);
        // Later "=" signs stay in the value: "x = 'a=b'" gives the name "x" and the expression
        // "'a=b'". Since `rest` is trimmed, "x = " arrives as "x =" and fails the check that
        // something follows the sign.
        const qsizetype equals = text.indexOf(u'=');
        if (text.isEmpty() || equals < 0 || equals + 1 == text.size())
            fail(u"invalid assign: "_s + content);
        Node node;
        node.kind = Node::Kind::Assign;
        node.text = trimmed(text.left(equals));
        node.expression = parseExpression(text.mid(equals + 1).toString());
        return node;
    }

    std::vector<Token> m_tokens;
    size_t m_cursor = 0;
    // Number of "if", "unless" and "for" blocks now open, changed only through Nesting.
    int m_depth = 0;
};

// ---- Operands ------------------------------------------------------------------------------

bool isPathCharacter(QStringView character)
{
    if (character == u"_" || character == u"-" || character == u"?")
        return true;
    // The first code point decides for the whole character, so a letter with combining marks
    // passes. A surrogate pair has to be joined first, since neither half is a letter by itself.
    const char32_t first = character.size() >= 2 && character[0].isHighSurrogate()
                               ? QChar::surrogateToUcs4(character[0], character[1])
                               : character[0].unicode();
    return QChar::isLetterOrNumber(first);
}

// Steps through a text one user-perceived character at a time. The text is segmented once, and
// only when a character needs it: segmenting the rest of it anew for each character would make
// a long operand cost quadratic time.
class CharacterWalker
{
public:
    explicit CharacterWalker(const QString &text) : m_text(text) {}

    // Length of the user-perceived character that starts at `pos`.
    qsizetype lengthAt(qsizetype pos)
    {
        const QChar c = m_text[pos];
        // Quick path without segmentation: an ASCII unit followed by ASCII or the end stands
        // alone. CR is left out because CR LF counts as one character, and a non-ASCII neighbour
        // may be a combining mark: "e" followed by U+0301 has length 2.
        if (c.unicode() < 0x80 && c != u'\r' && (pos + 1 == m_text.size() || m_text[pos + 1].unicode() < 0x80))
            return 1;
        if (!m_finder)
            m_finder.emplace(QTextBoundaryFinder::Grapheme, m_text);
        m_finder->setPosition(pos);
        const qsizetype next = m_finder->toNextBoundary();
        // toNextBoundary gives -1 when there is none; the rest of the text is then taken as one
        // character, so the result is at least 1 and the loop in parsePath moves on.
        return next > pos ? next - pos : m_text.size() - pos;
    }

private:
    const QString &m_text;
    std::optional<QTextBoundaryFinder> m_finder;
};

// Flattens dots and brackets into one list: "a.b[0]['c d']" gives "a", "b", "0", "c d", and "a[0]"
// comes out the same as "a.0". Empty names between dots are skipped, so "a..b" equals "a.b".
// Bracket contents are taken as literal text, not as a variable to look up, and aren't held to
// isPathCharacter.
QStringList parsePath(const QString &text)
{
    QStringList segments;
    QString current;
    CharacterWalker characters(text);
    const auto endSegment = [&] {
        if (!current.isEmpty())
            segments.append(std::exchange(current, {}));
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'.') {
            endSegment();
            ++i;
        } else if (c == u'[') {
            endSegment();
            const qsizetype close = text.indexOf(u']', i + 1);
            if (close < 0)
                fail(u"unclosed [ in '"_s + text + u'\'');
            QString content = trimmed(QStringView(text).mid(i + 1, close - i - 1));
            if (content.size() >= 2 && isQuote(content.front())) {
                content.remove(0, 1);
                // The closing character is removed as a whole: a surrogate pair takes two units,
                // so no half is left behind. The size check above leaves at least one unit here
                // for back() to read.
                content.chop(content.back().isLowSurrogate() && content.size() >= 2 ? 2 : 1);
            }
            segments.append(content);
            i = close + 1;
        } else {
            const qsizetype length = characters.lengthAt(i);
            const QStringView character = QStringView(text).mid(i, length);
            if (!isPathCharacter(character))
                fail(u"invalid character '"_s + character.toString() + u"' in '"_s + text + u'\'');
            current += character;
            i += length;
        }
    }
    endSegment();
    // Reached by text such as "." that has no names in it. Callers may therefore count on at least
    // one segment.
    if (segments.isEmpty())
        fail(u"invalid variable '"_s + text + u'\'');
    return segments;
}

} // namespace

std::optional<qint64> parseInteger(QStringView text)
{
    return text::parseSignedDecimal(text);
}

// Returns a part of the same buffer without copying, so the result is valid only as long as the
// text passed in.
QStringView trimmedStart(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.mid(i);
}

QStringView trimmedEnd(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isSpace(text[end - 1]))
        --end;
    return text.left(end);
}

std::vector<Token> tokenize(const QString &source)
{
    return Tokenizer(source).run();
}

// The length limit, in UTF-16 units, is checked before any tokenizing. The result has unresolved
// names; the symbols and slots are filled in by resolveNames.
NodeList parseDocument(const QString &source)
{
    if (source.size() > LiquidTemplate::maxSourceLength)
        fail(u"template longer than "_s + QString::number(LiquidTemplate::maxSourceLength) + u" characters"_s);
    Parser parser(tokenize(source));
    return parser.parseNodes({});
}

// Quote-aware scanning shared by word and piece splitting: a quote opens a stretch that runs to the
// next occurrence of the same quote character (or the end), inside which nothing splits.
template<typename OnCharacter>
static void scanOutsideQuotes(QStringView text, OnCharacter onCharacter)
{
    // A null QChar means outside quotes. The quote characters themselves are reported as quoted
    // and so stay in the pieces, where parseOperand needs them to tell a string from a name.
    QChar quote;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            onCharacter(c, true);
        } else {
            if (isQuote(c))
                quote = c;
            onCharacter(c, !quote.isNull());
        }
    }
}

// Runs of whitespace give no empty words. Operators must stand apart: "a == 'x y'" gives three
// words, while "a==b" stays one.
QStringList splitWords(QStringView text)
{
    QStringList words;
    QString current;
    scanOutsideQuotes(text, [&](QChar c, bool quoted) {
        if (!quoted && isSpace(c)) {
            if (!current.isEmpty())
                words.append(std::exchange(current, {}));
        } else {
            current += c;
        }
    });
    if (!current.isEmpty())
        words.append(current);
    return words;
}

// Unlike splitWords this keeps empty pieces and returns at least one, even for empty text, which
// is what lets parseExpression read the front piece unchecked. "a||b" split at "|" gives "a", ""
// and "b".
QStringList splitOutsideQuotes(QStringView text, QChar separator)
{
    QStringList pieces;
    QString current;
    scanOutsideQuotes(text, [&](QChar c, bool quoted) {
        if (!quoted && c == separator)
            pieces.append(std::exchange(current, {}));
        else
            current += c;
    });
    pieces.append(current);
    return pieces;
}

namespace {

Condition joinTerms(Condition::Kind kind, std::vector<Condition> terms)
{
    // A lone term is returned as it is, so a simple comparison isn't buried under an And inside an
    // Or.
    if (terms.size() == 1)
        return std::move(terms.front());
    Condition condition;
    condition.kind = kind;
    condition.terms = std::move(terms);
    return condition;
}

// A condition without "and" or "or": one operand, or two around an operator. `text` is what the
// error names.
Condition parseComparison(const QStringList &words, qsizetype from, qsizetype to, const QString &text)
{
    Condition condition;
    if (to - from == 1) {
        condition.left = parseOperand(words[from]);
        return condition;
    }
    // This also catches a missing side: "a and" leaves an empty run after the keyword, which has 0
    // words.
    if (to - from != 3)
        fail(u"invalid condition '"_s + text + u'\'');
    static const std::pair<QStringView, Operator> operators[] = {
        {u"==", Operator::Equal},
        {u"!=", Operator::NotEqual},
        {u"<>", Operator::NotEqual},
        {u"contains", Operator::Contains},
        {u">", Operator::Greater},
        {u"<", Operator::Less},
        {u">=", Operator::GreaterOrEqual},
        {u"<=", Operator::LessOrEqual},
    };
    condition.kind = Condition::Kind::Compare;
    condition.left = parseOperand(words[from]);
    condition.op = words[from + 1];
    // Whole words are compared, so the order of the table doesn't matter and ">" can't match ">=".
    // A word that isn't in the table raises no error here: op keeps it and opKind stays at its
    // default.
    for (const auto &[name, kind] : operators) {
        if (condition.op == name)
            condition.opKind = kind;
    }
    condition.right = parseOperand(words[from + 2]);
    return condition;
}

} // namespace

Condition parseCondition(const QString &text)
{
    const QStringList words = splitWords(text);
    if (words.isEmpty())
        fail(u"invalid condition '"_s + text + u'\'');

    // "or" binds loosest, then "and"; both group from the left. The words are split once into
    // runs between the keywords, each run read in order, so errors come out left to right.
    const bool split = words.contains(u"or"_s) || words.contains(u"and"_s);
    const auto comparison = [&](qsizetype from, qsizetype to) {
        // A part of a longer condition is named by its words joined with single spaces.
        return parseComparison(words, from, to, split ? words.mid(from, to - from).join(u' ') : text);
    };
    std::vector<Condition> alternatives;
    std::vector<Condition> conjuncts;
    qsizetype start = 0;
    // Runs one step past the last word so that the final run is closed like the others. For "a or
    // b and c", index 1 closes [a] as an alternative, index 3 adds b to the conjuncts, and index 5
    // adds c, giving Or(a, And(b, c)). A quoted "or" still has its quotes and so isn't taken for
    // the keyword.
    for (qsizetype i = 0; i <= words.size(); ++i) {
        const bool end = i == words.size();
        const bool isOr = !end && words[i] == u"or";
        if (!end && !isOr && words[i] != u"and")
            continue;
        conjuncts.push_back(comparison(start, i));
        start = i + 1;
        if (end || isOr)
            alternatives.push_back(joinTerms(Condition::Kind::And, std::exchange(conjuncts, {})));
    }
    return joinTerms(Condition::Kind::Or, std::move(alternatives));
}

// In name | default: "a|b", 2 the quoted bar doesn't split, so there is one filter, "default",
// with the string a|b and the integer 2 as arguments. Filters are kept in the order written.
Expression parseExpression(const QString &text)
{
    const QStringList pieces = splitOutsideQuotes(text, u'|');
    const QString baseText = trimmed(pieces.front());
    if (baseText.isEmpty())
        fail(u"empty expression"_s);

    Expression expression;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        QStringView piece(pieces[i]);
        while (piece.startsWith(u':'))
            piece = piece.mid(1);
        const qsizetype colon = piece.indexOf(u':');
        Filter filter;
        filter.name = trimmed(colon < 0 ? piece : piece.left(colon));
        if (filter.name.isEmpty())
            fail(u"empty filter in '"_s + text + u'\'');
        filter.kind = filterKind(filter.name);
        const QStringView arguments = colon < 0 ? QStringView() : piece.mid(colon + 1);
        // A colon with nothing after it means no arguments. Anything else must be complete: a
        // blank argument, as in "f: 1,,2", fails in parseOperand.
        if (!arguments.isEmpty()) {
            for (const QString &argument : splitOutsideQuotes(arguments, u','))
                filter.args.push_back(parseOperand(argument));
        }
        expression.filters.push_back(std::move(filter));
    }
    // Errors in the filters are reported before an error in the base.
    expression.base = parseOperand(baseText);
    return expression;
}

// The order of the tests decides the type. Quotes come first, so 'true' in quotes is a string;
// fixed words come next; integers come before doubles, so 5 stays an integer and 5.5 becomes a
// double. Whatever is left must be a valid path.
Operand parseOperand(QStringView raw)
{
    const QString text = trimmed(raw);
    if (text.isEmpty())
        fail(u"empty operand"_s);

    Operand operand;
    // The length check keeps a single quote mark from serving as both its opening and its closing.
    if (text.size() >= 2 && isQuote(text.front()) && text.back() == text.front()) {
        operand.literal = text.mid(1, text.size() - 2);
        return operand;
    }
    if (text == u"nil" || text == u"null")
        return operand;
    if (text == u"true" || text == u"false") {
        operand.literal = text == u"true";
        return operand;
    }
    if (text == u"empty" || text == u"blank") {
        operand.literal = QString();
        return operand;
    }
    if (const auto integer = parseInteger(text)) {
        operand.literal = *integer;
        return operand;
    }
    if (const auto number = JSONValue(text).doubleValue()) {
        operand.literal = *number;
        return operand;
    }
    operand.isPath = true;
    operand.path.segments = parsePath(text);
    return operand;
}

namespace {

LoopMember loopMemberNamed(const QString &name)
{
    static const std::pair<QStringView, LoopMember> members[] = {
        {u"index", LoopMember::Index}, {u"index0", LoopMember::Index0}, {u"first", LoopMember::First},
        {u"last", LoopMember::Last},   {u"length", LoopMember::Length},
    };
    for (const auto &[member, kind] : members) {
        if (name == member)
            return kind;
    }
    return LoopMember::Unknown;
}

// Sorts a segment once, so its name needn't be examined again later. The index is set only when
// the name reads as an integer, as in "items.0"; the name itself is kept in each case.
PathMember pathMember(const QString &name)
{
    PathMember member{name};
    if (name == u"size")
        member.special = PathMember::Special::Size;
    else if (name == u"first")
        member.special = PathMember::Special::First;
    else if (name == u"last")
        member.special = PathMember::Special::Last;
    else
        member.index = parseInteger(name);
    return member;
}

// Two numberings are built side by side. Symbols number whole names, for loops, assigns and path
// roots; slots number path prefixes, and only for paths whose root the template can't rebind.
class NameResolver
{
public:
    explicit NameResolver(Document &document) : m_document(document)
    {
        m_document.symbols.clear();
        m_symbols.clear();
        // Added first so that it gets number 0 whatever the template contains; resolveOperand
        // compares roots with the fixed forloopSymbol.
        symbol(u"forloop"_s);
    }

    // Bound names must be complete before any path is resolved, because an assign can affect a
    // path written above it: inside a loop it changes what the next pass reads. The child table
    // comes last, as it needs the final slot count.
    void run()
    {
        collectBound(m_document.nodes);
        resolveNodes(m_document.nodes);
        m_document.slotCount = m_nextSlot;
        listChildren();
    }

private:
    int symbol(const QString &name)
    {
        // The number offered is the current list size, so a name's number is also its index in
        // `symbols`. A name already known keeps its first number.
        const auto [found, added] = m_symbols.try_emplace(name, int(m_document.symbols.size()));
        if (added)
            m_document.symbols.append(name);
        return found->second;
    }

    // Names a render may bind: a path starting with one of these can read something other than
    // the caller's variables, depending on where and when it is evaluated.
    void collectBound(const NodeList &nodes)
    {
        for (const Node &node : nodes) {
            if (node.kind == Node::Kind::Loop || node.kind == Node::Kind::Assign)
                m_bound.insert(node.text);
            for (const Branch &branch : node.branches)
                collectBound(branch.body);
            collectBound(node.body);
            if (node.elseBody)
                collectBound(*node.elseBody);
        }
    }

    void resolveNodes(NodeList &nodes)
    {
        for (Node &node : nodes) {
            if (node.kind == Node::Kind::Loop || node.kind == Node::Kind::Assign)
                node.symbol = symbol(node.text);
            // Called for every kind of node. One without an expression holds a default operand,
            // which isn't a path, so nothing is done.
            resolveExpression(node.expression);
            for (Branch &branch : node.branches) {
                resolveCondition(branch.condition);
                resolveNodes(branch.body);
            }
            resolveNodes(node.body);
            if (node.elseBody)
                resolveNodes(*node.elseBody);
        }
    }

    void resolveExpression(Expression &expression)
    {
        resolveOperand(expression.base);
        for (Filter &filter : expression.filters) {
            for (Operand &argument : filter.args)
                resolveOperand(argument);
        }
    }

    void resolveCondition(Condition &condition)
    {
        resolveOperand(condition.left);
        resolveOperand(condition.right);
        for (Condition &term : condition.terms)
            resolveCondition(term);
    }

    void resolveOperand(Operand &operand)
    {
        if (!operand.isPath)
            return;
        Path &path = operand.path;
        // parsePath refuses an empty path, so front() is valid and the member count below can't go
        // negative.
        path.root = symbol(path.segments.front());
        path.members.reserve(size_t(path.segments.size() - 1));
        for (qsizetype i = 1; i < path.segments.size(); ++i)
            path.members.push_back(pathMember(path.segments[i]));
        if (path.root == forloopSymbol && !path.members.empty())
            path.loopMember = loopMemberNamed(path.members.front().name);
        // These paths get no slots and prefixSlots stays empty, since their value can differ from
        // one evaluation to the next.
        if (path.root == forloopSymbol || m_bound.count(path.segments.front()))
            return;
        // A prefix is known by the slot of the prefix one shorter and its last segment, which
        // keeps this linear in the length of a path.
        path.prefixSlots.reserve(size_t(path.segments.size()));
        int parent = -1;
        // Shared prefixes share slots. If "a.b.c" comes first it gets 0, 1, 2; "a.b.d" then reuses
        // 0 and 1 and adds only slot 3.
        for (const QString &segment : path.segments) {
            const auto [found, added] = m_slots.try_emplace({parent, segment}, m_nextSlot);
            if (added)
                ++m_nextSlot;
            parent = found->second;
            path.prefixSlots.push_back(parent);
        }
    }

    // The roots are the children of slot -1, which sorts first: they are moved to the end.
    void listChildren()
    {
        std::vector<std::pair<int, SlotChild>> all;
        all.reserve(m_slots.size());
        for (const auto &[key, slot] : m_slots)
            all.push_back({key.first < 0 ? m_nextSlot : key.first, SlotChild{key.second, slot}});
        // A name occurs once under a given parent, so no two entries compare equal and the order
        // is fully determined.
        std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : compareCodeUnits(a.second.name, b.second.name) < 0;
        });
        m_document.children.clear();
        // Becomes a table of offsets: the children of slot s are children[childStart[s]] up to,
        // but not including, children[childStart[s + 1]]. The size allows for one extra parent,
        // the roots at index m_nextSlot, and a final end offset.
        m_document.childStart.assign(size_t(m_nextSlot) + 2, 0);
        for (auto &[parent, child] : all) {
            ++m_document.childStart[size_t(parent) + 1];
            m_document.children.push_back(std::move(child));
        }
        // Turns the counts into running totals. With "a.b.c" and "a.b.d" the children are b, c, d,
        // a and the offsets 0, 1, 3, 3, 3, 4: slot 1 owns entries 1 and 2, and the root "a" is
        // entry 3.
        for (size_t i = 1; i < m_document.childStart.size(); ++i)
            m_document.childStart[i] += m_document.childStart[i - 1];
    }

    Document &m_document;
    std::map<QString, int> m_symbols;
    std::set<QString> m_bound;
    // Keyed by the slot of the parent prefix, or -1 for a root, and the segment that follows it.
    std::map<std::pair<int, QString>, int> m_slots;
    int m_nextSlot = 0;
};

} // namespace

// Call it once on a freshly parsed tree: the node list must be in place, and the members and
// prefix slots of each path are appended to what is there.
void resolveNames(Document &document)
{
    NameResolver(document).run();
}

} // namespace corvane::liquid
