#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// Masks secrets in text before it leaves the process: the owner's secret values (8 or more
// characters, longest first, matched literally and case-sensitively) and anything shaped like
// a well-known kind of credential (private keys, API keys, access tokens, bearer credentials).
struct Redactor
{
    QStringList values; // the secret values to hide, in the owner's order

    // The text with every masked stretch replaced by "[redacted]".
    QString redact(QString text) const;
};

} // namespace corvane
