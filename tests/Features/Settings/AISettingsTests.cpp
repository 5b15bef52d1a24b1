/*
 * Checks the AI settings page: the key check, the model control, the number fields and the history
 * totals. A fake server answers in place of the service, the history lives in a migrated database,
 * and the key goes through the keyring. A test first puts the key, the answers and the rows in
 * place, then opens the page, which loads its totals, and then uses the widgets. Results are read
 * from the page, its widgets, the preferences and the tables. The last test joins the page to an
 * assistant through the environment's signal, to show that a check or a removed key makes it drop
 * the key it holds.
 */
#include "Features/Settings/AISettings.h"

#include "Features/AI/AssistantController.h"
#include "Features/Projects/ProjectStore.h"
#include "Features/Settings/APIKeyRow.h"
#include "support/FakeAssistantSession.h"

#include "Persistence/Migrations/Migrations.h"
#include "SettingsFixture.h"
#include "support/FakeOpenAIServer.h"
#include "support/SampleRows.h"
#include "support/ShownText.h"
#include "UI/DesignSystem/ElidedLabel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

namespace {

using Service = KeychainStore::Service;
using Route = FakeOpenAIServer::Route;
using Answer = FakeOpenAIServer::Answer;
// Saving, removing and checking all meet at this one keyring entry, so a key left behind by one
// test would be seen by the next.
const QString account = QStringLiteral("default");

// The settings' environment with the AI history over a migrated database and the
// key check pointed at the fake service.
class AIEnvironment : public TestEnvironment {
public:
    using TestEnvironment::TestEnvironment;
    // Without a database there is no history at all, which is not the same as an empty one.
    std::optional<AIInteractionRepository> aiHistory() const override
    {
        if (!db)
            return std::nullopt;
        return AIInteractionRepository{db};
    }
    QUrl openAIAddress() const override { return address; }

    // Both are filled in after construction and read on each call, so they have to be set before a
    // page is opened.
    std::shared_ptr<Database> db;
    QUrl address;
};

class AISettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The base comes first because the preferences and the folder used below are its own.
        SettingsFixture::SetUp();
        ai = std::make_unique<AIEnvironment>(*preferences);
        ai->db = std::make_shared<Database>(folder.filePath(QStringLiteral("brennovale.sqlite")));
        // The totals are read from a table that the migrations create, so they must be done before
        // a page opens.
        await(ai->db->migrate(Migrations::all()));
        ai->address = server.baseAddress();
        // A run that was cut short never reached its clean-up, so a key may still be there from
        // then.
        KeychainStore::remove(Service::openAI, account);
    }
    void TearDown() override { KeychainStore::remove(Service::openAI, account); }

    // Opens the page and waits for its first totals, so tests start from a settled page. It
    // returns a value, which rules out ASSERT here, so a load that never ends is reported and the
    // test still goes on.
    std::unique_ptr<AISettings> open()
    {
        auto page = std::make_unique<AISettings>(*preferences, *ai);
        // Made before the page is shown. Made after it, the spy could miss the signal and the wait
        // would run to its limit.
        QSignalSpy loaded(page.get(), &AISettings::totalsLoaded);
        page->resize(570, 560); // as the settings window shows a page
        page->show();
        // Showing may already run the events that finish the load.
        EXPECT_TRUE(spinUntil([&] { return !loaded.isEmpty(); }, 20000));
        return page;
    }
    // Presses the button and follows one check to its end, looking at the busy state on the way. A
    // failed ASSERT leaves only this function and not the test that called it.
    void checkKey(AISettings& page)
    {
        QSignalSpy finished(&page, &AISettings::checkFinished);
        child<QPushButton>(page, QStringLiteral("check"))->click();
        // The click must set the busy state before it returns, since no events are handled in
        // between.
        EXPECT_TRUE(page.isChecking());
        EXPECT_FALSE(child<QPushButton>(page, QStringLiteral("check"))->isEnabled());
        EXPECT_EQ(child<QPushButton>(page, QStringLiteral("check"))->text(), QStringLiteral("Checking…"));
        ASSERT_TRUE(spinUntil([&] { return !finished.isEmpty(); }, 20000));
        EXPECT_FALSE(page.isChecking());
        // Compares what the user sees: an ampersand in a button's raw text marks a shortcut letter
        // unless it is doubled.
        EXPECT_EQ(ShownText::of(child<QPushButton>(page, QStringLiteral("check"))),
                  QStringLiteral("Check Key & Load Models"));
    }
    // Gives the control now on top of the stack, which is the text field named aiModel until a
    // check brings a list of models, and a picker afterwards.
    QWidget* modelControl(AISettings& page)
    {
        return child<QStackedWidget>(page, QStringLiteral("modelControl"))->currentWidget();
    }
    // Writes straight to the table without telling the page, so call it before open(). Either
    // token count may be missing, as for an answer that reported no usage.
    void addInteraction(const QString& projectID, std::optional<qint64> input, std::optional<qint64> output)
    {
        AIInteractionRecord record;
        record.id = makeIdentifier();
        record.projectID = projectID;
        record.inputText = QStringLiteral("Statement");
        record.outputJSON = QStringLiteral("{}");
        record.outputLanguage = QStringLiteral("en");
        record.provider = QStringLiteral("openai");
        record.model = QStringLiteral("gpt-5.4-mini");
        record.usage.inputTokens = input;
        record.usage.outputTokens = output;
        record.createdAt = QDateTime::currentDateTimeUtc();
        await(AIInteractionRepository{ai->db}.insert(record));
    }

    FakeOpenAIServer server;
    std::unique_ptr<AIEnvironment> ai;
};

