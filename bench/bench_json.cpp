// Parses and writes back about 10 MB of agent-style JSON lines, once with JSONValue and
// once with QJsonDocument, and prints both throughputs and their ratio; then, as the limit of
// what a reader can do, the same with simdjson's DOM (when built with it).

#include "BenchSupport.h"

#include "model/JSONValue.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

#if defined(PLINDOR_BENCH_SIMDJSON)
#include <simdjson.h>
#endif

using namespace corvane;

namespace {

// Text of a given length with the mix an agent prints: code, paths, quotes, line breaks,
// tabs and some non-ASCII.
QString prose(QRandomGenerator &random, int length)
{
    // Quotes, backslashes, line breaks and tabs must be escaped in JSON, and the accented letters,
    // arrows and emoji take two to four bytes in UTF-8, so both slow paths of a string reader and
    // writer get work. The list is static, so it is built once and not for each text.
    static const QStringList words = {
        "the", "function", "returns", "src/model/JSONValue.cpp", "\"quoted\"", "line\n", "\tindent",
        "{", "}", "std::optional<QString>", "café", "naïve", "→", "✅", "🚀", "path\\to\\file", "42", "0.5",
        "let", "x", "=", "value;", "// comment", "<tag>", "&amp;", "résumé",
    };
    QString text;
    // Whole words are appended, so the text ends at or a little past `length`, never below it. The
    // length counts UTF-16 units, not bytes: "→" is one unit here but three bytes once written as
    // UTF-8.
    while (text.size() < length) {
        text += words.at(int(random.bounded(words.size())));
        text += u' ';
    }
    return text;
}

// The prefix followed by a random 64-bit number in base 36, which is at most 13 digits long.
QString id(QRandomGenerator &random, const char *prefix)
{
    return QString::fromLatin1(prefix) + QString::number(random.generate64(), 36);
}

// A message event: its type, the session and the message with the given content.
JSONValue messageEvent(const char *type, const QString &session, JSONValue::Object message, JSONValue content)
{
    // `message` is this function's own copy, so adding to it leaves the caller's object alone. The
    // content becomes the single element of an array.
    message.emplace("content", JSONValue::array({std::move(content)}));
    return JSONValue{{"type", type}, {"session_id", session}, {"message", std::move(message)}};
}

// One event of a streaming agent session.
JSONValue event(QRandomGenerator &random, int index, const QString &session)
{
    // The kinds follow one another in a fixed cycle, so each makes up a fifth of the lines: index
    // 7 gives 7 % 5 = 2, a tool result.
    switch (index % 5) {
    case 0:
        return messageEvent(
            "assistant", session,
            {{"id", id(random, "msg_")},
             {"role", "assistant"},
             {"model", "agent-model-large"},
             {"stop_reason", nullptr},
             {"usage", JSONValue{{"input_tokens", qint64(random.bounded(50000))},
                                 {"output_tokens", qint64(random.bounded(4000))},
                                 {"cache_read_input_tokens", qint64(random.bounded(200000))},
                                 {"cache_creation_input_tokens", 0}}}},
            JSONValue{{"type", "text"}, {"text", prose(random, 400)}});
    case 1:
        return messageEvent("assistant", session, {{"id", id(random, "msg_")}, {"role", "assistant"}},
                            JSONValue{
                                {"type", "tool_use"},
                                {"id", id(random, "toolu_")},
                                {"name", "Edit"},
                                {"input", JSONValue{{"file_path", "/work/repo/src/model/Issue.cpp"},
                                                    {"old_string", prose(random, 200)},
                                                    {"new_string", prose(random, 240)},
                                                    {"replace_all", false}}},
                            });
    case 2:
        // The longest text of the five kinds: 1500 of the 400 + 200 + 240 + 1500 + 300 = 2640
        // characters of prose asked for in one cycle, so long strings dominate the input.
        return messageEvent("user", session, {{"role", "user"}},
                            JSONValue{{"type", "tool_result"},
                                      {"tool_use_id", id(random, "toolu_")},
                                      {"content", prose(random, 1500)},
                                      {"is_error", false}});
    case 3:
        // The one kind without prose: its cost lies in keys, short strings and a fractional number
        // rather than in long text.
        return JSONValue{
            {"type", "system"},
            {"subtype", "status"},
            {"session_id", session},
            {"cwd", "/work/repo"},
            {"tools", JSONValue::array({"Bash", "Edit", "Read", "Write", "Grep", "Glob"})},
            {"rate_limit", JSONValue{{"used_percent", random.generateDouble() * 100},
                                     {"resets_at", qint64(1760000000 + random.bounded(100000))}}},
        };
    // Takes the remainder 4, as agentLines counts its index up from 0.
    default:
        return JSONValue{
            {"type", "result"},
            {"subtype", "success"},
            {"session_id", session},
            {"is_error", false},
            {"duration_ms", qint64(random.bounded(600000))},
            {"num_turns", qint64(random.bounded(40))},
            {"total_cost_usd", random.generateDouble() * 3},
            {"result", prose(random, 300)},
            {"usage", JSONValue{{"input_tokens", qint64(random.bounded(50000))},
                                {"output_tokens", qint64(random.bounded(4000))}}},
        };
    }
}

QList<QByteArray> agentLines(qsizetype totalBytes)
{
    // The fixed seed repeats the same sequence of draws in every run, so that runs of one build
    // read the same input.
    QRandomGenerator random(2024);
    const QString session = id(random, "session_");
    QList<QByteArray> lines;
    qsizetype size = 0;
    for (int i = 0; size < totalBytes; ++i) {
        // JSONValue writes the input itself, so all the readers get the escapes and number forms
        // that it chooses.
        lines.append(event(random, i, session).jsonData());
        // The extra byte stands for the line break that would end the line in a stream; it is
        // counted but not stored. The total passes `totalBytes` by less than one line.
        size += lines.constLast().size() + 1;
    }
    return lines;
}

} // namespace

