// Masks secrets in lines of agent output, as a session does for every line it logs. The former
// redactor (all nine credential shapes searched in every line, the secret values counted anew on
// every call) runs in the same rounds as the peer, so its figure is the "before".

#include "BenchSupport.h"

#include "logging/Redactor.h"
#include "model/JSONValue.h"
#include "model/Text.h"

#include <QRegularExpression>

#include <array>

using namespace corvane;
using namespace Qt::StringLiterals;

namespace {

// The redactor as it was before it prepared its work once and skipped shapes a line cannot hold.
QString formerRedact(const QStringList &values, QString text)
{
    thread_local const std::array<QRegularExpression, 9> shapes = [] {
        const auto re = [](const char *pattern, QRegularExpression::PatternOptions options = {}) {
            QRegularExpression expression(QString::fromLatin1(pattern), options);
            expression.optimize();
            return expression;
        };
        return std::array<QRegularExpression, 9>{
            re(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
               QRegularExpression::DotMatchesEverythingOption),
            re(R"(sk-ant-[A-Za-z0-9_-]{8,})"),
            re(R"(sk-[A-Za-z0-9_-]{20,})"),
            re(R"(gh[pousr]_[A-Za-z0-9]{20,})"),
            re(R"(github_pat_[A-Za-z0-9_]{20,})"),
            re(R"(xox[baprs]-[A-Za-z0-9-]{10,})"),
            re(R"(AKIA[A-Z0-9]{16})"),
            re(R"(pk_[0-9]+_[A-Z0-9]{20,})"),
            re(R"([Bb][Ee][Aa][Rr][Ee][Rr]\s+[A-Za-z0-9._~+/-]{20,}=*)"),
        };
    }();
    const QString replacement = u"[redacted]"_s;
    QList<std::pair<qsizetype, QString>> secrets;
    for (const QString &value : values) {
        const qsizetype length = text::graphemeCount(value);
        if (length >= 8)
            secrets.append({length, value});
    }
    std::stable_sort(secrets.begin(), secrets.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &secret : secrets)
        text.replace(secret.second, replacement, Qt::CaseSensitive);
    for (const QRegularExpression &shape : shapes)
        text.replace(shape, replacement);
    return text;
}

QString words(int length, int seed)
{
    // Code-like words too: they hold the '-' and '_' the credential shapes start from.
    static const char *vocabulary[] = {"the", "agent", "reads", "files", "and", "writes", "a", "patch", "for",
                                       "issue", "with", "tests", "then", "runs", "build", "--verbose",
                                       "snake_case_name", "src/model-view.cpp", "- item", "make check"};
    QString text;
    int i = seed;
    while (text.size() < length) {
        text += QLatin1String(vocabulary[i % 20]) + QLatin1Char(' ');
        i = i * 7 + 3;
    }
    return text.left(length);
}

// Agent output as a session logs it: JSON lines of about 1 KB, a few of which quote a secret.
QStringList agentLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString text = words(600 + (i % 7) * 100, i);
        if (i % 50 == 7)
            text += u" export ANTHROPIC_API_KEY=sk-ant-api03-benchmark-key-not-real"_s;
        else if (i % 50 == 21)
            text += u" curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123'"_s;
        else if (i % 50 == 33)
            text += u" token tracker-token-1234567 in the config"_s;
        lines.append(QString::fromUtf8(
            JSONValue{{"type", "assistant"}, {"message", JSONValue{{"content", text}, {"id", i}}}}.jsonData()));
    }
    return lines;
}

} // namespace

int main()
{
    const QStringList values{u"sk-ant-api03-benchmark-key-not-real"_s, u"tracker-token-1234567"_s, u"hunter2-pass"_s};
    const QStringList lines = agentLines(2000);
    const Redactor redactor{values};

    int masked = 0;
    for (const QString &line : lines) {
        const QString ours = redactor.redact(line);
        if (ours != formerRedact(values, line)) {
            std::fprintf(stderr, "redactors disagree on: %s\n", qPrintable(line));
            return 1;
        }
        masked += ours != line;
    }
    qint64 characters = 0;
    for (const QString &line : lines)
        characters += line.size();
    bench::report(u"redact: average line"_s, double(characters) / lines.size(), u"characters"_s);
    bench::report(u"redact: lines holding a secret"_s, masked, u"of 2000"_s);

    const auto perLine = [&](const auto &redact) {
        return [&lines, redact] {
            QElapsedTimer timer;
            timer.start();
            for (const QString &line : lines)
                (void)redact(line);
            return double(timer.nsecsElapsed()) / 1e9 / lines.size();
        };
    };
    const auto ours = perLine([&](const QString &line) { return redactor.redact(line); });
    const auto former = perLine([&](const QString &line) { return formerRedact(values, line); });
    bench::compareWithPeer(u"redact: one agent output line, ours vs the former redactor"_s, 21, ours,
                           [&]() -> std::optional<double> { return former(); });

    const CompiledRedactor compiled(values);
    const double full = perLine([&](const QString &line) { return compiled.redactFully(line); })();
    bench::report(u"redact: one line, every shape searched (no pre-check)"_s, full * 1e9, u"ns"_s);
    return 0;
}