TEST_F(AISettingsTest, CheckWithoutAKeyShowsTheMissingKeyTextAndKeepsTheTextField)
{
    auto page = open();
    // The signal that tells others to drop the key they hold. It has to come with each check,
    // whatever its outcome.
    QSignalSpy forgotten(ai.get(), &SettingsEnvironment::openAIKeyCheckStarted);
    checkKey(*page);
    EXPECT_EQ(forgotten.size(), 1);
    EXPECT_FALSE(page->checkOK());
    EXPECT_EQ(page->checkResult(), QStringLiteral("No OpenAI API key. Add it in Settings → AI."));
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("checkResult"))->text(),
              QStringLiteral("No OpenAI API key. Add it in Settings → AI."));
    EXPECT_EQ(modelControl(*page)->objectName(), QStringLiteral("aiModel"));
    // The missing key is noticed before anything is sent.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(AISettingsTest, ARejectedKeyShowsTheServicesVerdictAndStillClearsTheAssistantsKey)
{
    KeychainStore::save(QStringLiteral("sk-revoked"), Service::openAI, account);
    // Answers are queued before the check starts, so the request finds one waiting.
    server.enqueue(Route::models, Answer::json(401, FakeOpenAIServer::error(QStringLiteral("Incorrect API key"),
                                                                             QStringLiteral("invalid_api_key"))));
    auto page = open();
    QSignalSpy forgotten(ai.get(), &SettingsEnvironment::openAIKeyCheckStarted);
    checkKey(*page);
    EXPECT_EQ(forgotten.size(), 1);
    ASSERT_EQ(server.requestCount(Route::models), 1);
    // Shows that the key sent is the one in the keyring, saved before the page was opened.
    EXPECT_EQ(server.request().headers.value("authorization"), QByteArray("Bearer sk-revoked"));
    EXPECT_FALSE(page->checkOK());
    EXPECT_EQ(page->checkResult(), QStringLiteral("OpenAI rejected the API key. Replace it in Settings → AI."));
    // A rejected key brings no models, so the text field stays.
    EXPECT_EQ(modelControl(*page)->objectName(), QStringLiteral("aiModel"));
}