int main()
{
    const QList<QByteArray> lines = agentLines(10 * 1024 * 1024);
    // Counted again from the lines, because the last one may carry the input past the 10 MB asked
    // for.
    qsizetype inputBytes = 0;
    for (const QByteArray &line : lines)
        inputBytes += line.size() + 1;
    const double megabytes = double(inputBytes) / (1024.0 * 1024.0);

    // Adding up the written sizes gives the timed work a result that is used after the rounds. The
    // sum starts anew in each call, so it ends up describing the last round alone.
    qsizetype ourOutput = 0;
    const auto readAndWriteOurs = [&] {
        ourOutput = 0;
        for (const QByteArray &line : lines) {
            const auto value = JSONValue::parse(QByteArrayView(line));
            // A line that does not parse adds nothing and the round goes on; only a total of zero
            // stops the program later.
            ourOutput += value ? value->jsonData().size() : 0;
        }
    };
    qsizetype qtOutput = 0;
    const auto readAndWriteQt = [&] {
        qtOutput = 0;
        for (const QByteArray &line : lines) {
            // Unparsable input gives a null document, which writes no bytes, so failures count the
            // same way as for JSONValue.
            const QJsonDocument document = QJsonDocument::fromJson(line);
            qtOutput += document.toJson(QJsonDocument::Compact).size();
        }
    };
#if defined(PLINDOR_BENCH_SIMDJSON)
    // The same work with simdjson: each line parsed into its DOM and written back compact.
    simdjson::dom::parser parser;
    qsizetype simdOutput = 0;
    const auto readAndWriteSimd = [&] {
        simdOutput = 0;
        for (const QByteArray &line : lines) {
            // The element points into memory the parser owns and reuses, so it has to be written
            // out before the next line is parsed.
            simdjson::dom::element element;
            if (parser.parse(line.constData(), size_t(line.size())).get(element) == simdjson::SUCCESS)
                simdOutput += qsizetype(simdjson::minify(element).size());
        }
    };
#endif
    // The readers take turns within each round, so that a slower spell of the machine falls on
    // all of them rather than on whichever ran during it; each keeps its best round.
    double ours = 1e300, qt = 1e300;
    // Without simdjson this is never read, and the attribute keeps that build free of a warning.
    [[maybe_unused]] double simd = 1e300;
    for (int round = 0; round < 7; ++round) {
        ours = std::min(ours, bench::timeIt(1, readAndWriteOurs));
        qt = std::min(qt, bench::timeIt(1, readAndWriteQt));
#if defined(PLINDOR_BENCH_SIMDJSON)
        simd = std::min(simd, bench::timeIt(1, readAndWriteSimd));
#endif
    }

    // Checked before the figures are printed, since a throughput means nothing if no line was
    // read.
    if (ourOutput == 0 || qtOutput == 0) {
        std::fprintf(stderr, "bench_json: nothing was parsed\n");
        return 1;
    }
    bench::report(QStringLiteral("input (%1 lines)").arg(lines.size()), megabytes, QStringLiteral("MB"));
    // Throughput counts the input once per round, not the output: 10 MB in 0.05 s gives 200 MB/s.
    bench::report(QStringLiteral("JSONValue parse + write"), megabytes / ours, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("QJsonDocument parse + write"), megabytes / qt, QStringLiteral("MB/s"));
    // The times are divided the other way round from the label, because throughput is the inverse
    // of time: 0.10 s for Qt and 0.05 s for JSONValue give 2, twice as fast.
    bench::report(QStringLiteral("JSONValue / QJsonDocument"), qt / ours, QStringLiteral("x"));

#if defined(PLINDOR_BENCH_SIMDJSON)
    if (simdOutput == 0) {
        std::fprintf(stderr, "bench_json: simdjson parsed nothing\n");
        return 1;
    }
    bench::report(QStringLiteral("simdjson parse + write (the limit)"), megabytes / simd, QStringLiteral("MB/s"));
    bench::report(QStringLiteral("simdjson / QJsonDocument"), qt / simd, QStringLiteral("x"));
    // Below 1 when simdjson is the faster one.
    bench::report(QStringLiteral("JSONValue / simdjson"), simd / ours, QStringLiteral("x"));
#else
    std::printf("simdjson: not built in (install libsimdjson-dev)\n");
#endif
    return 0;
}
