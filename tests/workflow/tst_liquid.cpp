/*
 * Runs template sources through LiquidTemplate and compares the rendered text or the error text
 * with a table. outcome() folds parsing and rendering into one string, so a row can expect either,
 * and the prefix of an error shows at which of the two stages the template was refused. Each data
 * slot calls addColumns() before it adds rows, and its partner slot calls checkRow(), which turns
 * the JSON column into variables first. Tests that need a reused template, several threads or an
 * integer beside an equal double build their variables in code. The last table holds oversized and
 * deeply nested templates and adds a time limit.
 */
#include "workflow/LiquidTemplate.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// The rendered text, or the error as the user sees it.
QString outcome(const QString &source, const LiquidTemplate::Variables &variables)
{
    // Rendering starts only after the whole source has parsed, so a parse error wins over any
    // render error in the same template.
    const auto parsed = LiquidTemplate::parse(source);
    if (!parsed)
        return parsed.error().description();
    const auto rendered = parsed->render(variables);
    if (!rendered)
        return rendered.error().description();
    return rendered.value();
}

LiquidTemplate::Variables variablesFromJson(const QString &json)
{
    // An empty column means no variables at all; it must be caught here because empty text isn't a
    // JSON object.
    if (json.isEmpty())
        return {};
    const std::optional<JSONValue> value = JSONValue::parse(json);
    // A mistake in the table itself ends the run, so that it can't pass for a template error that
    // some row expects.
    if (!value || !value->isObject())
        qFatal("bad variables in test table: %s", qPrintable(json));
    return value->toObject();
}

// All columns are QString. Rows may still stream plain string literals, since Qt Test stores those
// as QString too.
void addColumns()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("variables");
    QTest::addColumn<QString>("expected");
}

// QFETCH reads the current row of whichever slot is running, which lets one helper serve all
// tables. A failed QCOMPARE returns only from this function, so the calling slot carries on after
// it.
void checkRow()
{
    QFETCH(QString, source);
    QFETCH(QString, variables);
    QFETCH(QString, expected);
    QCOMPARE(outcome(source, variablesFromJson(variables)), expected);
}

// Rows append the message to one of these prefixes and so pin both the stage and the wording.
const QString parseError = u"template_parse_error: "_s;
const QString renderError = u"template_render_error: "_s;

} // namespace

class TestLiquid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the table of the same name plus _data, so the two must be renamed
    // together.
    void parsing_data();
    void parsing();
    void operands_data();
    void operands();
    void rendering_data();
    void rendering();
    void filters_data();
    void filters();
    void parsedOnceRendersManyTimes();
    void rendersFromSeveralThreadsAtOnce();
    void collectionsCompareWithoutCoercion();
    void hostileTemplatesFailQuickly_data();
    void hostileTemplatesFailQuickly();
};

