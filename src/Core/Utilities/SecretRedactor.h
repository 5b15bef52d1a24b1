#pragma once

#include <QRegularExpression>
#include <QString>

#include <vector>

// Replaces credentials (keys, tokens, passwords, private-key blocks, whole or cut
// short) in a text by "[REDACTED]" before the text leaves the machine for the
// language model or the embeddings service, and before a vendor's error message
// (the language model's, the speech service's) is shown or logged.
class SecretRedactor {
public:
    SecretRedactor() = delete;

    struct Rule {
        QRegularExpression expression;
        QString replacement; // QString::replace template: "\\1" is the first group
    };

    // The rules in the order they apply. Compiled once for the life of the process,
    // on first use (safe when several threads come first at once); read-only after.
    static const std::vector<Rule>& patterns();

    // Applies every rule in order, each to the whole result of the one before, and
    // returns the result. Never fails; a text without matches comes back unchanged,
    // except that unpaired UTF-16 surrogates become U+FFFD (the expressions would
    // match nothing at all in such a text).
    static QString redact(const QString& text);

    // As redact, but each replaced match is followed by the line breaks it held,
    // so the text keeps its lines: the k-th line break of the result stands for
    // the k-th of `text`. For redacting a whole document before it is cut into
    // pieces whose line numbers and pages must stay right.
    static QString redactKeepingLines(const QString& text);
};
