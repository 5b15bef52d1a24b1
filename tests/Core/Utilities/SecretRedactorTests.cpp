#include "Core/Utilities/SecretRedactor.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

struct RedactionCase {
    const char* name;
    QString input;
    QString expected;
};

void PrintTo(const RedactionCase& c, std::ostream* out) { *out << c.name; }

QString repeat(QChar c, int count) { return QString(count, c); }

const QString openAIKey = QStringLiteral("sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8t");
const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U");
const QString pem = QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7x\nq9Zb+/w==\n-----END RSA PRIVATE KEY-----");

class Redaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(Redaction, replacesSecretsAndLeavesLookAlikes)
{
    EXPECT_EQ(SecretRedactor::redact(GetParam().input), GetParam().expected);
}

// For each rule a hit and a near miss that must stay as it is.
INSTANTIATE_TEST_SUITE_P(
    Rules, Redaction,
    ::testing::Values(
        // 1: private-key blocks
        RedactionCase{"pemBlock", "before\n" + pem + "\nafter", "before\n[REDACTED]\nafter"},
        RedactionCase{"pemLabelsNeedNotAgree", "-----BEGIN EC PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----",
                      "[REDACTED]"},
        RedactionCase{"twoPemBlocksStayTwo", pem + "\nbetween\n" + pem, "[REDACTED]\nbetween\n[REDACTED]"},
        RedactionCase{"pemPublicKeyStays", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----",
                      "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"},
        // 1: a block cut short, without its end marker
        RedactionCase{"pemWithoutEnd", "intro\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA7x\nq9Zb+/w==\nRotate it.",
                      "intro\n[REDACTED]\nRotate it."},
        RedactionCase{"pemWithoutEndCutMidLine", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEF\nMIIEv",
                      "[REDACTED]"},
        RedactionCase{"pemWithoutEndWithHeaders",
                      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,3F1D0A9C\n\n"
                      "MIIEpAIBAAKCAQEA7x\n  q9Zb+/w==  \n\nNext: the release.",
                      "[REDACTED]\n\nNext: the release."},
        RedactionCase{"pemWithoutEndOnOneLine", "-----BEGIN PRIVATE KEY----- MIIEvQ IBADANBg kqhkiG9w0==\nnext line",
                      "[REDACTED]\nnext line"},
        RedactionCase{"pemWithoutEndCarriageReturns", "-----BEGIN EC PRIVATE KEY-----\r\nMHcCAQEE\r\nIBADAN==\r\nGood bye.",
                      "[REDACTED]\r\nGood bye."},
        RedactionCase{"pemWithoutEndStopsAtAWordThatIsNotAllBase64",
                      "-----BEGIN PRIVATE KEY-----\nMIIB\nCut off, sorry.", "[REDACTED]\nCut off, sorry."},
        RedactionCase{"pemWithoutEndHeadersOnlyBeforeTheKey", "-----BEGIN PRIVATE KEY-----\nMIIB\nNote: rotate it",
                      "[REDACTED]\nNote: rotate it"},
        RedactionCase{"pemWithoutEndPublicKeyStays", "-----BEGIN PUBLIC KEY-----\nMIIB\nq9Zb",
                      "-----BEGIN PUBLIC KEY-----\nMIIB\nq9Zb"},
        // 2: OpenAI keys
        RedactionCase{"openAIKey", "use " + openAIKey + " here", "use [REDACTED] here"},
        RedactionCase{"openAIKeyTooShort", "sk-" + repeat(u'a', 19), "sk-" + repeat(u'a', 19)},
        RedactionCase{"openAIKeyInsideAWord", "task-" + repeat(u'a', 30), "task-" + repeat(u'a', 30)},
        // 3: AWS access key ids
        RedactionCase{"awsKeyId", "id=AKIAIOSFODNN7EXAMPLE;", "id=[REDACTED];"},
        RedactionCase{"awsKeyIdTooLong", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
        RedactionCase{"awsKeyIdLowerCase", "akiaiosfodnn7example", "akiaiosfodnn7example"},
        // 4: GitHub tokens
        RedactionCase{"gitHubToken", "token ghp_" + repeat(u'Z', 36) + " ok", "token [REDACTED] ok"},
        RedactionCase{"gitHubTokenOtherType", "ghx_" + repeat(u'Z', 36), "ghx_" + repeat(u'Z', 36)},
        RedactionCase{"gitHubTokenTooShort", "gho_" + repeat(u'Z', 29), "gho_" + repeat(u'Z', 29)},
        // 5: Slack tokens
        RedactionCase{"slackToken", "xoxb-1234567890-abcdefABCDEF", "[REDACTED]"},
        RedactionCase{"slackTokenTooShort", "xoxp-123456789", "xoxp-123456789"},
        RedactionCase{"slackTokenOtherType", "xoxz-1234567890-abc", "xoxz-1234567890-abc"},
        // 6: Google API keys
        RedactionCase{"googleKey", "key AIza" + repeat(u'x', 35) + ".", "key [REDACTED]."},
        RedactionCase{"googleKeyTooShort", "AIza" + repeat(u'x', 34), "AIza" + repeat(u'x', 34)},
        RedactionCase{"googleKeyTooLong", "AIza" + repeat(u'x', 36), "AIza" + repeat(u'x', 36)},
        // 7: JSON Web Tokens
        RedactionCase{"jwt", "cookie " + jwt + " end", "cookie [REDACTED] end"},
        RedactionCase{"jwtSecondSegmentNotJSON", "eyJhbGciOiJIUzI1NiJ9.abcdefghijklmnop.dozjgNryP4J3jVmN",
                      "eyJhbGciOiJIUzI1NiJ9.abcdefghijklmnop.dozjgNryP4J3jVmN"},
        RedactionCase{"jwtShortSignature", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abc",
                      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abc"},
        // 8: authorization credentials
        RedactionCase{"bearerHeader", "Authorization: Bearer Abc123Def456Ghi789Jk==", "Authorization: Bearer [REDACTED]"},
        RedactionCase{"basicKeepsItsSpelling", "basic dXNlcjpwYXNzd29yZA==", "basic [REDACTED]"},
        RedactionCase{"bearerTooShort", "bearer abc123def456ghi", "bearer abc123def456ghi"},
        RedactionCase{"bearerAsAWord", "the bearer of bad news", "the bearer of bad news"},
        // 9: passwords in URLs
        RedactionCase{"urlPassword", "clone https://alice:s3cr%40t@git.example.com/repo.git now",
                      "clone https://alice:[REDACTED]@git.example.com/repo.git now"},
        RedactionCase{"urlWithPortStays", "https://db.example.com:5432/main", "https://db.example.com:5432/main"},
        RedactionCase{"mailAddressStays", "write to alice@example.com", "write to alice@example.com"},
        // 10: secret-named settings
        RedactionCase{"quotedPasswordSetting", "DB_PASSWORD = \"hunter2\", next", "DB_PASSWORD=[REDACTED]\", next"},
        RedactionCase{"apiKeyWithHyphen", "api-key: abc123", "api-key=[REDACTED]"},
        RedactionCase{"apiKeyWithUnderscore", "API_KEY=abc123", "API_KEY=[REDACTED]"},
        RedactionCase{"apiKeyJoined", "apikey : 'abc123';", "apikey=[REDACTED]';"},
        RedactionCase{"clientSecretMixedCase", "Client_Secret:xyz", "Client_Secret=[REDACTED]"},
        RedactionCase{"passwordWithoutValueStays", "the password: ", "the password: "},
        RedactionCase{"passwordInProseStays", "reset your password then log in", "reset your password then log in"},
        // Rules apply one after another, each to the result of the last.
        RedactionCase{"keyInBearerHeaderOnlyOnce", "Authorization: Bearer " + openAIKey, "Authorization: Bearer [REDACTED]"},
        RedactionCase{"keyThenSettingSeparator", "OPENAI_API_KEY: " + openAIKey, "OPENAI_API_KEY=[REDACTED]"},
        RedactionCase{"severalRulesInOneText",
                      "aws AKIAIOSFODNN7EXAMPLE, url postgres://app:pw1@db/x and Bearer " + repeat(u'Q', 20),
                      "aws [REDACTED], url postgres://app:[REDACTED]@db/x and Bearer [REDACTED]"},
        RedactionCase{"banglaAroundAKey", QStringLiteral("আমার কী ") + openAIKey + QStringLiteral(" গোপন"),
                      QStringLiteral("আমার কী [REDACTED] গোপন")},
        RedactionCase{"empty", QString(), QString()},
        RedactionCase{"nothingToFind", QStringLiteral("We ship on Friday 🚀."), QStringLiteral("We ship on Friday 🚀.")}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeping lines changes only where a match held line breaks: they follow its
// replacement, so the text has as many lines as before.
TEST_P(Redaction, keepingLinesMasksTheSameAndKeepsTheLineCount)
{
    const QString kept = SecretRedactor::redactKeepingLines(GetParam().input);
    EXPECT_EQ(kept.count(u'\n'), GetParam().input.count(u'\n'));
    if (GetParam().expected.count(u'\n') == GetParam().input.count(u'\n')) {
        EXPECT_EQ(kept, GetParam().expected);
    }
}

TEST(SecretRedactor, keepingLinesPutsAMatchsLineBreaksAfterItsReplacement)
{
    const struct {
        const char* name;
        QString input;
        QString expected;
    } cases[] = {
        {"pemBlock", "before\n" + pem + "\nafter", "before\n[REDACTED]\n\n\n\nafter"},
        {"twoBlocks", pem + " " + pem, "[REDACTED]\n\n\n [REDACTED]\n\n\n"},
        {"bearerOnTheNextLine", "Authorization: Bearer\n" + repeat(u'k', 20) + "\nnext",
         "Authorization: Bearer [REDACTED]\n\nnext"},
        {"settingValueOnTheNextLine", "password =\n  hunter2hunter2\nnext", "password=[REDACTED]\n\nnext"},
        {"pemWithoutEnd", "a\n-----BEGIN PRIVATE KEY-----\nMIIB\n\nabcd\nthe end.", "a\n[REDACTED]\n\n\n\nthe end."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecretRedactor::redactKeepingLines(c.input), c.expected) << c.name;
}

TEST(SecretRedactor, hasTenRulesInOrder)
{
    const auto& rules = SecretRedactor::patterns();
    ASSERT_EQ(rules.size(), 10u);
    EXPECT_TRUE(rules.front().expression.pattern().startsWith(QLatin1String("-----BEGIN")));
    EXPECT_EQ(rules.back().replacement, QStringLiteral("\\1=[REDACTED]"));
    EXPECT_EQ(&rules, &SecretRedactor::patterns()); // built once
}

TEST(SecretRedactor, loneSurrogatesDoNotHideSecrets)
{
    const QChar high(0xD83D);
    const QChar low(0xDE80);
    const QString input = QStringLiteral("a ") + high + QStringLiteral(" key ") + openAIKey + u' ' + low
        + QStringLiteral(" ok ") + high + low;
    const QString expected = QStringLiteral("a \uFFFD key [REDACTED] \uFFFD ok ") + high + low;
    EXPECT_EQ(SecretRedactor::redact(input), expected);
    // A surrogate that ends the text.
    EXPECT_EQ(SecretRedactor::redact(openAIKey + u' ' + high), QStringLiteral("[REDACTED] \uFFFD"));
}

TEST(SecretRedactor, firstUseFromEightThreadsGivesTheSameResults)
{
    const QString input = "Bearer " + repeat(u'k', 20) + " and " + pem + " and password=x";
    const QString expected = QStringLiteral("Bearer [REDACTED] and [REDACTED] and password=[REDACTED]");
    constexpr int threads = 8;
    std::vector<QString> results(threads);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            results[std::size_t(i)] = SecretRedactor::redact(input);
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (const QString& result : results)
        EXPECT_EQ(result, expected);
}

TEST(SecretRedactor, findsASecretAtTheEndOfAMebibyte)
{
    const QString paragraph = QStringLiteral("We agreed to ship the ingestion worker on Friday. "
                                             "আমরা শুক্রবারে ইনজেশন ওয়ার্কার প্রকাশ করতে রাজি হয়েছি।\n");
    QString text;
    while (text.toUtf8().size() < (1 << 20))
        text += paragraph.repeated(64);
    const QString redacted = SecretRedactor::redact(text + QStringLiteral("access_token: ") + jwt);
    EXPECT_TRUE(redacted.endsWith(QStringLiteral("\naccess_token=[REDACTED]")));
    EXPECT_FALSE(redacted.contains(jwt));
    EXPECT_TRUE(redacted.startsWith(text));
}

// A key cut short is masked line by line; a long run of lines must not outgrow
// what the expression engine can keep track of, which would leave it all in place.
TEST(SecretRedactor, masksAKeyCutShortWhoseLinesRunOverAMebibyte)
{
    QString text = QStringLiteral("Intro.\n-----BEGIN PRIVATE KEY-----\n");
    const QString line = QStringLiteral("MIIJQgIBADANBgkqhkiG9w0BAQEFAASCCSwwggkoAgEAAoICAQC7VJTUt9Us8cKj\n");
    while (text.size() < (1 << 20))
        text += line;
    text += QStringLiteral("The rest was lost.");
    EXPECT_EQ(SecretRedactor::redact(text), QStringLiteral("Intro.\n[REDACTED]\nThe rest was lost."));
    EXPECT_EQ(SecretRedactor::redactKeepingLines(text).count(u'\n'), text.count(u'\n'));
}

} // namespace