// Tokens, white-space control, raw and comment blocks, and every parse error text.
void TestLiquid::parsing_data()
{
    addColumns();
    // The value differs from the name in case, so a name that was printed without being looked up
    // would show.
    const QString y = uR"({"y":"Y"})"_s;
    QTest::newRow("empty source") << "" << "" << "";
    // A brace opens something only together with a second brace or a percent sign.
    QTest::newRow("lone braces are text") << "a { b } c" << "" << "a { b } c";
    QTest::newRow("brace at the end") << "x{" << "" << "x{";
    // The first two braces open the output and the third becomes part of the expression, which
    // then reads "{ y" and fails at its first character.
    QTest::newRow("first brace opens") << "{{{ y }}" << y << parseError + "invalid character '{' in '{ y'";
    // Each dash removes the spaces, tabs and line breaks of the text on its own side, back to x
    // and on to z.
    QTest::newRow("trim both sides") << "x \n {{- y -}} \n\t z" << y << "xYz";
    // Only white space at the start of the next text goes: the space before a is dropped, the one
    // after the lone brace stays.
    QTest::newRow("trim applies to next run only") << "{{ y -}} a{ b" << y << "Ya{ b";
    QTest::newRow("trim inside tags") << "a\n{%- if y -%}\n b \n{%- endif -%}\nc" << y << "abc";
    // A dash trims only when it touches the closing braces. Here a space lies between, so the dash
    // stays in the expression "y -", and the space is the first character a path can't hold.
    QTest::newRow("dash after space does not trim") << "{{ y - }}" << y
                                                    << parseError + "invalid character ' ' in 'y -'";
    // The single dash is used up as a trim mark, which leaves nothing to evaluate.
    QTest::newRow("dash only output") << "{{-}}" << "" << parseError + "empty expression";
    QTest::newRow("blank output") << "{{ }}" << "" << parseError + "empty expression";
    QTest::newRow("blank tag") << "{% %}" << "" << parseError + "unknown tag ''";
    QTest::newRow("unterminated output") << "a {{ a" << "" << parseError + "unterminated {{";
    QTest::newRow("unterminated tag") << "a {% if x" << "" << parseError + "unterminated {%";
    // The closing braces are searched for without regard to quotes. The expression ends up as a
    // quote and an a, which is no complete literal, so it is read as a path and refused at the
    // quote.
    QTest::newRow("quotes do not protect the end") << "{{ 'a}}b' }}" << ""
                                                   << parseError + "invalid character ''' in ''a'";

    QTest::newRow("raw") << "{% raw %}{{ x }}{% if %}{% endraw %}" << "" << "{{ x }}{% if %}";
    QTest::newRow("empty raw") << "a{% raw %}{% endraw %}b" << "" << "ab";
    QTest::newRow("raw without spaces") << "{%raw%} {{ x }} {%endraw%}" << "" << " {{ x }} ";
    // Only the bare word raw opens a raw block. With more words it is looked up as an ordinary
    // tag, and there is none of that name.
    QTest::newRow("raw with words is a tag") << "{% raw x %}" << "" << parseError + "unknown tag 'raw'";
    // The dash of the opening tag leaves the raw text alone and trims the text after the whole
    // block: both pairs of spaces around a remain, those before b go.
    QTest::newRow("raw trimmed after, not inside") << "{% raw -%}  a  {% endraw %}  b" << "" << "  a  b";
    // The end marker may carry dashes, but they trim neither side, so the space after a and the
    // space before b both remain.
    QTest::newRow("end marker dashes do nothing") << "{% raw %} a {%- endraw -%} b" << "" << " a  b";
    // An end marker counts only once its own closing sign is there.
    QTest::newRow("unterminated raw") << "{% raw %}x{% endraw" << "" << parseError + "unterminated raw block";
    // The body of a comment is skipped, not parsed, so the unclosed output in it is no error.
    QTest::newRow("comment") << "a{% comment %}{{ broken {% endcomment %}b" << "" << "ab";
    // The dash after endcomment is accepted without trimming: the space before b survives.
    QTest::newRow("comment end with spaces") << "a{% comment %}x{%-  endcomment -%} b" << "" << "a b";
    QTest::newRow("unterminated comment") << "{% comment %}x" << "" << parseError + "unterminated comment block";

    // The message lists the tags that could have come next. Once an else has been read, only the
    // end tag is left, as the two "open else" rows show.
    QTest::newRow("open if") << "{% if a %}x" << "" << parseError + "missing else/elsif/endif";
    QTest::newRow("open unless") << "{% unless a %}x" << "" << parseError + "missing else/elsif/endunless";
    QTest::newRow("open for") << "{% for i in a %}x" << "" << parseError + "missing else/endfor";
    QTest::newRow("open else of if") << "{% if a %}x{% else %}y" << "" << parseError + "missing endif";
    QTest::newRow("open else of for") << "{% for i in a %}x{% else %}y" << "" << parseError + "missing endfor";
    // Tags that continue or end a block are known only where the open block expects them. Anywhere
    // else they get the same message as a made-up tag, which also covers a second else, an elsif
    // after else and the wrong end tag.
    QTest::newRow("stray endif") << "{% endif %}" << "" << parseError + "unknown tag 'endif'";
    QTest::newRow("second else") << "{% if a %}{% else %}{% else %}{% endif %}" << ""
                                 << parseError + "unknown tag 'else'";
    QTest::newRow("elsif after else") << "{% if a %}{% else %}{% elsif b %}{% endif %}" << ""
                                      << parseError + "unknown tag 'elsif'";
    QTest::newRow("endunless closes no if") << "{% if a %}{% endunless %}" << ""
                                            << parseError + "unknown tag 'endunless'";
    QTest::newRow("unknown tag") << "{% include 'x' %}" << "" << parseError + "unknown tag 'include'";
    // A tag name runs up to the first space. A tab doesn't end it and so shows up inside the name
    // in the message.
    QTest::newRow("tab does not end a name") << "{% if\ta %}{% endif %}" << "" << parseError + "unknown tag 'if\ta'";
    QTest::newRow("words after else and end are ignored")
        << "{% if false %}{% else junk %}e{% endif junk %}" << "" << "e";

    // A condition is one word, or an operand, an operator and an operand. This one has four words.
    QTest::newRow("condition with too many words") << "{% if x == a b %}{% endif %}" << ""
                                                   << parseError + "invalid condition 'x == a b'";
    // Quotes hold a word with a space together, so this is a valid three-word condition; it is
    // false for "Y" and prints nothing.
    QTest::newRow("quoted word") << "{% if y == 'a b' %}{% endif %}" << y << "";
    QTest::newRow("empty condition") << "{% if %}{% endif %}" << "" << parseError + "invalid condition ''";
    // The text is split at or first, which leaves an empty right part, and that part is what the
    // message quotes.
    QTest::newRow("or without right side") << "{% if a or %}{% endif %}" << ""
                                           << parseError + "invalid condition ''";
    // After the split at and, each part is checked by itself, so the message names "a b" and not
    // the whole condition.
    QTest::newRow("two words beside and") << "{% if a b and c %}{% endif %}" << ""
                                          << parseError + "invalid condition 'a b'";
    // The condition is checked before the body is parsed. Otherwise the empty output inside would
    // be reported first.
    QTest::newRow("condition before body") << "{% if a b %}{{ }}{% endif %}" << ""
                                           << parseError + "invalid condition 'a b'";

    // Ranges aren't supported: the text after in is an ordinary expression, and a parenthesis
    // can't start a path.
    QTest::newRow("range") << "{% for i in (1..3) %}{% endfor %}" << ""
                           << parseError + "invalid character '(' in '(1..3)'";
    // Loop options aren't split off either, so limit:2 counts as part of the path and the space
    // before it is refused.
    QTest::newRow("limit") << "{% for i in items limit:2 %}{% endfor %}" << ""
                           << parseError + "invalid character ' ' in 'items limit:2'";
    QTest::newRow("for without in") << "{% for x y %}{% endfor %}" << "" << parseError + "invalid for: x y";
    QTest::newRow("for with two ins") << "{% for x in y in z %}{% endfor %}" << ""
                                      << parseError + "invalid for: x in y in z";

    QTest::newRow("assign without value") << "{% assign x %}" << "" << parseError + "invalid assign: assign x";
    // Nothing at all after the equals sign makes the tag itself invalid. In the next row a filter
    // follows, so the text goes on to the expression parser, which finds no value before the bar.
    QTest::newRow("assign empty value") << "{% assign x = %}" << "" << parseError + "invalid assign: assign x =";
    QTest::newRow("assign empty base") << "{% assign x = | upcase %}" << "" << parseError + "empty expression";
    // The split is at the first equals sign; the second one is left at the start of the value.
    QTest::newRow("assign double equals") << "{% assign x == 1 %}" << ""
                                          << parseError + "invalid character '=' in '= 1'";

    // The message quotes the whole expression, not just the empty piece between the bars.
    QTest::newRow("empty filter") << "{{ x | | upcase }}" << "" << parseError + "empty filter in 'x | | upcase'";
    QTest::newRow("trailing bar") << "{{ x |}}" << "" << parseError + "empty filter in 'x |'";
    QTest::newRow("trailing bar and space") << "{{ x | }}" << "" << parseError + "empty filter in 'x |'";
    QTest::newRow("colons only") << "{{ x | :: }}" << "" << parseError + "empty filter in 'x | ::'";
    // The comma separates two arguments and both are blank. A blank argument is an error, whereas
    // a filter with no argument after its name is fine.
    QTest::newRow("empty argument") << "{{ x | append: , }}" << "" << parseError + "empty operand";
    QTest::newRow("blank argument mid-chain") << "{{ x | append: | upcase }}" << ""
                                              << parseError + "empty operand";
    // The filter chain is checked before the value in front of it, so "a b", an error by itself,
    // isn't the one reported.
    QTest::newRow("filter error before base error") << "{{ a b | | x }}" << ""
                                                    << parseError + "empty filter in 'a b | | x'";
    QTest::newRow("unclosed bracket") << "{{ a[0 }}" << "" << parseError + "unclosed [ in 'a[0'";
    QTest::newRow("lone full stop") << "{{ . }}" << "" << parseError + "invalid variable '.'";
    QTest::newRow("space in path") << "{{ a b }}" << "" << parseError + "invalid character ' ' in 'a b'";
    // The refused character is quoted with its combining accent, as a reader would see it, and not
    // as a bare asterisk.
    QTest::newRow("character is user-perceived")
        << u"{{ a\u00e9*\u0301x }}"_s << "" << parseError + u"invalid character '*\u0301' in 'a\u00e9*\u0301x'"_s;
}
void TestLiquid::parsing()
{
    checkRow();
}


// Literals and variable paths as written in a template.
void TestLiquid::operands_data()
{
    addColumns();
    // Neither a doubled quote nor a backslash has a meaning inside a literal. Everything between
    // the outer quotes is kept, so the last literal prints a backslash and an n.
    QTest::newRow("no escapes") << "{{ 'it''s' }}|{{ \"\" }}|{{ 'a\\n' }}" << "" << "it''s||a\\n";
    QTest::newRow("signed integer") << "{{ +5 }} {{ -0 }}" << "" << "5 0";
    // Text on the left makes the right side compare by its own text. The double 1. has the text
    // "1.0", while the integer 1 would have "1" and fail; the next row uses the same trick.
    QTest::newRow("fraction-less double") << "{% if '1.0' == 1. %}double{% endif %}" << "" << "double";
    QTest::newRow("exponent is a double") << "{% if '1000.0' == 1e3 %}double{% endif %}" << "" << "double";
    // 2 to the power of 63 is one more than a signed 64-bit integer holds, so the literal becomes
    // a double.
    QTest::newRow("beyond 64 bits") << "{{ 9223372036854775808 }}" << "" << "9.223372036854776e+18";
    // The sign is read together with the digits. The same digits without it are out of range, as
    // the row above shows, but this value still fits and stays an integer.
    QTest::newRow("largest integer") << "{{ -9223372036854775808 }}" << "" << "-9223372036854775808";
    // These words and the hexadecimal form are read as numbers before any variable lookup, nan and
    // inf in any case.
    QTest::newRow("nan and inf are numbers") << "{{ nan }} {{ INF }} {{ 0x10 }}" << "" << "nan inf 16";
    QTest::newRow("keywords") << "[{{ nil }}{{ null }}{{ empty }}{{ blank }}]{{ true }}" << "" << "[]true";
    // Only the lower-case word is a keyword; True is looked up like any other variable.
    QTest::newRow("keywords are case-sensitive") << "{{ True }}" << uR"({"True":"path"})"_s << "path";
    QTest::newRow("path characters") << "{{ a-b? }} {{ _1 }}" << uR"({"a-b?":"x","_1":"y"})"_s << "x y";
    // Surplus full stops vanish: "a..b" reads as a.b, and ".a." is plain a, which prints its whole
    // object as JSON.
    QTest::newRow("empty segments dropped") << "{{ a..b }}{{ .a. }}" << uR"({"a":{"b":"x"}})"_s
                                            << uR"(x{"b":"x"})"_s;
    QTest::newRow("quoted bracket") << "{{ a[ 'x y' ] }}{{ a[\"x y\"] }}" << uR"({"a":{"x y":"z"}})"_s << "zz";
    // Unlike an empty segment between full stops, an empty bracket is kept and names the member
    // whose key is the empty text.
    QTest::newRow("empty bracket") << "{{ a[] }}" << uR"({"a":{"":"e"}})"_s << "e";
    // The text in a bracket is the key itself. Although a variable b exists with the value "c",
    // the member looked up is b.
    QTest::newRow("bracket is never evaluated") << "{{ a[b] }}" << uR"({"a":{"b":"lit"},"b":"c"})"_s << "lit";
    // The assignment takes "a.b" as one name, full stop included. A path would split it, but a
    // bracket at the start reaches it whole.
    QTest::newRow("bracket alone") << "{% assign a.b = 1 %}{{ ['a.b'] }}" << "" << "1";
}
void TestLiquid::operands()
{
    checkRow();
}


