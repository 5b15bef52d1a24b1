/*
 * Finds technologies and declared code types in a text by fixed rules, without a language model.
 * One catalogue of names and aliases feeds two lookup tables: aliases that are a single word are
 * matched against the set of the text's words, the others are searched for in the lower-cased
 * text. Words with an everyday meaning must also pass a check against the text in its original
 * case. Type names come from one regular expression and do not use the catalogue. The tables and
 * the expression are built on first use and only read afterwards.
 */
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"

#include "Core/Utilities/TextTools.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace RuleBasedExtractor {

namespace {

bool isLetterOrNumber(char32_t c) { return QChar::isLetterOrNumber(c); }

// Whether the user-perceived character holding the unit at `position` is a
// letter or a number.
bool letterOrNumberAround(QStringView text, qsizetype position)
{
    // Going back to the start of the character matters for letters written in parts: in an "e"
    // followed by a combining accent, the accent itself is no letter, but the character it belongs
    // to begins with one.
    return isLetterOrNumber(TextTools::codePointAt(text, TextTools::graphemeStart(text, position)));
}

// An alias is a word when splitting it gives back exactly itself. Both alias tables use this one
// test, so an alias lands in one of them and is neither lost nor matched both ways.
bool isWordAlias(const QString& alias) { return splitWords(alias) == QStringList{alias}; }

} // namespace