TEST_F(AISettingsTest, TheServicesMessageIsShownAsTextInAtMostTwoLines)
{
    KeychainStore::save(QStringLiteral("sk-good"), Service::openAI, account);
    QString message = QStringLiteral("<a href=\"https://example.invalid/\">Read <b>this</b></a> <img src=\"/tmp/x.png\">");
    // Adds 40 lines to the first one. The 41 lines are far more than the label may show, so it has
    // to cut them.
    for (int i = 0; i < 40; ++i)
        message += QStringLiteral("\nLine %1 of the service's explanation of what went wrong.").arg(i);
    server.enqueue(Route::models, Answer::json(400, FakeOpenAIServer::error(message)));
    auto page = open();
    checkKey(*page);

    ASSERT_FALSE(page->checkOK());
    ASSERT_TRUE(page->checkResult()->contains(QStringLiteral("<a href=")));
    auto* result = child<ElidedLabel>(*page, QStringLiteral("checkResult"));
    EXPECT_EQ(result->fullText(), *page->checkResult());
    // Literal text: the markup shows as typed, nothing is linked or loaded.
    ASSERT_TRUE(spinUntil([&] { return result->isElided(); })); // once laid out in its row
    EXPECT_TRUE(ShownText::of(result).contains(QStringLiteral("<a href=\"https://example.invalid/\">Read <b>this</b>")));
    const int lineSpacing = QFontMetrics(result->font()).lineSpacing();
    // Less than three line heights allows two lines and a small margin, but no third line.
    EXPECT_LT(result->heightForWidth(result->width()), 3 * lineSpacing);
    EXPECT_LT(result->height(), 3 * lineSpacing);
    // The label is cut, so the tooltip is where the whole message can be read, again as plain
    // text.
    EXPECT_EQ(ShownText::ofToolTip(result->toolTip()), *page->checkResult());
}

TEST_F(AISettingsTest, ASuccessfulCheckTurnsTheModelFieldIntoAPickerThatKeepsAnUnlistedModel)
{
    KeychainStore::save(QStringLiteral("sk-good"), Service::openAI, account);
    QStringList ids;
    // The number is padded to two digits, giving gpt-4.01 to gpt-4.12.
    for (int i = 1; i <= 12; ++i)
        ids << QStringLiteral("gpt-4.%1").arg(i, 2, 10, QLatin1Char('0'));
    server.enqueue(Route::models, Answer::json(200, FakeOpenAIServer::models(ids)));
    // Deliberately not among the twelve, so the picker has to find room for a model the service
    // does not list.
    preferences->setAiModel(QStringLiteral("gpt-5.4-mini"));
    auto page = open();
    checkKey(*page);

    EXPECT_TRUE(page->checkOK());
    EXPECT_EQ(page->checkResult(), QStringLiteral("Key works · 12 models available"));
    EXPECT_EQ(page->models().size(), 12);
    auto* picker = qobject_cast<QComboBox*>(modelControl(*page));
    ASSERT_NE(picker, nullptr);
    // Twelve listed models and the saved one, which is put first and marked. Without that entry
    // the picker would show a model that is not in use.
    ASSERT_EQ(picker->count(), 13);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("gpt-5.4-mini (not available)"));
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->itemText(1), QStringLiteral("gpt-4.01"));

    // Choosing a listed model stores it; the unlisted entry goes away.
    picker->setCurrentIndex(3);
    // Qt sends activated only when the user chooses, not for setCurrentIndex(), so it is sent by
    // hand. Index 3 is gpt-4.03 because the unlisted model holds index 0.
    emit picker->activated(3);
    EXPECT_EQ(preferences->aiModel(), QStringLiteral("gpt-4.03"));
    EXPECT_EQ(stored(QStringLiteral("ai.model")).toString(), QStringLiteral("gpt-4.03"));
    // With the unlisted entry gone the rows move up by one, so the choice is checked by its text
    // and not by its index.
    EXPECT_EQ(picker->count(), 12);
    EXPECT_EQ(picker->currentText(), QStringLiteral("gpt-4.03"));

    // A failed check later keeps the list it had.
    server.enqueue(Route::models, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    checkKey(*page);
    EXPECT_FALSE(page->checkOK());
    EXPECT_EQ(page->models().size(), 12);
    // The same object as before: a failed check neither brings the text field back nor builds a
    // new picker.
    EXPECT_EQ(modelControl(*page), picker);
}