// Lookup, text forms, truth, comparisons, loops and scopes.
void TestLiquid::rendering_data()
{
    addColumns();
    const QString issue = uR"({"issue":{"title":"Fix héllo","description":null,"priority":2,
        "labels":["backend","ui"],"state":"Todo"},"attempt":null,"turn_number":2})"_s;
    const QString noPriority = uR"({"issue":{"priority":null}})"_s;

    // An unknown variable fails the render; it isn't printed as blank.
    QTest::newRow("no variables") << "{{ x }}" << "" << renderError + "unknown variable 'x'";
    QTest::newRow("no issue") << "{{ issue.title }}" << "" << renderError + "unknown variable 'issue.title'";
    QTest::newRow("missing member") << "{{ issue.nope }}" << issue << renderError + "unknown variable 'issue.nope'";
    // The text before the failing output has been rendered by then, yet the result is the error
    // alone.
    QTest::newRow("no partial output") << "text {{ issue.title }} {{ nope }}" << issue
                                       << renderError + "unknown variable 'nope'";
    // Null prints as nothing, and so does any path that goes on below it: description.foo.bar is
    // null, not unknown.
    QTest::newRow("null prints nothing") << "[{{ issue.description }}{{ issue.description.foo.bar }}]" << issue
                                         << "[]";
    // An index may be written in brackets or after a full stop, and a plus sign is allowed.
    // Indexes start at 0.
    QTest::newRow("array members")
        << "{{ issue.labels.size }} {{ issue.labels.first }} {{ issue.labels.last }} {{ issue.labels[0] }} "
           "{{ issue.labels.1 }} {{ issue.labels[+1] }}"
        << issue << "2 backend ui backend ui ui";
    // The first and last of an empty array are null, so even a.last.x goes through without an
    // error.
    QTest::newRow("empty array ends") << "[{{ a.first }}{{ a.last.x }}]" << uR"({"a":[]})"_s << "[]";
    // Messages write the path with full stops throughout, so [5] becomes .5.
    QTest::newRow("index past the end") << "{{ issue.labels[5] }}" << issue
                                        << renderError + "unknown variable 'issue.labels.5'";
    // A negative index doesn't count from the end of the array.
    QTest::newRow("negative index") << "{{ issue.labels[-1] }}" << issue
                                    << renderError + "unknown variable 'issue.labels.-1'";
    QTest::newRow("word on array") << "{{ issue.labels.nope }}" << issue
                                   << renderError + "unknown variable 'issue.labels.nope'";
    // Arrays and texts have a size in a path; on an object the word is an ordinary member name and
    // must exist.
    QTest::newRow("size is not special on objects") << "{{ issue.size }}" << issue
                                                    << renderError + "unknown variable 'issue.size'";
    // Size counts characters as a reader sees them. In the second text, e with its combining
    // accent is one and the thumb with its skin tone is the other.
    QTest::newRow("string size counts characters") << u"{{ issue.title.size }} {{ s.size }}"_s
                                                   << uR"({"issue":{"title":"Fix héllo"},"s":"e\u0301👍🏽"})"_s
                                                   << "9 2";
    // In a path a text has no first, though the filter of that name does accept a text.
    QTest::newRow("other string member") << "{{ issue.title.first }}" << issue
                                         << renderError + "unknown variable 'issue.title.first'";
    QTest::newRow("member of a number") << "{{ issue.priority.size }}" << issue
                                        << renderError + "unknown variable 'issue.priority.size'";
    QTest::newRow("member of a Boolean") << "{{ b.x }}" << uR"({"b":true})"_s
                                         << renderError + "unknown variable 'b.x'";
    // Null differs from a number here: the same path on the number 2 is an error, on null it
    // yields null.
    QTest::newRow("member of null") << "[{{ issue.priority.size }}]" << noPriority << "[]";

    QTest::newRow("whole doubles") << "{{ a }} {{ b }} {{ c }} {{ d }}"
                                   << uR"({"a":3.5,"b":-0.5,"c":999999999999999.5,"d":0.1})"_s
                                   << "3.5 -0.5 999999999999999.5 0.1";
    // A whole double prints without its fraction and a negative zero without its sign. Beyond the
    // limit tested in the next row the exponent form takes over.
    QTest::newRow("integral doubles") << "{{ 3.0 }} {{ -0.0 }} {{ 999999999999999.0 }} {{ 1e20 }}" << ""
                                      << "3 0 999999999999999 1e+20";
    // From 1e15 on an integral double is no longer printed as an integer, but in its own shortest form.
    QTest::newRow("1e15") << "{{ 1e15 }}" << "" << JSONValue(1e15).stringValue().value();
    // Array items print one after the other with no separator, nested arrays likewise, and null
    // adds nothing.
    QTest::newRow("arrays run together") << "{{ a }}" << uR"({"a":["a",1,null,[true,[2.5]]]})"_s << "a1true2.5";
    // Members print in key order, a before b, whatever order they came in, and the slash isn't
    // escaped.
    QTest::newRow("object as compact JSON") << "{{ o }}" << uR"({"o":{"b":1,"a":"x/y"}})"_s
                                            << uR"({"a":"x/y","b":1})"_s;

    // Only false and null count as false. Zero, the empty text, the keyword empty and an empty
    // object are all true, which is why the first four letters appear.
    QTest::newRow("truth")
        << "{% if 0 %}a{% endif %}{% if '' %}b{% endif %}{% if empty %}c{% endif %}{% if o %}d{% endif %}"
           "{% if false %}X{% endif %}{% if nil %}X{% endif %}{% if attempt %}X{% endif %}"
        << uR"({"o":{},"attempt":null})"_s << "abcd";
    // The keyword equals the empty text and nothing else here: an empty array and a null both fail
    // the comparison.
    QTest::newRow("empty is the empty text")
        << "{% if s == empty %}s{% endif %}{% if a == empty %}a{% endif %}{% if n == blank %}n{% endif %}"
        << uR"({"s":"","a":[],"n":null})"_s << "s";

    QTest::newRow("numbers compare") << "{% if turn_number > 1 %}later{% endif %}" << issue << "later";
    // Two texts that both read as numbers are compared as numbers. As texts, "10" would come
    // before "9" and the first test would fail.
    QTest::newRow("numeric texts compare as numbers")
        << "{% if '10' > '9' %}a{% endif %}{% if '10' > 9 %}b{% endif %}{% if 2 >= 2.0 %}c{% endif %}" << ""
        << "abc";
    // When one side isn't a number, both are compared as texts: "a10" is below "a9" because 1
    // sorts before 9, "5" is below "abc", and true takes part as the text "true".
    QTest::newRow("other texts compare as texts")
        << "{% if 'a10' > 'a9' %}X{% endif %}{% if 'a10' < 'a9' %}a{% endif %}{% if 5 > 'abc' %}X{% endif %}"
           "{% if 'b' >= 'b' %}b{% endif %}{% if true < 'u' %}c{% endif %}"
        << "" << "abc";
    QTest::newRow("nan compares false") << "{% if nan < 1 %}X{% endif %}{% if nan >= nan %}X{% endif %}" << ""
                                        << "";
    // The letter é as one code point and as e plus an accent must be neither smaller nor larger
    // than each other, and must also be equal.
    QTest::newRow("canonically equivalent texts")
        << u"{% if a <= b and a >= b %}same{% endif %}{% if a == b %} equal{% endif %}"_s
        << uR"({"a":"\u00e9","b":"e\u0301"})"_s << "same equal";
    // The order follows code points. By UTF-16 units the emoji would come first, since its leading
    // surrogate D83D is below FFE0.
    QTest::newRow("scalar order beyond the BMP") << u"{% if a > b %}later{% endif %}"_s
                                                 << uR"({"a":"😀","b":"\uffe0"})"_s << "later";

    // With a number on the left, a text on the right is read as a number, so 2 equals "2.0". With
    // a text on the left, the right side becomes text, and "2.0" differs from "2". Swapping the
    // operands can therefore change the result.
    QTest::newRow("left side decides numbers")
        << "{% if 2 == '2.0' %}a{% endif %}{% if '2.0' == 2 %}X{% endif %}{% if 1 == 1.0 %}b{% endif %}"
           "{% if '5' == 5 %}c{% endif %}{% if 5 == '5' %}d{% endif %}{% if 2.5 == '2.5' %}e{% endif %}"
        << "" << "abcde";
    // Outside the numeric case equality goes by text, without trimming, so " 5" doesn't equal 5.
    // Null equals null but not the empty text, and a text never equals the array that holds it
    // here.
    QTest::newRow("text equality")
        << "{% if true == 'true' %}a{% endif %}{% if true == true %}b{% endif %}{% if true == 1 %}X{% endif %}"
           "{% if nil == nil %}c{% endif %}{% if nil == '' %}X{% endif %}{% if 'x' != 'y' %}d{% endif %}"
           "{% if 'x' <> 'x' %}X{% endif %}{% if ' 5' == 5 %}X{% endif %}{% if 'a' == a %}X{% endif %}"
        << uR"({"a":["a"]})"_s << "abcd";
    // Inside collections nothing is converted: [1,"x"] differs from ["1","x"], although 1 on its
    // own would equal "1".
    QTest::newRow("collections compare exactly")
        << "{% if a == b %}a{% endif %}{% if a == c %}X{% endif %}{% if o == p %}o{% endif %}"
        << uR"({"a":[1,"x"],"b":[1,"x"],"c":["1","x"],"o":{"k":[]},"p":{"k":[]}})"_s << "ao";

    // The meaning depends on the left side: an item of an array, a case-sensitive part of a text,
    // or a key of an object; a number contains nothing. Array items are compared loosely, so the
    // text "2" in n matches the number 2.
    QTest::newRow("contains")
        << "{% if issue.labels contains 'backend' %}a{% endif %}{% if issue.title contains 'fix' %}X{% endif %}"
           "{% if issue.title contains 'Fix' %}b{% endif %}{% if issue contains 'title' %}c{% endif %}"
           "{% if 5 contains 5 %}X{% endif %}{% if n contains 2 %}d{% endif %}"
        << uR"({"issue":{"title":"Fix it","labels":["backend"]},"n":[1,"2"]})"_s << "abcd";

    // An operator isn't checked while parsing; an unknown one fails only when its condition is
    // evaluated.
    QTest::newRow("unknown operator") << "{% if a ~= b %}x{% endif %}" << uR"({"a":1,"b":2})"_s
                                      << renderError + "unknown operator '~='";
    // Both operands are looked up, left then right, before the operator is judged. This row and
    // the next leave one operand undefined to show that its error comes first.
    QTest::newRow("operands before operator") << "{% if a ~= b %}x{% endif %}" << ""
                                              << renderError + "unknown variable 'a'";
    QTest::newRow("right operand before operator") << "{% if 1 foo b %}x{% endif %}" << ""
                                                   << renderError + "unknown variable 'b'";
    QTest::newRow("operators are case-sensitive") << "{% if 'a' CONTAINS 'a' %}x{% endif %}" << ""
                                                  << renderError + "unknown operator 'CONTAINS'";
    // Evaluation stops as soon as the result is settled, so neither the bad operator after false
    // nor the unknown name after true is reached. The last elsif isn't evaluated either, because a
    // branch was already taken.
    QTest::newRow("short circuit hides errors")
        << "{% if false and a ~= b %}X{% elsif true or nope %}ok{% elsif x foo y %}{% endif %}" << "" << "ok";
    // The first condition means a or (b and c) and is true. Read strictly from left to right it
    // would be (true or false) and false, and the 1 would be missing.
    QTest::newRow("or binds loosest") << "{% if a or b and c %}1{% endif %}{% if d and b or c %}2{% endif %}"
                                      << uR"({"a":true,"b":false,"c":false,"d":true})"_s << "1";
    // The counterpart with and in front: (b and a) or c is true through c, whereas b and (a or c)
    // would be false.
    QTest::newRow("and before or") << "{% if b and a or c %}1{% endif %}"
                                   << uR"({"a":true,"b":false,"c":true})"_s << "1";

    // Only the first condition is negated. With a true the block moves on to the elsif, which is
    // read as in a plain if.
    const QString unlessSource = u"{% unless a %}1{% elsif b %}2{% else %}3{% endunless %}"_s;
    QTest::newRow("unless false") << unlessSource << uR"({"a":false,"b":true})"_s << "1";
    QTest::newRow("elsif of unless is not negated") << unlessSource << uR"({"a":true,"b":true})"_s << "2";
    QTest::newRow("else of unless") << unlessSource << uR"({"a":true,"b":false})"_s << "3";
    // Two conditions hold for a = 2, and only the earlier one prints.
    QTest::newRow("first true branch only")
        << "{% if a == 1 %}one{% elsif a > 0 %}positive{% elsif a > 1 %}X{% else %}X{% endif %}"
        << uR"({"a":2})"_s << "positive";

    const QString loop = u"{% for x in c %}[{{ x }}]{% else %}none{% endfor %}"_s;
    QTest::newRow("loop over array") << loop << uR"({"c":["a",1]})"_s << "[a][1]";
    QTest::newRow("loop over empty array") << loop << uR"({"c":[]})"_s << "none";
    QTest::newRow("loop over null") << loop << uR"({"c":null})"_s << "none";
    // An object yields a key and value pair for each member, in key order and not in the order
    // written.
    QTest::newRow("loop over object") << "{% for p in c %}{{ p[0] }}={{ p[1] }};{% endfor %}"
                                      << uR"({"c":{"b":1,"a":{"k":2}}})"_s << uR"(a={"k":2};b=1;)"_s;
    // A text isn't taken apart: the loop runs once with the whole of it. That holds for the empty
    // text too, while an empty array or null goes to the else part.
    QTest::newRow("loop over text") << loop << uR"({"c":"abc"})"_s << "[abc]";
    QTest::newRow("loop over empty text") << loop << uR"({"c":""})"_s << "[]";
    QTest::newRow("loop over number") << loop << uR"({"c":5})"_s << "[5]";
    QTest::newRow("loop over filtered value") << "{% for w in 'a b' | split: ' ' %}<{{ w }}>{% endfor %}" << ""
                                              << "<a><b>";
    // The first pass prints index 1, index0 0, true, false and length 2; the second prints 2, 1,
    // false, true and 2.
    QTest::newRow("forloop")
        << "{% for x in c %}{{ forloop.index }}{{ forloop.index0 }}{{ forloop.first }}{{ forloop.last }}"
           "{{ forloop.length }};{% endfor %}"
        << uR"({"c":["a","b"]})"_s << "10truefalse2;21falsetrue2;";
    // The loop object has just these five members, so the rindex asked for in the next row is
    // unknown.
    QTest::newRow("forloop object") << "{% for x in c %}{{ forloop }}{% endfor %}" << uR"({"c":[0]})"_s
                                    << uR"({"first":true,"index":1,"index0":0,"last":true,"length":1})"_s;
    QTest::newRow("no rindex") << "{% for x in c %}{{ forloop.rindex }}{% endfor %}" << uR"({"c":[0]})"_s
                               << renderError + "unknown variable 'forloop.rindex'";
    QTest::newRow("forloop outside a loop") << "{{ forloop.index }}" << ""
                                            << renderError + "unknown variable 'forloop.index'";
    QTest::newRow("member of forloop member") << "{% for x in c %}{{ forloop.index.x }}{% endfor %}"
                                              << uR"({"c":[0]})"_s
                                              << renderError + "unknown variable 'forloop.index.x'";
    // The inner loop's forloop hides the outer one only until the inner loop ends. The length
    // printed after it belongs to the outer loop.
    QTest::newRow("nested loops")
        << "{% for a in outer %}{% for b in inner %}{{ a }}{{ b }}{{ forloop.index }}"
           "{% if forloop.last %},{% endif %}{% endfor %}{{ forloop.length }}{% endfor %}"
        << uR"({"outer":["x","y"],"inner":[1,2]})"_s << "x11x22,2y11y22,2";
    // A loop variable of that name takes precedence over the built-in loop object.
    QTest::newRow("loop variable named forloop") << "{% for forloop in c %}{{ forloop }}{% endfor %}"
                                                 << uR"({"c":["a"]})"_s << "a";
    QTest::newRow("loop variable hides outer") << "{% for x in c %}{{ x }}{% endfor %}{{ x }}"
                                               << uR"({"c":[1,2],"x":"outer"})"_s << "12outer";
    // Each pass resolves the path afresh: "backend" has 7 characters and "ui" has 2, printed side
    // by side.
    QTest::newRow("members of loop items") << "{% for l in issue.labels %}{{ l.size }}{% endfor %}" << issue
                                           << "72";

    // Every pass gets a scope of its own, which ends with the pass. The inner value prints twice,
    // then the outer 1 is back.
    QTest::newRow("assign in a loop stays in the iteration")
        << "{% assign x = 1 %}{% for i in c %}{% assign x = 2 %}{{ x }}{% endfor %}{{ x }}"
        << uR"({"c":[0,0]})"_s << "221";
    // An if opens no scope, so what is assigned inside it is still there afterwards.
    QTest::newRow("assign inside if is global") << "{% if true %}{% assign x = 'in' %}{% endif %}{{ x }}" << ""
                                                << "in";
    QTest::newRow("assign shadows a caller variable") << "{% assign issue = 'shadow' %}{{ issue }}" << issue
                                                      << "shadow";
    // The assignment lasts for one pass only: the second starts from the item 2 again and gives
    // 12, not 21 or 22.
    QTest::newRow("assign over the loop variable") << "{% for x in c %}{% assign x = x | plus: 10 %}{{ x }};"
                                                      "{% endfor %}"
                                                   << uR"({"c":[1,2]})"_s << "11;12;";
    // An assignment stores the value itself and not its printed form, so the array can still be
    // counted and joined.
    QTest::newRow("assign keeps the value kind") << "{% assign l = issue.labels %}{{ l.size }}{{ l | join: '+' }}"
                                                 << issue << "2backend+ui";

    // A render looks up what the caller gave once for all uses, members of one object together.
    QTest::newRow("one lookup, many uses")
        << "{{ issue.state }}{% for l in issue.labels %}{{ issue.state }}{{ issue.labels.size }}{% endfor %}"
           "{{ issue.title.size }}{{ issue.title.size }}"
        << issue << "TodoTodo2Todo299";
    // By code units the emoji's key sorts before U+FF41, by code points after it. Reading the
    // members in a scrambled order shows whether each name still finds its own value: 7, 6, 5, 1,
    // 4, 3, 2.
    QTest::newRow("members in the order of their code units")
        << u"{{ o['\uff41'] }}{{ o['\U0001F600'] }}{{ o['\u00e9'] }}{{ o.a }}{{ o.b }}{{ o['a b'] }}{{ o.ab }}"_s
        << uR"({"o":{"a":1,"ab":2,"a b":3,"b":4,"\u00e9":5,"\ud83d\ude00":6,"\uff41":7}})"_s << "7651432";
    // A member that is found must not cover up a missing one of the same object.
    QTest::newRow("missing member beside found ones") << "{{ issue.state }}{{ issue.nope }}" << issue
                                                      << renderError + "unknown variable 'issue.nope'";
    QTest::newRow("missing variable beside found ones") << "{{ turn_number }}{{ nope.x }}" << issue
                                                        << renderError + "unknown variable 'nope.x'";
    // The message gives the whole path as written and not just the part up to the missing member.
    QTest::newRow("member of a missing member") << "{{ issue.nope.x }}" << issue
                                                << renderError + "unknown variable 'issue.nope.x'";
    // The same name means the caller's object before the assignment and the assigned text after
    // it. The loop then runs once over that text.
    QTest::newRow("a caller variable, then an assignment over it")
        << "{{ issue.state }}{% assign issue = 'mine' %}{{ issue }}{% for i in issue %}{{ i }}{% endfor %}" << issue
        << "Todominemine";
    // The name l stands for the caller's variable before and after the loop and for the item
    // inside it, so the three uses can't share one lookup.
    QTest::newRow("a loop variable's name outside its loop")
        << "{{ l }}{% for l in issue.labels %}{{ l }}{% endfor %}{{ l }}" << uR"({"l":"L","issue":{"labels":["x"]}})"_s
        << "LxL";
}
void TestLiquid::rendering()
{
    checkRow();
}


