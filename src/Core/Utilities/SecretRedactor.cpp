#include "Core/Utilities/SecretRedactor.h"

#include <QChar>

namespace {

// Unicode properties make \b, \s and case-insensitive matching see every script,
// as in every other expression of the program; the ASCII classes stay ASCII.
constexpr auto options = QRegularExpression::UseUnicodePropertiesOption;

std::vector<SecretRedactor::Rule> buildRules()
{
    static const QString redacted = QStringLiteral("[REDACTED]");
    const std::pair<const char16_t*, QString> sources[] = {
        // A PEM private-key block: the lazy run stops at the nearest end marker, so
        // two blocks stay two; [\s\S] crosses line breaks. A begin marker with no end
        // marker after it (a paste cut short) takes the rest of its line (a key
        // whose line breaks were lost), header lines ("Proc-Type: …", "DEK-Info:
        // …"), then each line that is one base64 word, blank lines between them
        // included: the first other line ends the key, and the line breaks after
        // its last line stay.
        {u"-----BEGIN [A-Z ]*PRIVATE KEY-----(?:[\\s\\S]*?-----END [A-Z ]*PRIVATE KEY-----|[^\\r\\n]*+"
         u"(?:(?:[ \\t]*\\r?\\n)++[ \\t]*+[A-Za-z][A-Za-z0-9]*+(?:-[A-Za-z0-9]++)*+:[^\\r\\n]*+)*"
         u"(?:(?:[ \\t]*\\r?\\n)++[ \\t]*+[A-Za-z0-9+/]++=*+[ \\t]*+(?![^\\r\\n]))*)",
         redacted},
        // OpenAI secret keys ("sk-", "sk-proj-…").
        {u"\\bsk-[A-Za-z0-9_\\-]{20,}", redacted},
        // AWS access key ids.
        {u"\\bAKIA[A-Z0-9]{16}\\b", redacted},
        // GitHub tokens: personal, OAuth, user-to-server, server-to-server, refresh.
        {u"\\bgh[pousr]_[A-Za-z0-9]{30,}\\b", redacted},
        // Slack tokens: bot, app, user, refresh, …
        {u"\\bxox[baprs]-[A-Za-z0-9\\-]{10,}", redacted},
        // Google API keys.
        {u"\\bAIza[A-Za-z0-9_\\-]{35}\\b", redacted},
        // JSON Web Tokens: header and payload are base64url JSON objects ("{\"" is "eyJ").
        {u"\\beyJ[A-Za-z0-9_\\-]{10,}\\.eyJ[A-Za-z0-9_\\-]{10,}\\.[A-Za-z0-9_\\-]{10,}", redacted},
        // HTTP authorization credentials; the scheme word stays as written.
        {u"(?i)\\b(bearer|basic)\\s+[A-Za-z0-9._~+/\\-]{16,}=*", QStringLiteral("\\1 [REDACTED]")},
        // A password inside a URL; scheme, user name, colon and "@" stay.
        {u"(?i)\\b([a-z][a-z0-9+.\\-]*://[^\\s:/@]+):[^\\s@/]+@", QStringLiteral("\\1:[REDACTED]@")},
        // A secret-named setting and its value (an opening quote is consumed, a
        // closing one stays); the name is kept and always followed by "=".
        {u"(?i)\\b([A-Z0-9_]*(?:password|passwd|secret|api[_\\-]?key|access[_\\-]?token|private[_\\-]?key|"
         u"client[_\\-]?secret)[A-Z0-9_]*)\\s*[:=]\\s*[\"']?[^\\s\"',;]+",
         QStringLiteral("\\1=[REDACTED]")},
    };
    std::vector<SecretRedactor::Rule> rules;
    for (const auto& [pattern, replacement] : sources) {
        QRegularExpression expression(QString::fromUtf16(pattern), options);
        if (!expression.isValid())
            continue; // a broken rule is left out; the others keep their order
        expression.optimize(); // compiled now, while the static is being built, never per call
        rules.push_back({std::move(expression), replacement});
    }
    return rules;
}

// An unpaired surrogate makes the text invalid UTF-16, in which PCRE2 matches
// nothing; U+FFFD takes its place so the rest of the text is still searched.
QString withoutLoneSurrogates(const QString& text)
{
    const qsizetype size = text.size();
    QString result;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        bool lone = false;
        if (c.isHighSurrogate()) {
            if (i + 1 < size && text[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            lone = true;
        } else if (c.isLowSurrogate()) {
            lone = true;
        }
        if (lone) {
            if (result.isNull())
                result = text; // copied only when something must change
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result.isNull() ? text : result;
}

} // namespace

const std::vector<SecretRedactor::Rule>& SecretRedactor::patterns()
{
    static const std::vector<Rule> rules = buildRules();
    return rules;
}

QString SecretRedactor::redact(const QString& text)
{
    QString result = withoutLoneSurrogates(text);
    for (const Rule& rule : patterns())
        result.replace(rule.expression, rule.replacement);
    return result;
}

QString SecretRedactor::redactKeepingLines(const QString& text)
{
    QString result = withoutLoneSurrogates(text);
    for (const Rule& rule : patterns()) {
        QRegularExpressionMatchIterator matches = rule.expression.globalMatch(result);
        if (!matches.hasNext())
            continue;
        QString replaced;
        replaced.reserve(result.size());
        qsizetype copied = 0;
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            replaced += QStringView(result).sliced(copied, match.capturedStart() - copied);
            QString replacement = rule.replacement;
            replacement.replace(QStringLiteral("\\1"), match.captured(1));
            replaced += replacement;
            replaced += QString(match.capturedView().count(u'\n'), u'\n');
            copied = match.capturedEnd();
        }
        replaced += QStringView(result).sliced(copied);
        result = std::move(replaced);
    }
    return result;
}