// The pressed button is disabled while it checks: the focus waits beside it,
// never in the next field (where Return or a digit would change a setting), and
// comes back to it afterwards.
TEST_F(AISettingsTest, TheFocusStaysWithTheCheckButtonThroughACheck)
{
    KeychainStore::save(QStringLiteral("sk-good"), Service::openAI, account);
    server.enqueue(Route::models, Answer::json(200, FakeOpenAIServer::models({QStringLiteral("gpt-4.01")})));
    auto page = open();
    page->activateWindow();
    auto* button = child<QPushButton>(*page, QStringLiteral("check"));
    button->setFocus();
    ASSERT_EQ(page->focusWidget(), button);
    // Kept to compare at the end, when a digit typed in the wrong place would have changed it.
    const int tokens = preferences->aiMaxOutputTokens();

    QSignalSpy finished(page.get(), &AISettings::checkFinished);
    // Pressed by key and not by click(), because this is the case where the user's focus is on the
    // button.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(page->isChecking());
    // Qt moves the focus onward when the widget holding it is disabled, and by itself that could
    // end in a field that takes input.
    QWidget* holder = page->focusWidget();
    EXPECT_FALSE(qobject_cast<QAbstractSpinBox*>(holder)) << holder->objectName().toStdString();
    EXPECT_FALSE(qobject_cast<QLineEdit*>(holder));
    EXPECT_FALSE(qobject_cast<QComboBox*>(holder));
    ASSERT_TRUE(spinUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_TRUE(page->checkOK());
    EXPECT_EQ(page->focusWidget(), button);
    // If the focus had landed in the token field, the 9 would have gone into its number.
    QTest::keyClick(page->focusWidget(), Qt::Key_9);
    EXPECT_EQ(preferences->aiMaxOutputTokens(), tokens);
}

TEST_F(AISettingsTest, ModelItemsAndTexts)
{
    using Item = AISettings::ModelItem;
    // The chosen model is in the list, so no extra entry is added. Each item holds its text first
    // and then the value to store.
    EXPECT_EQ(AISettings::modelItems({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")),
              (std::vector<Item>{{QStringLiteral("a"), QStringLiteral("a")}, {QStringLiteral("b"), QStringLiteral("b")}}));
    // An empty model name counts as unlisted too: it gets the marked entry at the front, with an
    // empty value behind it.
    EXPECT_EQ(AISettings::modelItems({QStringLiteral("a")}, QString()),
              (std::vector<Item>{{QStringLiteral(" (not available)"), QString()}, {QStringLiteral("a"), QStringLiteral("a")}}));
    EXPECT_EQ(AISettings::checkSucceededText(1), QStringLiteral("Key works · 1 models available"));

    // Parts of a thousand are dropped and not rounded, so 6500 shows as 6k.
    const std::pair<int, const char*> contexts[] = {
        {1000, "1k characters"}, {6000, "6k characters"}, {6500, "6k characters"}, {30000, "30k characters"}};
    for (const auto& [value, text] : contexts)
        EXPECT_EQ(AISettings::contextText(value), QString::fromUtf8(text)) << value;

    // In order: the number of requests, the input tokens and the output tokens.
    const AIInteractionRepository::Totals totals{3, 12345, 6789};
    EXPECT_EQ(AISettings::tokensText(totals, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("12,345 in · 6,789 out"));
    EXPECT_EQ(AISettings::tokensText(totals, QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("12.345 in · 6.789 out"));
}

TEST_F(AISettingsTest, SteppersCoverTheirRangesAndStoreAtOnce)
{
    // Lies between two steps of 1000, to show that opening the page does not round a stored value.
    preferences->setAiContextChars(6500);
    auto page = open();
    auto* tokens = child<QSpinBox>(*page, QStringLiteral("aiMaxOutputTokens"));
    auto* context = child<QSpinBox>(*page, QStringLiteral("aiContextChars"));
    struct Case {
        QSpinBox* box;
        int minimum, maximum, step;
    };
    for (const Case& c : {Case{tokens, 300, 8000, 100}, Case{context, 1000, 30000, 1000}}) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        EXPECT_EQ(c.box->minimum(), c.minimum);
        EXPECT_EQ(c.box->maximum(), c.maximum);
        EXPECT_EQ(c.box->singleStep(), c.step);
    }
    EXPECT_EQ(tokens->text(), QStringLiteral("1200 tokens"));
    EXPECT_EQ(context->text(), QStringLiteral("6k characters"));
    EXPECT_EQ(preferences->aiContextChars(), 6500); // shown, not rewritten

    // 6500 plus the step of 1000 gives 7500. A field holding the 6k it shows would have given
    // 7000.
    context->stepUp();
    EXPECT_EQ(preferences->aiContextChars(), 7500);
    context->setValue(30000);
    EXPECT_EQ(context->text(), QStringLiteral("30k characters"));
    // Read from the stored settings, so the value is saved on the change itself and needs no
    // closing of the page.
    EXPECT_EQ(stored(QStringLiteral("ai.contextChars")).toInt(), 30000);
    tokens->stepUp();
    EXPECT_EQ(stored(QStringLiteral("ai.maxOutputTokens")).toInt(), 1300);
}

TEST_F(AISettingsTest, HistoryTotalsAndClearing)
{
    const QString first = SampleRows::project(*ai->db, QStringLiteral("First"));
    const QString second = SampleRows::project(*ai->db, QStringLiteral("Second"));
    addInteraction(first, 12000, 6000);
    addInteraction(second, 345, 789);
    // Has no token counts: it adds one to the requests and nothing to the sums. Input is 12000 +
    // 345 = 12345 and output is 6000 + 789 = 6789.
    addInteraction(second, std::nullopt, std::nullopt);
    // The labels follow the default locale, so it is fixed before the page opens and set back at
    // the end for the tests that come after.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto page = open();

    EXPECT_EQ(page->totals(), (AIInteractionRepository::Totals{3, 12345, 6789}));
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("savedRequests"))->text(), QStringLiteral("3"));
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("tokensUsed"))->text(), QStringLiteral("12,345 in · 6,789 out"));
    auto* clear = child<QPushButton>(*page, QStringLiteral("clearHistory"));
    ASSERT_TRUE(clear->isEnabled());

    clear->click();
    // The question is found right after the click, so it must open without blocking. Otherwise
    // click() would not return until someone answered.
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Removes every saved AI request and answer from this computer."));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Clear all AI history?"));
    // Made before the button is pressed, because the totals are loaded once more when the history
    // has been cleared.
    QSignalSpy loaded(page.get(), &AISettings::totalsLoaded);
    for (QAbstractButton* button : box->buttons()) {
        // The button is picked by its role, as its place in the box differs between platforms.
        if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
            EXPECT_EQ(button->text(), QStringLiteral("Clear History"));
            button->click();
        }
    }
    ASSERT_TRUE(spinUntil([&] { return !loaded.isEmpty(); }, 20000));
    EXPECT_EQ(page->totals(), (AIInteractionRepository::Totals{0, 0, 0}));
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("tokensUsed"))->text(), QStringLiteral("0 in · 0 out"));
    EXPECT_FALSE(clear->isEnabled());
    // Every project's history is gone; the projects stay.
    EXPECT_TRUE(await(ai->db->query(QStringLiteral("SELECT id FROM ai_interactions"))).empty());
    EXPECT_EQ(await(ai->db->query(QStringLiteral("SELECT id FROM projects"))).size(), 2u);
    QLocale::setDefault(QLocale::c());
}