// The 29 filters and their rules.
void TestLiquid::filters_data()
{
    addColumns();
    const QString labels = uR"({"labels":["b","a"],"none":[]})"_s;
    // The items differ on purpose: the state appears in two spellings, as the number 2 and as the
    // text "2.0", one item isn't an object, and one has no title. The rows for map and where rely
    // on these differences.
    const QString issues = uR"({"issues":[{"title":"One","state":"Ready","blocked":false},
        {"title":"Two","state":"ready","blocked":null},{"title":"Three","state":"Ready","blocked":"yes"},
        "stray",{"state":"Ready","blocked":0},{"title":"Five","state":2,"blocked":true},
        {"title":"Six","state":"2.0"}]})"_s;

    // Capitalizing changes the first character and leaves the rest as it is. A change of case may
    // lengthen the text, as ß becomes SS.
    QTest::newRow("case") << "{{ 'hello wORLD' | capitalize }}|{{ 'straße' | upcase }}|{{ 'ÀB' | downcase }}" << ""
                          << "Hello wORLD|STRASSE|àb";
    QTest::newRow("capitalize full mapping") << "{{ 'ßa' | capitalize }}|{{ '' | capitalize }}" << "" << "SSa|";
    QTest::newRow("case of non-text") << "{{ true | upcase }}{{ nil | upcase }}" << "" << "TRUE";
    // White space here includes the line separator U+2028, the no-break space and U+0085, not just
    // the ASCII kinds.
    QTest::newRow("strip") << "[{{ s | lstrip }}][{{ s | rstrip }}][{{ s | strip }}]"
                           << uR"({"s":" \n\u2028\u00a0a b\u0085\r\t "})"_s
                           << u"[a b\u0085\r\t ][ \n\u2028\u00a0a b][a b]"_s;
    // Only the line feed is handled; the carriage return stays in both results.
    QTest::newRow("newlines") << "{{ s | newline_to_br }}|{{ s | strip_newlines }}" << uR"({"s":"a\nb\r"})"_s
                              << "a<br />\nb\r|ab\r";
    // The ampersand of an existing entity is escaped again, and the single quote is left alone.
    QTest::newRow("escape") << "{{ '<b>&amp;</b>' | escape }} {{ s | escape }}" << u"{\"s\":\"\\\"q\\\" 'x'\"}"_s
                            << "&lt;b&gt;&amp;amp;&lt;/b&gt; &quot;q&quot; 'x'";
    // The fallback is used for false, null, the empty text and the empty array.
    QTest::newRow("default replaces empty")
        << "{{ false | default: 'f' }}{{ nil | default: 'n' }}{{ '' | default: 'e' }}{{ none | default: 'a' }}"
        << labels << "fnea";
    // Zero, a lone space and an empty object are kept. The empty object is thus treated
    // differently from the empty array.
    QTest::newRow("default keeps the rest")
        << "{{ 0 | default: 'x' }}{{ true | default: 'x' }}{{ o | default: 'x' }}{{ ' ' | default: 'x' }}"
        << uR"({"o":{}})"_s << "0true{} ";
    QTest::newRow("default without fallback") << "[{{ nil | default }}]" << "" << "[]";
    QTest::newRow("default keeps the fallback kind") << "{{ nil | default: labels | join: '-' }}" << labels
                                                     << "b-a";
    // A number or Boolean is measured by its printed text, so 123 gives 3 and true gives 4. Null
    // gives 0, an object its number of members.
    QTest::newRow("size") << "{{ 123 | size }} {{ true | size }} {{ nil | size }} {{ o | size }} {{ 'héllo' | size }}"
                             " {{ labels | size }}"
                          << uR"({"o":{"a":1,"b":2},"labels":["x"]})"_s << "3 4 0 2 5 1";
    // The separator defaults to a space. In the last case the parts are "1", "23" and the empty
    // text; with 0 between them they make 10230.
    QTest::newRow("join") << "{{ labels | join }}|{{ labels | join: ', ' }}|{{ 'a' | join: ',' }}|"
                             "{{ nil | join: ',' }}|{{ n | join: 0 }}"
                          << uR"({"labels":["b","a"],"n":[1,[2,3],null]})"_s << "b a|b, a|a||10230";
    QTest::newRow("first and last") << "[{{ none | first }}][{{ 'abc' | first }}][{{ 'abc' | last }}]"
                                       "[{{ labels | first }}][{{ labels | last }}][{{ '' | last }}]"
                                    << labels << "[][a][c][b][a][]";
    // The result is the inner array with 2 items. Turned into the text "abcd" it would have size
    // 4.
    QTest::newRow("first keeps the element kind") << "{{ n | first | size }}" << uR"({"n":[["ab","cd"]]})"_s << "2";
    // The carriage return and line feed count together, which makes 4 characters of 5, and a cut
    // at 3 keeps the pair whole.
    QTest::newRow("CR LF is one character") << "{{ s | size }} {{ s | truncate: 3, '' }}|{{ s.size }}"
                                            << uR"({"s":"a\r\nbc"})"_s << "4 a\r\nb|4";
    QTest::newRow("last character is user-perceived") << u"{{ 'ae\u0301' | last }}"_s << ""
                                                       << u"e\u0301"_s;
    // Empty pieces are kept, hence 4 and not 3. Splitting without a separator, or splitting the
    // empty text, still gives one piece.
    QTest::newRow("split") << "{{ 'a,b,,c' | split: ',' | join: '|' }} {{ 'a,b,,c' | split: ',' | size }} "
                              "{{ 'abc' | split | size }} {{ '' | split: ',' | size }} {{ 'abc' | split: 'x' }}"
                           << "" << "a|b||c 4 1 1 abc";
    QTest::newRow("split prints run together") << "{{ 'a,b,,c' | split: ',' }}" << "" << "abc";
    // Appending works on texts even when both values are numbers: 1 and 2 give 12.
    QTest::newRow("append and prepend") << "{{ 'b' | append: 'c' | prepend: 'a' }} {{ 1 | append: 2 }}" << ""
                                        << "abc 12";
    // A missing replacement counts as empty, so replace then removes. Searching for the empty text
    // changes nothing; it doesn't insert the replacement between the characters.
    QTest::newRow("replace and remove") << "{{ 'a-b-c' | replace: '-', '+' }} {{ 'abc' | replace: 'b' }} "
                                           "{{ 'abc' | remove: 'b' }} {{ 'abc' | replace: '', 'x' }} "
                                           "{{ 'abc' | remove: '' }}"
                                        << "" << "a+b+c ac ac abc abc";
    // Commas and bars inside quotes don't separate arguments or filters. This differs from the
    // closing braces, which end an expression even inside quotes.
    QTest::newRow("quoted arguments") << "{{ x | replace: 'a,b', '|' }}" << uR"({"x":"1a,b2"})"_s << "1|2";

    // The default length is 50 and includes the three dots, which leaves 47 of the 60 digits.
    QTest::newRow("truncate default length") << "{{ s | truncate }}"
                                             << uR"({"s":"123456789012345678901234567890123456789012345678901234567890"})"_s
                                             << "12345678901234567890123456789012345678901234567...";
    // A limit shorter than the dots still prints all three, even for the most negative integer,
    // where subtracting the length of the dots must not overflow. A whole double and a padded
    // number are accepted as limits; "x" and 2.5 leave this text as it is.
    QTest::newRow("truncate lengths")
        << "{{ 'abcdef' | truncate: 4 }} {{ 'abcdef' | truncate: 6 }} {{ 'abcdef' | truncate: 2 }} "
           "{{ 'abcdef' | truncate: 4, '' }} {{ 'abcdef' | truncate: 'x' }} {{ 'abcdef' | truncate: 5.0, '-' }} "
           "{{ 'abcdef' | truncate: -9223372036854775808 }} {{ 'abcdef' | truncate: ' 3 ' }} "
           "{{ 'abcdef' | truncate: 2.5 }}"
        << "" << "a... abcdef ... abcd abcdef abcd- ... ... abcdef";
    // Three letters of two code points each are cut to one whole letter and the ellipsis, not in
    // the middle of a letter.
    QTest::newRow("truncate counts user-perceived characters")
        << u"{{ 'e\u0301e\u0301e\u0301' | truncate: 2, '…' }}"_s << "" << u"e\u0301…"_s;

    // A missing argument and any value that isn't a number count as 0, so "abc" plus 1 is 1 and
    // true plus an array is 0.
    QTest::newRow("arithmetic") << "{{ 2 | plus: 3 }} {{ '2' | times: '2.5' }} {{ 7 | minus: 2.5 }} "
                                   "{{ 5 | plus }} {{ 'abc' | plus: 1 }} {{ true | plus: labels }} "
                                   "{{ 0.1 | plus: 0.2 }} {{ '1.5' | plus: 1 }}"
                                << labels << "5 5 4.5 5 1 0 0.30000000000000004 2.5";
    // A double's own text keeps ".0", which tells it from an integer of the same value.
    QTest::newRow("arithmetic gives integers below 1e15")
        << "{% assign a = 1 | plus: 2 %}{% if '3.0' == a %}X{% endif %}"
           "{% assign c = 999999999999999.0 | times: 1 %}{% if '999999999999999.0' == c %}X{% endif %}"
           "{% assign d = 0.5 | times: 3 %}{% if '1.5' == d %}d{% endif %}|{{ 1e15 | plus: 0 }}"
        << "" << "d|" + JSONValue(1e15).stringValue().value();
    QTest::newRow("json") << "{{ o | json }} {{ 'a/b' | json }} {{ nil | json }} {{ 2.0 | json }}"
                          << uR"({"o":{"b":[1,null],"a":"\"x\""}})"_s << uR"({"a":"\"x\"","b":[1,null]} "a/b" null 2)"_s;
    // Items sort by their printed text: "10" comes before "9", capitals before small letters, and
    // true after b. Anything but an array gives an empty array, hence the size 0.
    QTest::newRow("sort by text") << "{{ a | sort | join: ',' }}|{{ 'text' | sort | size }}"
                                  << uR"({"a":[10,9,"b","a",true,"B"]})"_s << "10,9,B,a,b,true|0";
    // The text "1" and the number 1 sort as equal, so the three of them keep the order they came
    // in.
    QTest::newRow("sort is stable") << "{{ a | sort | json }}" << uR"({"a":["1",1,{"k":1},"1"]})"_s
                                    << uR"(["1",1,"1",{"k":1}])"_s;
    // The first of equal items stays. The number 1 and the text "1" are different items here,
    // though a condition would call them equal.
    QTest::newRow("uniq by value") << "{{ a | uniq | json }}|{{ 'x' | uniq | size }}"
                                   << uR"({"a":[1,"1",1,[1],[1],null,null]})"_s << uR"([1,"1",[1],null]|0)"_s;
    QTest::newRow("compact") << "{{ a | compact | json }}|{{ nil | compact | size }}" << uR"({"a":[1,null,2]})"_s
                             << "[1,2]|0";
    // An item without the member, or one that isn't an object, yields null and no error, so the
    // result is as long as the input.
    QTest::newRow("map") << "{{ issues | map: 'title' | json }}|{{ 'x' | map: 'a' | size }}" << issues
                         << uR"(["One","Two","Three",null,null,"Five","Six"]|0)"_s;
    // The null at the end is the matching item without a title. The spelling "ready" doesn't
    // match.
    QTest::newRow("where equal") << "{{ issues | where: 'state', 'Ready' | map: 'title' | json }}" << issues
                                 << uR"(["One","Three",null])"_s;
    // The state 2 matches the text "2", but the state "2.0" doesn't, since two texts are compared
    // as they stand.
    QTest::newRow("where loosely equal") << "{{ issues | where: 'state', '2' | map: 'title' | json }}" << issues
                                         << uR"(["Five"])"_s;
    // The member is the left operand. The state "2.0" turns the number 2 into the text "2" and
    // fails; the other way round it would be read as a number, and Six would match too.
    QTest::newRow("where member on the left") << "{{ issues | where: 'state', 2 | map: 'title' | json }}"
                                              << issues << uR"(["Five"])"_s;
    // Without a value the member only has to be true in the sense of a condition. "yes", 0 and
    // true pass, which makes 3.
    QTest::newRow("where truthy") << "{{ issues | where: 'blocked' | size }}|{{ nil | where: 'a' | size }}"
                                  << issues << "3|0";

    QTest::newRow("unknown filter") << "{{ x | divided_by: 2 }}" << uR"({"x":4})"_s
                                    << renderError + "unknown filter 'divided_by'";
    QTest::newRow("filters are case-sensitive") << "{{ x | Upcase }}" << uR"({"x":"a"})"_s
                                                << renderError + "unknown filter 'Upcase'";
    // Arguments are evaluated before the filter's name is looked up, so the missing variable is
    // reported.
    QTest::newRow("arguments before the name") << "{{ x | nope: missing }}" << uR"({"x":"a"})"_s
                                               << renderError + "unknown variable 'missing'";
    // Filter names are looked up during rendering, so a filter in a branch that isn't taken causes
    // no error.
    QTest::newRow("unknown filter in an unused branch") << "{% if false %}{{ x | nope }}{% endif %}ok" << ""
                                                        << "ok";
    // Filters run strictly in turn: the first one fails before the argument of the second is
    // evaluated.
    QTest::newRow("earlier filter fails first") << "{{ 'a' | nope | upcase: missing }}" << ""
                                                << renderError + "unknown filter 'nope'";
}
void TestLiquid::filters()
{
    checkRow();
}


