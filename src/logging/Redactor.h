#pragma once

#include <QSet>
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

// The credential variables that belong to the host alone and never enter an agent's,
// hook's, link service's or terminal's environment.
const QSet<QString> &hostOnlyTokenNames();

} // namespace corvane