TEST_F(AISettingsTest, AFailingTotalsQueryShowsZeros)
{
    addInteraction(SampleRows::project(*ai->db), 10, 10);
    // With the table gone the totals query fails. open() still waits for totalsLoaded, so the
    // signal has to come after a failure too.
    await(ai->db->execute(QStringLiteral("DROP TABLE ai_interactions")));
    auto page = open();
    EXPECT_EQ(page->totals(), (AIInteractionRepository::Totals{0, 0, 0}));
    EXPECT_FALSE(child<QPushButton>(*page, QStringLiteral("clearHistory"))->isEnabled());
}

TEST_F(AISettingsTest, ClosingThePageDuringACheckIsSafe)
{
    KeychainStore::save(QStringLiteral("sk-good"), Service::openAI, account);
    // Held back long enough that the page is surely gone when it comes; the check
    // below says so if it was not.
    server.enqueue(Route::models, Answer::json(200, FakeOpenAIServer::models({QStringLiteral("gpt-4o")}),
                                               std::chrono::milliseconds(1000)));
    auto page = open();
    // The check the button starts, kept so the test can wait for its end.
    QCoro::Task<> checking = page->check();
    // Once the request has arrived, the check is waiting for an answer held back by one second,
    // which leaves time to destroy the page.
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_FALSE(checking.isReady()) << "the answer came before the page was closed";
    // Destroys the page while its check is suspended. The task is held by the test, so it outlives
    // the page and can still be awaited.
    page.reset();
    // The answer arrives for a page that is gone: the check ends without touching it.
    await(std::move(checking), std::chrono::seconds(60));
}