// Each row is the name to report and its aliases. The spelling of the name matters beyond display:
// for an ambiguous word it is the exact text that has to occur. Aliases must be typed in lower
// case, because they are compared with lower-cased text and nothing here converts them.
const std::vector<std::pair<QString, QStringList>>& technologies()
{
    static const std::vector<std::pair<QString, QStringList>> catalogue = [] {
        std::vector<std::pair<QString, QStringList>> rows{
        {u"Laravel"_s, {}},
        {u"Livewire"_s, {}},
        {u"Inertia"_s, {u"inertia.js"_s}},
        {u"Laravel Horizon"_s, {u"horizon"_s}},
        {u"Laravel Nova"_s, {u"nova"_s}},
        {u"Laravel Vapor"_s, {u"vapor"_s}},
        {u"Laravel Forge"_s, {u"forge"_s}},
        {u"PHP"_s, {}},
        {u"Composer"_s, {}},
        {u"PHPUnit"_s, {}},
        {u"Pest"_s, {}},
        {u"Symfony"_s, {}},
        {u"WordPress"_s, {}},
        {u"MySQL"_s, {}},
        {u"MariaDB"_s, {}},
        {u"PostgreSQL"_s, {u"postgres"_s}},
        {u"SQLite"_s, {}},
        {u"MongoDB"_s, {u"mongo"_s}},
        {u"Redis"_s, {}},
        {u"Memcached"_s, {}},
        {u"Elasticsearch"_s, {}},
        {u"OpenSearch"_s, {}},
        {u"Meilisearch"_s, {}},
        {u"Algolia"_s, {}},
        {u"RabbitMQ"_s, {}},
        {u"Kafka"_s, {}},
        {u"Amazon SQS"_s, {u"sqs"_s}},
        {u"Amazon SNS"_s, {u"sns"_s}},
        {u"Amazon S3"_s, {u"s3"_s}},
        {u"AWS Lambda"_s, {u"lambda"_s}},
        {u"DynamoDB"_s, {}},
        {u"CloudFront"_s, {}},
        {u"AWS"_s, {}},
        {u"Amazon SES"_s, {u"ses"_s}},
        {u"Azure"_s, {}},
        {u"Google Cloud"_s, {u"gcp"_s}},
        {u"Firebase"_s, {}},
        {u"Supabase"_s, {}},
        {u"Cloudflare"_s, {}},
        {u"Vercel"_s, {}},
        {u"Netlify"_s, {}},
        {u"Heroku"_s, {}},
        {u"DigitalOcean"_s, {}},
        {u"Docker"_s, {}},
        {u"Kubernetes"_s, {u"k8s"_s}},
        {u"Terraform"_s, {}},
        {u"Nginx"_s, {}},
        {u"Apache"_s, {}},
        {u"GitHub Actions"_s, {}},
        {u"GitLab CI"_s, {}},
        {u"Jenkins"_s, {}},
        {u"CircleCI"_s, {}},
        {u"Bitbucket"_s, {}},
        {u"GitHub"_s, {}},
        {u"GitLab"_s, {}},
        {u"Git"_s, {}},
        {u"JavaScript"_s, {}},
        {u"TypeScript"_s, {}},
        {u"Node.js"_s, {u"nodejs"_s, u"node"_s}},
        {u"Deno"_s, {}},
        {u"Bun"_s, {}},
        {u"React"_s, {}},
        {u"React Native"_s, {}},
        {u"Next.js"_s, {u"nextjs"_s}},
        {u"Vue"_s, {u"vue.js"_s, u"vuejs"_s}},
        {u"Nuxt"_s, {u"nuxt.js"_s}},
        {u"Angular"_s, {}},
        {u"Svelte"_s, {}},
        {u"SvelteKit"_s, {}},
        {u"jQuery"_s, {}},
        {u"Alpine.js"_s, {u"alpinejs"_s}},
        {u"Tailwind CSS"_s, {u"tailwind"_s, u"tailwindcss"_s}},
        {u"Bootstrap"_s, {}},
        {u"Vite"_s, {}},
        {u"Webpack"_s, {}},
        {u"npm"_s, {}},
        {u"Yarn"_s, {}},
        {u"pnpm"_s, {}},
        {u"Jest"_s, {}},
        {u"Vitest"_s, {}},
        {u"Cypress"_s, {}},
        {u"Playwright"_s, {}},
        {u"Selenium"_s, {}},
        {u"Storybook"_s, {}},
        {u"Python"_s, {}},
        {u"Django"_s, {}},
        {u"Flask"_s, {}},
        {u"FastAPI"_s, {}},
        {u"Celery"_s, {}},
        {u"Pandas"_s, {}},
        {u"Ruby"_s, {}},
        {u"Ruby on Rails"_s, {u"rails"_s}},
        {u"Sidekiq"_s, {}},
        {u"Go"_s, {u"golang"_s}},
        {u"Rust"_s, {}},
        {u"Java"_s, {}},
        {u"Spring Boot"_s, {u"spring"_s}},
        {u"Kotlin"_s, {}},
        {u"Swift"_s, {}},
        {u"SwiftUI"_s, {}},
        {u"Objective-C"_s, {}},
        {u"Flutter"_s, {}},
        {u"Dart"_s, {}},
        {u".NET"_s, {u"dotnet"_s}},
        {u"C#"_s, {}},
        {u"iOS"_s, {}},
        {u"Android"_s, {}},
        {u"macOS"_s, {}},
        {u"GraphQL"_s, {}},
        {u"REST"_s, {u"rest api"_s}},
        {u"gRPC"_s, {}},
        {u"WebSocket"_s, {u"websockets"_s}},
        {u"OAuth"_s, {u"oauth2"_s}},
        {u"JWT"_s, {}},
        {u"SAML"_s, {}},
        {u"SSO"_s, {}},
        {u"Okta"_s, {}},
        {u"Auth0"_s, {}},
        {u"Keycloak"_s, {}},
        {u"OpenAPI"_s, {u"swagger"_s}},
        {u"Stripe"_s, {}},
        {u"PayPal"_s, {}},
        {u"Braintree"_s, {}},
        {u"Paddle"_s, {}},
        {u"Twilio"_s, {}},
        {u"SendGrid"_s, {}},
        {u"Mailgun"_s, {}},
        {u"Postmark"_s, {}},
        {u"Mailchimp"_s, {}},
        {u"Pusher"_s, {}},
        {u"Socket.IO"_s, {u"socket.io"_s}},
        {u"Sentry"_s, {}},
        {u"Datadog"_s, {}},
        {u"New Relic"_s, {}},
        {u"Nightwatch"_s, {}},
        {u"Grafana"_s, {}},
        {u"Prometheus"_s, {}},
        {u"Bugsnag"_s, {}},
        {u"LogRocket"_s, {}},
        {u"OpenAI"_s, {}},
        {u"ChatGPT"_s, {}},
        {u"Claude"_s, {}},
        {u"Deepgram"_s, {}},
        {u"Whisper"_s, {}},
        {u"Salesforce"_s, {}},
        {u"HubSpot"_s, {}},
        {u"Zapier"_s, {}},
        {u"Shopify"_s, {}},
        {u"Zoom"_s, {}},
        {u"Google Meet"_s, {}},
        {u"Slack"_s, {}},
        {u"Jira"_s, {}},
        {u"Confluence"_s, {}},
        {u"Figma"_s, {}},
        {u"Postman"_s, {}},
        };
        // The name itself becomes an alias, so a row with an empty list is still found: "Docker"
        // ends with "docker", "PostgreSQL" with "postgres" and "postgresql". The reference is
        // needed, as a copy would leave the rows unchanged.
        for (auto& [name, aliases] : rows)
            aliases << name.toLower();
        return rows;
    }();
    return catalogue;
}