void TestLiquid::parsedOnceRendersManyTimes()
{
    const auto parsed = LiquidTemplate::parse(
        u"{% assign greeting = 'Hi' %}{{ greeting }} {{ issue.title | upcase }}{% for l in issue.labels %} #{{ l }}{% endfor %}"_s);
    QVERIFY(parsed.ok());
    // Original and copy are rendered in turn below with different variables, so anything left over
    // from one render would show in the next.
    const LiquidTemplate copy = parsed.value();

    LiquidTemplate::Variables first{{u"issue"_s, JSONValue{{u"title"_s, "one"}, {u"labels"_s, JSONValue::array({"a"})}}}};
    LiquidTemplate::Variables second{{u"issue"_s, JSONValue{{u"title"_s, "two"}, {u"labels"_s, JSONValue::Array()}}}};
    const LiquidTemplate::Variables firstBefore = first;
    for (int round = 0; round < 3; ++round) {
        QCOMPARE(parsed->render(first).value(), u"Hi ONE #a"_s);
        QCOMPARE(copy.render(second).value(), u"Hi TWO"_s);
    }
    // Assignments live in the render only.
    QCOMPARE(first, firstBefore);
    // The assignment at the start needs no variable and succeeds; the first caller variable in the
    // template is what fails.
    const auto failed = copy.render({});
    QVERIFY(!failed.ok());
    QCOMPARE(failed.error(), WorkflowError::templateRenderError(u"unknown variable 'issue.title'"_s));

    // A default-constructed template is usable and renders as empty text.
    QCOMPARE(LiquidTemplate().render(first).value(), QString());
}