// The real keyring, the real assistant and the settings' hook between them.
TEST_F(AISettingsTest, TheAssistantReadsTheKeyringAgainAfterACheckAndAfterTheKeyIsRemoved)
{
    ProjectStore projects(ProjectRepository{ai->db});
    FakeAssistantSession session;
    AssistantController::Services services;
    const QUrl base = server.baseAddress();
    // The address is copied into the function, which runs later, whenever the assistant needs a
    // client for a key.
    services.makeLLM = [base](const QString& key, const QString& model) -> std::shared_ptr<LLMProvider> {
        return std::make_shared<OpenAIProvider>(model, key, base);
    };
    AssistantController assistant(session, projects, *preferences, std::nullopt, services);
    // Joins the two: from here on the environment's signal makes the assistant forget its key.
    // Without it the cached key would survive the check below.
    AISettings::forgetAssistantKey(*ai, assistant);
    ExplanationResponse answer;
    answer.simpleExplanation = QStringLiteral("They want it on Friday.");
    // A standing answer instead of a queued one, since several explanations are asked for in this
    // test.
    server.setResponder(Route::chatCompletions, [answer](const FakeOpenAIServer::Request&) {
        return Answer::json(200, FakeOpenAIServer::completion(QString::fromUtf8(answer.toJSON())));
    });
    // Asks for one explanation and waits for its end, good or bad. The wait relies on explain()
    // having set the loading state before it returns, or it would end at once on the previous
    // result.
    const auto explain = [&](const QString& text) {
        assistant.explain(session.add(text));
        EXPECT_TRUE(spinUntil([&] { return !assistant.explanation().isLoading(); }, 20000));
    };

    KeychainStore::save(QStringLiteral("sk-first"), Service::openAI, account);
    explain(QStringLiteral("Can we ship on Friday?"));
    EXPECT_TRUE(assistant.explanation().isLoaded());
    EXPECT_EQ(assistant.cachedKey(), QStringLiteral("sk-first"));

    // A check, even a failing one, makes the assistant read the keyring again.
    auto page = open();
    server.enqueue(Route::models, Answer::json(500, FakeOpenAIServer::error(QStringLiteral("down"))));
    checkKey(*page);
    EXPECT_FALSE(page->checkOK());
    // The key in the keyring has not changed and the check failed, yet the cached one is gone and
    // is read again on the next request.
    EXPECT_EQ(assistant.cachedKey(), std::nullopt);
    explain(QStringLiteral("And the tests?"));
    EXPECT_EQ(assistant.cachedKey(), QStringLiteral("sk-first"));

    // Removing the key in the settings: the next request has none.
    auto* row = page->findChild<APIKeyRow*>(QStringLiteral("apiKeyRow"));
    ASSERT_NE(row, nullptr);
    // The row looks for the key in the background, so its remove button is used only after the key
    // has been found.
    ASSERT_TRUE(spinUntil([&] { return row->isPresent(); }, 20000));
    QSignalSpy settled(row, &APIKeyRow::settled);
    child<QPushButton>(*row, QStringLiteral("remove"))->click();
    // Waits for the signal and for the row to be idle, so the key is really gone from the keyring
    // before the next request.
    ASSERT_TRUE(spinUntil([&] { return !settled.isEmpty() && !row->isBusy(); }, 20000));
    EXPECT_FALSE(row->isPresent());
    EXPECT_EQ(assistant.cachedKey(), std::nullopt);
    // Counted before the last request. An equal count afterwards proves that the missing key
    // stopped it before anything was sent.
    const int requestsBefore = server.requestCount(Route::chatCompletions);
    explain(QStringLiteral("Who owns the release?"));
    ASSERT_TRUE(assistant.explanation().isFailed());
    EXPECT_EQ(assistant.explanation().message(), QStringLiteral("No OpenAI API key. Add it in Settings → AI."));
    EXPECT_EQ(server.requestCount(Route::chatCompletions), requestsBefore);
}

} // namespace