// Lower-case word to technology name, for a direct lookup per word. Should two rows share an
// alias, the later row wins, because insert replaces the earlier value.
const QHash<QString, QString>& wordAliases()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> aliases;
        for (const auto& [name, list] : technologies()) {
            for (const QString& alias : list) {
                if (isWordAlias(alias))
                    aliases.insert(alias, name);
            }
        }
        return aliases;
    }();
    return table;
}

// The aliases that word splitting would break up or change. They can't be looked up in a set of
// words, so each one costs a search through the whole text.
const std::vector<std::pair<QString, QString>>& phraseAliases()
{
    static const std::vector<std::pair<QString, QString>> table = [] {
        std::vector<std::pair<QString, QString>> phrases;
        for (const auto& [name, list] : technologies()) {
            for (const QString& alias : list) {
                if (!isWordAlias(alias))
                    phrases.emplace_back(alias, name);
            }
        }
        return phrases;
    }();
    return table;
}

// Keys are aliases as they stand in the word table. A key here makes the match stricter: "node"
// counts only if the text also has "Node.js", and "spring" only with "Spring Boot". Other aliases
// of the same technology, such as "golang", are not affected unless listed too.
const QHash<QString, QString>& ambiguousWords()
{
    static const QHash<QString, QString> table{
        {u"go"_s, u"Go"_s},
        {u"node"_s, u"Node.js"_s},
        {u"rest"_s, u"REST"_s},
        {u"spring"_s, u"Spring Boot"_s},
        {u"forge"_s, u"Laravel Forge"_s},
        {u"nova"_s, u"Laravel Nova"_s},
        {u"vapor"_s, u"Laravel Vapor"_s},
        {u"horizon"_s, u"Laravel Horizon"_s},
        {u"lambda"_s, u"AWS Lambda"_s},
        {u"apache"_s, u"Apache"_s},
        {u"bun"_s, u"Bun"_s},
        {u"pest"_s, u"Pest"_s},
        {u"ruby"_s, u"Ruby"_s},
        {u"swift"_s, u"Swift"_s},
        {u"rust"_s, u"Rust"_s},
        {u"dart"_s, u"Dart"_s},
        {u"claude"_s, u"Claude"_s},
        {u"zoom"_s, u"Zoom"_s},
        {u"slack"_s, u"Slack"_s},
        {u"git"_s, u"Git"_s},
        {u"sso"_s, u"SSO"_s},
    };
    return table;
}

// Keeps the case, the order and repeated words, which the comparison in isWordAlias relies on.
QStringList splitWords(QStringView text)
{
    QStringList pieces;
    forEachWord(text, [&](QStringView word) { pieces << word.toString(); });
    return pieces;
}