void TestLiquid::rendersFromSeveralThreadsAtOnce()
{
    // All threads share this one parsed template, so a render must not change it.
    const auto parsed = LiquidTemplate::parse(u"{% for i in items %}{{ i | times: factor }},{% endfor %}"_s);
    QVERIFY(parsed.ok());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 1; t <= 4; ++t) {
        // The loop counter t is copied into each thread because it changes while the threads run.
        // The template and the counter of mismatches are shared by reference and outlive the
        // threads through the joins below.
        threads.emplace_back([&, t] {
            const LiquidTemplate::Variables variables{{u"items"_s, JSONValue::array({1, 2, 3})}, {u"factor"_s, t}};
            // Each thread uses a different factor, so results mixed up between threads are
            // noticed: thread 3 expects "3,6,9,".
            const QString expected = u"%1,%2,%3,"_s.arg(t).arg(2 * t).arg(3 * t);
            for (int i = 0; i < 500; ++i) {
                // Workers only count differences in an atomic; the comparison that can fail the
                // test is made on the main thread after the joins.
                if (parsed->render(variables).value() != expected)
                    ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

void TestLiquid::collectionsCompareWithoutCoercion()
{
    // JSON text reads 1.0 as an integer, so the double is built directly.
    const LiquidTemplate::Variables variables{{u"ints"_s, JSONValue::array({1})},
                                              {u"doubles"_s, JSONValue::array({1.0})}};
    // As arrays the two differ, because an integer and a double inside collections aren't
    // converted. The contains test and the direct comparison of an item do treat 1 and 1.0 as
    // equal, which gives a and b around the size 1.
    QCOMPARE(outcome(u"{% if ints == doubles %}X{% endif %}{% if ints contains 1.0 %}a{% endif %}"
                     "{{ ints | uniq | size }}{% if doubles[0] == 1 %}b{% endif %}"_s,
                     variables),
             u"a1b"_s);
    // The integer, the double and the text are three different items; only the second integer 1 is
    // dropped.
    const LiquidTemplate::Variables mixed{{u"a"_s, JSONValue::array({1, 1.0, "1", 1})}};
    QCOMPARE(outcome(u"{{ a | uniq | size }}"_s, mixed), u"3"_s);
}

// Templates come from repositories. Each of these once overflowed the stack, or took minutes and
// gigabytes; now each gives its error (or its text) at once.
void TestLiquid::hostileTemplatesFailQuickly_data()
{
    addColumns();
    const auto repeated = [](const QString &text, int times) { return text.repeated(times); };
    // Splitting at each of the 1,000 commas gives one piece more than there are commas, all of
    // them empty.
    const QString commas = u"{% assign s = '"_s + QString(1000, u',') + u"' | split: ',' %}"_s; // 1,001 elements
    // One a and 3,999 repeats make the 4,000 terms that the row names mention.
    const QString chain = u"a"_s + repeated(u" and a"_s, 3999);

    QTest::newRow("3,000 nested ifs") << repeated(u"{% if true %}"_s, 3000) + u"x"_s + repeated(u"{% endif %}"_s, 3000)
                                      << "" << parseError + "blocks nested deeper than 100";
    // Each repeat opens two levels, a loop and an unless in its else part, so 60 repeats would
    // reach 120. The depth is refused before the parser gets to the missing end tags.
    QTest::newRow("nested loops and unless in else parts")
        << repeated(u"{% for i in a %}{% else %}{% unless b %}"_s, 60) << "" << parseError + "blocks nested deeper than 100";
    // Fifty ifs and fifty loops sit exactly on the limit. Each loop runs once over a text, so a
    // single x comes out.
    QTest::newRow("100 nested blocks are fine")
        << repeated(u"{% if true %}"_s, 50) + repeated(u"{% for i in 'x' %}"_s, 50) + u"{{ i }}"_s
               + repeated(u"{% endfor %}"_s, 50) + repeated(u"{% endif %}"_s, 50)
        << "" << "x";
    // All terms are true, so none can be skipped; in the next row all the false ones must be
    // passed to reach the last.
    QTest::newRow("4,000 and terms") << u"{% if "_s + chain + u" %}yes{% endif %}"_s << R"({"a": true})" << "yes";
    QTest::newRow("4,000 or terms, the last true")
        << u"{% if "_s + repeated(u"b or "_s, 3999) + u"a %}yes{% endif %}"_s << R"({"a": true, "b": false})" << "yes";
    // The faulty part is the last term before the or, and the message quotes just that part and
    // not the thousands before it.
    QTest::newRow("error at the end of a long chain")
        << u"{% if "_s + chain + u" and x y or z %}{% endif %}"_s << "" << parseError + "invalid condition 'x y'";
    // No single loop runs more than 1,001 times, so the limit has to count the passes of all loops
    // together; the full product would be about a billion.
    QTest::newRow("three nested loops over a 1,001-element split")
        << commas + u"{% for a in s %}{% for b in s %}{% for c in s %}x{% endfor %}{% endfor %}{% endfor %}"_s << ""
        << renderError + "more than 100000 loop iterations";
    // 1,001 passes of 5,000 characters would give some 5 million, so the limit applies to the
    // output as it grows.
    QTest::newRow("output bomb") << commas + u"{% for a in s %}"_s + QString(5000, u'o') + u"{% endfor %}"_s << ""
                                 << renderError + "output longer than 1048576 characters";
    // Replacing each of 2,000 characters by 2,000 makes 4 million. The result is only assigned and
    // never printed, so filters need a limit of their own.
    QTest::newRow("replace bomb") << u"{% assign b = '"_s + QString(2000, u'a') + u"' %}{% assign c = b | replace: 'a', b %}"_s
                                  << "" << renderError + "filter result longer than 1048576 characters";
    // 1,000 gaps of 2,000 dashes make 2 million characters from a source of a few thousand.
    QTest::newRow("join bomb") << commas + u"{% assign j = s | join: '"_s + QString(2000, u'-') + u"' %}"_s << ""
                               << renderError + "filter result longer than 1048576 characters";
    // 200,000 commas give 200,001 pieces, twice the number of elements allowed.
    QTest::newRow("split into too many pieces") << u"{% assign s = '"_s + QString(200000, u',') + u"' | split: ',' %}"_s
                                                << "" << renderError + "filter result of more than 100000 elements";
    // The 100,000 passes that the loop limit allows would still evaluate 400 million terms, so the
    // terms have to count as steps too.
    QTest::newRow("a long condition in a loop")
        << commas + u"{% for a in s %}{% for b in s %}{% if "_s + chain + u" %}{% endif %}{% endfor %}{% endfor %}"_s
        << R"({"a": true})" << renderError + "rendering takes more than 1000000 steps";
    // The loop has only 1,001 passes, so a million steps are reached only if one size over 500,000
    // characters costs about a thousand steps or more. The cost has to follow the length of the
    // input.
    QTest::newRow("a large value filtered in a loop")
        << u"{% assign big = '"_s + QString(500000, u'b') + u"' %}"_s + commas + u"{% for a in s %}{% assign n = big | size %}{% endfor %}"_s
        << "" << renderError + "rendering takes more than 1000000 steps";
    // Just one character comes back, yet the cost must again follow the length of the text and not
    // that of the result.
    QTest::newRow("the last character of a long text, in a loop")
        << u"{% assign big = '"_s + QString(500000, QChar(0xe9)) + u"' %}"_s + commas + u"{% for a in s %}{% assign c = big | last %}{% endfor %}"_s
        << "" << renderError + "rendering takes more than 1000000 steps";
    // Comparing from the end at each of 200,001 positions would match 100,000 letters before
    // failing at the b, about 20 billion steps. The search has to finish quickly with an ordinary
    // answer, not with an error.
    QTest::newRow("a long, nearly matching search target")
        << u"{% assign h = '"_s + QString(300000, u'a') + u"' %}{% if h contains 'b"_s + QString(100000, u'a') + u"' %}yes{% else %}no{% endif %}"_s
        << "" << "no";
    // Each ß becomes two letters. The doubled text is still below the limit of 1,048,576 and must
    // be allowed.
    QTest::newRow("a long text growing in upper case") << u"{{ '"_s + QString(300000, QChar(0xdf)) + u"' | upcase | size }}"_s
                                                       << "" << "600000";
    // One character over the limit is refused. The message spells the number out, so changing the
    // constant means changing this row.
    QTest::newRow("a long source") << QString(LiquidTemplate::maxSourceLength + 1, u'x') << ""
                                   << parseError + "template longer than 1048576 characters";
    // Filters that keep a stretch of their input write it straight into the output; they check
    // its length all the same.
    const QString huge = uR"({"big": ")"_s + QString(LiquidTemplate::maxTextLength + 1, u'x') + uR"("})"_s;
    QTest::newRow("a huge text stripped") << "{{ big | strip }}" << huge
                                         << renderError + "filter result longer than 1048576 characters";
    QTest::newRow("a huge text in upper case") << "{{ big | upcase }}" << huge
                                               << renderError + "filter result longer than 1048576 characters";
    // The limit given to truncate is longer than the text, so nothing is cut and the whole text
    // counts against the maximum.
    QTest::newRow("a huge text truncated to its length")
        << "{{ big | truncate: 2000000 }}" << huge << renderError + "filter result longer than 1048576 characters";
    // All 200,000 letters form one valid name, and the message repeats it in full.
    const QString accented = QString(200000, QChar(0xe9));
    QTest::newRow("a long accented name") << u"{{ "_s + accented + u" }}"_s << ""
                                          << renderError + "unknown variable '" + accented + "'";
}

void TestLiquid::hostileTemplatesFailQuickly()
{
    // The slot runs once per row, so each row has a time limit of its own, which covers reading
    // the variables, parsing, rendering and comparing.
    QElapsedTimer timer;
    timer.start();
    checkRow();
    // Loose, for slow machines and debug builds; the faults took minutes or never ended.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed()) + u" ms"_s));
}

// This form of main creates a core application without a GUI, which is all these tests need.
QTEST_GUILESS_MAIN(TestLiquid)
#include "tst_liquid.moc"
