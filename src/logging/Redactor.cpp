#include "logging/Redactor.h"

#include "model/Text.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

const QString replacement = QStringLiteral("[redacted]");

// Compiled once per thread: a QRegularExpression is not meant to be shared between threads.
const std::array<QRegularExpression, 9> &tokenShapes()
{
    thread_local const std::array<QRegularExpression, 9> shapes = [] {
        const auto re = [](const char *pattern, QRegularExpression::PatternOptions options = {}) {
            QRegularExpression expression(QString::fromLatin1(pattern), options);
            expression.optimize();
            return expression;
        };
        return std::array<QRegularExpression, 9>{
            // Private keys in PEM form, markers included, across line breaks.
            re(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----.*?-----END [A-Z ]*PRIVATE KEY-----)",
               QRegularExpression::DotMatchesEverythingOption),
            re(R"(sk-ant-[A-Za-z0-9_-]{8,})"),          // Anthropic API keys and OAuth tokens
            re(R"(sk-[A-Za-z0-9_-]{20,})"),             // OpenAI-style secret keys
            re(R"(gh[pousr]_[A-Za-z0-9]{20,})"),        // GitHub tokens, classic kinds
            re(R"(github_pat_[A-Za-z0-9_]{20,})"),      // GitHub fine-grained tokens
            re(R"(xox[baprs]-[A-Za-z0-9-]{10,})"),      // Slack tokens
            re(R"(AKIA[A-Z0-9]{16})"),                  // AWS access key ids
            re(R"(pk_[0-9]+_[A-Z0-9]{20,})"),           // ClickUp personal tokens
            re(R"([Bb][Ee][Aa][Rr][Ee][Rr]\s+[A-Za-z0-9._~+/-]{20,}=*)"), // bearer credentials
        };
    }();
    return shapes;
}

} // namespace

QString Redactor::redact(QString text) const
{
    QList<std::pair<qsizetype, QString>> secrets;
    for (const QString &value : values) {
        const qsizetype length = text::graphemeCount(value);
        if (length >= 8)
            secrets.append({length, value});
    }
    // Longest first, so a secret that contains another disappears whole.
    std::stable_sort(secrets.begin(), secrets.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &secret : secrets)
        text.replace(secret.second, replacement, Qt::CaseSensitive);
    for (const QRegularExpression &shape : tokenShapes())
        text.replace(shape, replacement);
    return text;
}

} // namespace corvane