// Lower-cases before splitting, so the result has the form that the technologies overload taking a
// word set looks up.
QSet<QString> words(QStringView text)
{
    const QString lower = text.toString().toLower();
    QSet<QString> set;
    forEachWord(lower, [&](QStringView word) { set.insert(word.toString()); });
    return set;
}

// Case-sensitive search for the needle where no letter or number touches it on either side. With
// "git" in "digit git", the hit at 2 is refused because an "i" precedes it; the search resumes at
// 3 and accepts the hit at 6, which ends with the text.
bool containsBounded(QStringView haystack, QStringView needle)
{
    // An empty needle would be found at once at any position, so it is ruled out first.
    if (needle.isEmpty())
        return false;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            return false;
        const qsizetype end = at + needle.size();
        const bool letterBefore = at > 0 && letterOrNumberAround(haystack, at - 1);
        // If a combining mark follows the needle, the character around it starts with the needle's
        // own last letter, so the hit is refused: the text has a different letter there.
        const bool letterAfter = end < haystack.size() && letterOrNumberAround(haystack, end);
        if (!letterBefore && !letterAfter)
            return true;
        // The next try starts one unit later, not after this occurrence: "go go"
        // inside "ago go go" is found at its second place, which overlaps the first.
        from = at + 1;
    }
}

QSet<QString> technologies(QStringView text, DocumentKind kind)
{
    const QString lower = text.toString().toLower();
    QSet<QString> lowerWords;
    forEachWord(lower, [&](QStringView word) { lowerWords.insert(word.toString()); });
    return technologies(text, lower, lowerWords, kind);
}

// For callers that already hold the lower-cased text and its words. Both must come from the same
// text: words and phrases are matched on the lower-case side, while ambiguous words are confirmed
// in the original.
QSet<QString> technologies(QStringView text, QStringView lower, const QSet<QString>& lowerWords, DocumentKind)
{
    QSet<QString> found;
    for (const QString& word : lowerWords) {
        const auto alias = wordAliases().constFind(word);
        if (alias == wordAliases().constEnd())
            continue;
        // A short or common word names its technology only where the text
        // also writes the name as a whole word with its capitals, in code too:
        // there "node" is mostly a tree's node and "go" a verb in a comment, and
        // the "Go" inside "Google" names nothing.
        if (ambiguousWords().contains(word) && !containsBounded(text, *alias))
            continue;
        // Several aliases of one technology collapse into one entry: "postgres" and "postgresql"
        // both add "PostgreSQL".
        found.insert(*alias);
    }
    // Phrases are searched in the lower-cased text and skip the check for ambiguous words.
    for (const auto& [alias, name] : phraseAliases()) {
        if (containsBounded(lower, alias))
            found.insert(name);
    }
    return found;
}

// Gives the declared names in text order, with repeats kept. No text gives an empty list.
QStringList codeModules(const std::optional<QString>& text)
{
    // Unicode properties make \b and \s see every script; the identifier stays ASCII.
    static const QRegularExpression declaration = [] {
        // The name needs a capital and at least two more characters, so "struct Edge" gives "Edge"
        // and "class DB" nothing. In "enum class Color" the match at "enum" fails on the small "c"
        // and the one at "class" gives "Color". The name stops at the first character outside the
        // set: "struct Foo::Bar" gives "Foo".
        QRegularExpression expression(
            u"\\b(class|struct|interface|protocol|enum|trait|actor|record|object)\\s+([A-Z][A-Za-z0-9_]{2,})"_s,
            QRegularExpression::UseUnicodePropertiesOption);
        // Compiles the pattern while the static is being set up, rather than during the first
        // match.
        expression.optimize();
        return expression;
    }();
    QStringList modules;
    if (!text)
        return modules;
    QRegularExpressionMatchIterator matches = declaration.globalMatch(*text);
    while (matches.hasNext())
        modules << matches.next().captured(2);
    return modules;
}

} // namespace RuleBasedExtractor
