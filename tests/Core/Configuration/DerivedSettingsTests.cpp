/*
 * Tests the values that other parts of the program receive after the raw preferences have been
 * limited, trimmed and combined. Each test sets preferences through their ordinary setters and
 * reads the result from methods such as speechConfiguration() or searchLimits(), so the limits are
 * seen to apply on reading. Most tests run a table of cases against one shared object, where a
 * value set by an earlier row stays until a later one replaces it.
 */
#include "Core/Configuration/AppPreferences.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Gives each test its own preferences over a new INI file, so it starts from the registered
// defaults.
class DerivedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        preferences = std::make_unique<AppPreferences>(
            std::make_unique<QSettings>(folder.filePath(QStringLiteral("p.ini")), QSettings::IniFormat));
    }

    // Declared before `preferences` and therefore destroyed after it: the settings can still flush
    // into the folder before it is removed.
    QTemporaryDir folder;
    std::unique_ptr<AppPreferences> preferences;
};

} // namespace

// Follows the defaults into the combined structures: the 6000 context characters become the
// transcript budget, and the chunk target 600 gives a maximum of 800, four thirds of it. The
// similarity 0.3 is stored as a double but handed out as a float.
TEST_F(DerivedSettingsTest, RegisteredDefaultsGiveTheTunedValues)
{
    const SpeechConfiguration speech = preferences->speechConfiguration(MeetingLanguage::bangla);
    EXPECT_EQ(speech.language, MeetingLanguage::bangla);
    EXPECT_EQ(speech.model, "nova-3");
    EXPECT_EQ(speech.sampleRate, 16000);
    EXPECT_EQ(speech.channels, 1);
    EXPECT_EQ(speech.endpointingMs, 300);
    EXPECT_TRUE(speech.interimResults);
    EXPECT_TRUE(speech.diarize);
    EXPECT_TRUE(speech.keyterms.isEmpty());

    EXPECT_EQ(preferences->promptBudgets(), (PromptBudgets{6000, 3000, 1200, 7000, 1200}));
    EXPECT_EQ(preferences->ingestionSettings(),
              (IngestionSettings{ChunkSizes{600, 800, 80}, QStringLiteral("text-embedding-3-small")}));
    EXPECT_EQ(preferences->searchLimits(), (SearchLimits{15, 15, 15, 8, 2, 0.3f}));
    EXPECT_EQ(preferences->resolvedAIModel(), "gpt-5.4-mini");
    EXPECT_EQ(preferences->resolvedUtilityModel(), "gpt-5.4-nano");

    // Speaker labels reach the speech configuration as `diarize`. The default is true, so the
    // switch is turned off here to show that the field really follows it.
    preferences->setSpeakerLabels(false);
    EXPECT_FALSE(preferences->speechConfiguration(MeetingLanguage::english).diarize);
}

