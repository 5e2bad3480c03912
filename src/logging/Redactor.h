#pragma once

#include <QString>
#include <QStringList>
#include <QStringMatcher>

#include <atomic>
#include <memory>
#include <vector>

namespace corvane {

// The masking of one set of secret values, prepared once: which values count, in which order,
// and a searcher for each. Immutable, so one can serve any number of threads. A Redactor makes
// and keeps its own; build one directly to hold it for a run.
class CompiledRedactor
{
public:
    explicit CompiledRedactor(const QStringList &values);

    // What Redactor::redact gives for these values. A credential shape is looked for only when
    // the text holds the fixed characters every match of it has (its prefix, say "sk-").
    QString redact(QString text) const;
    // The same without that check: every shape is looked for in every text. Slower; it is what
    // redact() must always agree with.
    QString redactFully(QString text) const;

    // The values it was made from, sharing their storage.
    const QStringList &values() const { return m_values; }

private:
    struct Secret
    {
        QString value;
        QStringMatcher matcher;
    };

    QString maskValues(QString text) const;

    QStringList m_values;
    std::vector<Secret> m_secrets; // the values that count, longest first
};

// Masks secrets in text before it leaves the process: the owner's secret values (8 or more
// characters, longest first, matched literally and case-sensitively) and anything shaped like
// a well-known kind of credential (private keys, API keys, access tokens, bearer credentials).
struct Redactor
{
    QStringList values; // the secret values to hide, in the owner's order

    // The text with every masked stretch replaced by "[redacted]".
    QString redact(QString text) const;

    // The masking prepared from `values` on first use, and again after they change. Copies share
    // it; it never changes what redact() gives.
    class Prepared
    {
    public:
        Prepared() = default;
        Prepared(const Prepared &other) : m_compiled(other.m_compiled.load()) {}
        Prepared &operator=(const Prepared &other)
        {
            m_compiled.store(other.m_compiled.load());
            return *this;
        }

        std::shared_ptr<const CompiledRedactor> forValues(const QStringList &values) const;

    private:
        mutable std::atomic<std::shared_ptr<const CompiledRedactor>> m_compiled;
    };
    Prepared prepared;
};

} // namespace corvane