TEST_F(DerivedSettingsTest, NumbersAreClampedWhenRead)
{
    using Set = void (AppPreferences::*)(int);
    // Pairs the setter of a raw preference with a function that reads the derived field, so one
    // loop can cover unrelated settings.
    struct Case {
        const char* name;
        Set set;
        int value;
        std::function<int(const AppPreferences&)> read;
        int expected;
    };
    auto endpointing = [](const AppPreferences& p) { return p.speechConfiguration(MeetingLanguage::english).endpointingMs; };
    auto transcript = [](const AppPreferences& p) { return p.promptBudgets().transcriptBudgetChars; };
    auto output = [](const AppPreferences& p) { return p.promptBudgets().maxOutputTokens; };
    auto keyword = [](const AppPreferences& p) { return p.searchLimits().keyword; };
    auto semantic = [](const AppPreferences& p) { return p.searchLimits().semantic; };
    auto final = [](const AppPreferences& p) { return p.searchLimits().final; };
    // The ranges include both ends: 10 to 2000 for endpointing, 1000 to 30000 context characters,
    // 300 to 8000 output tokens. The keyword and semantic limits may be 0, but the final limit is
    // at least 1, so 0 becomes 1 there.
    const Case cases[] = {
        {"endpointing low", &AppPreferences::setEndpointingMs, 0, endpointing, 10},
        {"endpointing high", &AppPreferences::setEndpointingMs, 5000, endpointing, 2000},
        {"endpointing inside", &AppPreferences::setEndpointingMs, 1234, endpointing, 1234},
        {"context low", &AppPreferences::setAiContextChars, 500, transcript, 1000},
        {"context high", &AppPreferences::setAiContextChars, 40000, transcript, 30000},
        {"output low", &AppPreferences::setAiMaxOutputTokens, 100, output, 300},
        {"output high", &AppPreferences::setAiMaxOutputTokens, 100000, output, 8000},
        {"keyword negative", &AppPreferences::setKeywordResultLimit, -3, keyword, 0},
        {"keyword high", &AppPreferences::setKeywordResultLimit, 101, keyword, 100},
        {"semantic high", &AppPreferences::setSemanticResultLimit, 500, semantic, 100},
        {"semantic zero", &AppPreferences::setSemanticResultLimit, 0, semantic, 0},
        {"final zero", &AppPreferences::setFinalResultLimit, 0, final, 1},
        {"final high", &AppPreferences::setFinalResultLimit, 99, final, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (preferences.get()->*c.set)(c.value);
        EXPECT_EQ(c.read(*preferences), c.expected);
    }
    // The same 500 gave a transcript budget of 1000 in the table above. Limiting it in the setter
    // would pass that case but fail this one.
    preferences->setAiContextChars(500);
    EXPECT_EQ(preferences->aiContextChars(), 500) << "the preference keeps what was entered";
}

// The comparison is exact, which works because the stored double is narrowed to the same float as
// the literal. The last pair sits on the upper limit and must pass through unchanged.
TEST_F(DerivedSettingsTest, MinimumSimilarityIsClampedToZeroToPointNine)
{
    const std::pair<double, float> cases[] = {{0.95, 0.9f}, {-0.2, 0.0f}, {0.5, 0.5f}, {0.9, 0.9f}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        preferences->setMinSimilarity(value);
        EXPECT_EQ(preferences->searchLimits().minSimilarity, expected);
    }
}

// The target is limited to 200 to 1500 first, and the other two sizes are worked out from the
// limited value. The maximum is four thirds of it, rounded down: 200 gives 266 and 1000 gives
// 1333. The overlap lies between 0 and a third of it, so a target of 100 with an overlap of 80
// gives 66, a third of 200, not 33.
TEST_F(DerivedSettingsTest, ChunkSizesFollowTheClampedTarget)
{
    struct Case {
        int target;
        int overlap;
        ChunkSizes expected;
    };
    const Case cases[] = {
        {100, 80, {200, 266, 66}},
        {100, 10, {200, 266, 10}},
        {9000, 80, {1500, 2000, 80}},
        {9000, 1000, {1500, 2000, 500}},
        {600, -5, {600, 800, 0}},
        {600, 300, {600, 800, 200}},
        {1000, 0, {1000, 1333, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " / " << c.overlap);
        // Both values are set for every row, since the object keeps those of the row before. Their
        // order does not matter, because the sizes are worked out when they are read.
        preferences->setChunkTargetTokens(c.target);
        preferences->setChunkOverlapTokens(c.overlap);
        EXPECT_EQ(preferences->ingestionSettings().chunker, c.expected);
    }
}

// Runs the same texts through the four model settings, so they are held to one rule for trimming
// and fallback.
TEST_F(DerivedSettingsTest, ModelNamesAreTrimmedOfBlanksAndFallBackWhenBlank)
{
    struct Model {
        const char* name;
        void (AppPreferences::*set)(const QString&);
        std::function<QString(const AppPreferences&)> read;
        QString fallback;
    };
    const Model models[] = {
        {"speech", &AppPreferences::setTranscriptionModel,
         [](const AppPreferences& p) { return p.speechConfiguration(MeetingLanguage::english).model; }, "nova-3"},
        {"language", &AppPreferences::setAiModel, [](const AppPreferences& p) { return p.resolvedAIModel(); },
         "gpt-5.4-mini"},
        {"utility", &AppPreferences::setUtilityModel, [](const AppPreferences& p) { return p.resolvedUtilityModel(); },
         "gpt-5.4-nano"},
        {"embeddings", &AppPreferences::setEmbeddingModel,
         [](const AppPreferences& p) { return p.ingestionSettings().embeddingModel; }, "text-embedding-3-small"},
    };
    // A null QString as the expected text stands for "use the model's own fallback".
    // QString::trimmed() would not do for this rule, as it also removes the line break that has to
    // stay. Blanks inside a name are kept.
    const std::pair<QString, QString> texts[] = {
        {"  custom-model\t", "custom-model"},
        // a stray leading blank in the speech model used to reach the service as is
        {" custom-model", "custom-model"},
        {QString::fromUtf8("\u00A0custom-model\u3000"), "custom-model"}, // Unicode space separators
        {"custom model", "custom model"},
        {"custom-model\n", "custom-model\n"}, // line breaks are not blanks
        {"", QString()},
        {"   ", QString()},
        {"\t \t", QString()},
    };
    for (const Model& model : models) {
        for (const auto& [text, expected] : texts) {
            SCOPED_TRACE(testing::Message() << model.name << " '" << text.toStdString() << "'");
            (preferences.get()->*model.set)(text);
            // Tests for null, not for empty: a row expecting "" would demand a truly empty name
            // instead of the fallback.
            EXPECT_EQ(model.read(*preferences), expected.isNull() ? model.fallback : expected);
        }
    }
}
