/*
 * Tests the reporting of API usage and its cost, from the arithmetic up to the settings page over
 * a real database. Usage rows hold requests, tokens and audio seconds per service, purpose and
 * model, while prices are kept per service and model; a row without a usable price has no cost.
 * The first tests check costs, price storage, texts and period limits without a page. The page
 * tests open the page over the database, wait for its loaded signal and find widgets by object
 * name. Typed prices go to a settings file, which the tests read back through a second settings
 * object.
 */
#include "Features/Settings/UsageSettings.h"

#include "Core/Models/DateCoding.h"
#include "Persistence/Database/Database.h"
#include "Persistence/Migrations/Migrations.h"
#include "SettingsFixture.h"

#include <QFormLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using Period = UsageReport::Period;
using Price = UsagePrices::Price;

// The audio length is in seconds and comes last, so that token rows can leave it out.
UsageMeter::Row row(const char* service, const char* purpose, const char* model, qint64 requests, qint64 in,
                    qint64 out, double audio = 0)
{
    return {QString::fromUtf8(service), QString::fromUtf8(purpose), QString::fromUtf8(model), requests, in, out, audio};
}

TEST(UsagePricesTest, CostOfARow)
{
    const auto chat = row("openai", "reply", "gpt-x", 3, 2'000'000, 500'000);
    const auto speech = row("deepgram", "transcription", "nova-3", 2, 0, 0, 90);
    const auto other = row("acme", "reply", "m", 1, 1'000'000, 1'000'000);
    struct Case {
        const char* name;
        UsageMeter::Row row;
        std::optional<Price> price;
        std::optional<double> cost;
    };
    // Tokens are priced per million and speech per minute. Chat with both prices costs 2 × 2.0 +
    // 0.5 × 8.0 = 8; with the output price alone it costs 0.5 × 10 = 5, the missing side counting
    // as nothing. Speech of 90 seconds at 0.5 costs 1.5 × 0.5 = 0.75 and takes its price from the
    // input side, so an output price alone gives no cost. A price of 0 gives a cost of 0, which
    // differs from having none.
    const Case cases[] = {
        {"no price", chat, std::nullopt, std::nullopt},
        {"both sides", chat, Price{2.0, 8.0}, 2.0 * 2 + 0.5 * 8},
        {"input only, zero", chat, Price{0.0, std::nullopt}, 0.0},
        {"output only", chat, Price{std::nullopt, 10.0}, 5.0},
        {"speech per minute", speech, Price{0.5, std::nullopt}, 0.75},
        {"speech with output only", speech, Price{std::nullopt, 3.0}, std::nullopt},
        {"unknown service by tokens", other, Price{1.0, 2.0}, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsagePrices prices;
        if (c.price)
            prices.byModel[UsagePrices::key(c.row)] = *c.price;
        const auto cost = prices.cost(c.row);
        // Must stop the test on a mismatch, because the expected cost is dereferenced below.
        ASSERT_EQ(cost.has_value(), c.cost.has_value());
        if (cost) {
            EXPECT_DOUBLE_EQ(*cost, *c.cost);
        }
    }
    // An empty price is no price at all.
    UsagePrices empty;
    // Written straight into the map, because set() does not keep a price with neither side and the
    // cost rule would go untested.
    empty.byModel[UsagePrices::key(chat)] = Price{};
    EXPECT_EQ(empty.cost(chat), std::nullopt);
}

TEST(UsagePricesTest, TotalIsNoneWithoutAnyCostAndZeroWithZeroCosts)
{
    const std::vector rows{row("openai", "reply", "a", 1, 1000, 0), row("openai", "reply", "b", 1, 1000, 0)};
    UsagePrices prices;
    EXPECT_EQ(UsageReport::total(rows, prices), std::nullopt);
    // Row b still has no price and is left out of the sum, so one known cost of zero is enough for
    // a total. Once b is priced at 1,000 per million, its 1,000 tokens add 1.0.
    prices.set(QStringLiteral("openai:a"), Price{0.0, std::nullopt});
    EXPECT_EQ(UsageReport::total(rows, prices), 0.0);
    prices.set(QStringLiteral("openai:b"), Price{1000.0, std::nullopt});
    EXPECT_DOUBLE_EQ(*UsageReport::total(rows, prices), 1.0);
}

TEST(UsagePricesTest, StoredAsJsonWithMissingSidesLeftOut)
{
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    EXPECT_EQ(UsagePrices::load(settings), UsagePrices{});

    UsagePrices prices;
    prices.set(QStringLiteral("openai:gpt-x"), Price{2.5, std::nullopt});
    prices.set(QStringLiteral("deepgram:nova-3"), Price{0.0043, std::nullopt});
    prices.set(QStringLiteral("openai:gpt-y"), Price{1.0, 4.0});
    // A price with neither side is not kept, so this key is missing from the stored models below.
    prices.set(QStringLiteral("openai:gone"), Price{});
    prices.save(settings);
    const QJsonObject json = QJsonDocument::fromJson(settings.value(QStringLiteral("usage.prices")).toByteArray()).object();
    const QJsonObject models = json.value(QStringLiteral("byModel")).toObject();
    EXPECT_EQ(models.keys(), (QStringList{QStringLiteral("deepgram:nova-3"), QStringLiteral("openai:gpt-x"),
                                          QStringLiteral("openai:gpt-y")}));
    EXPECT_EQ(models.value(QStringLiteral("openai:gpt-x")).toObject().keys(), QStringList{QStringLiteral("input")});
    EXPECT_EQ(UsagePrices::load(settings), prices);

    // Infinity cannot be written in JSON: that side is not kept.
    UsagePrices odd;
    odd.set(QStringLiteral("openai:z"), Price{std::numeric_limits<double>::infinity(), 1.0});
    EXPECT_EQ(UsagePrices::fromJson(odd.toJson())->byModel.at(QStringLiteral("openai:z")), (Price{std::nullopt, 1.0}));

    // Text that is not JSON, a missing byModel or a wrong type at one of the levels tried here
    // makes load return no prices instead of failing.
    for (const char* bad : {"not json", "[]", "{}", R"({"byModel":[]})", R"({"byModel":{"k":{"input":"1"}}})",
                            R"({"byModel":{"k":5}})"}) {
        settings.setValue(QStringLiteral("usage.prices"), QByteArray(bad));
        EXPECT_EQ(UsagePrices::load(settings), UsagePrices{}) << bad;
    }
    // Unknown members are ignored and a missing side is accepted, so this one loads.
    settings.setValue(QStringLiteral("usage.prices"), QByteArray(R"({"byModel":{"openai:m":{"output":2}},"extra":1})"));
    EXPECT_EQ(UsagePrices::load(settings).byModel.at(QStringLiteral("openai:m")), (Price{std::nullopt, 2.0}));
}

TEST(UsageReportTest, Texts)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(UsageReport::amountText(row("openai", "reply", "m", 1234, 5'678'901, 2345), us),
              QStringLiteral("1,234 req · 5,678,901 in · 2,345 out"));
    EXPECT_EQ(UsageReport::amountText(row("openai", "embedding", "m", 3, 900, 0), us), QStringLiteral("3 req · 900 in"));
    // 125 / 60 = 2.083 minutes, rounded to one decimal; the request count is not shown for speech.
    EXPECT_EQ(UsageReport::amountText(row("deepgram", "transcription", "nova-3", 1, 0, 0, 125), us),
              QStringLiteral("2.1 min"));
    EXPECT_EQ(UsageReport::amountText(row("deepgram", "transcription", "nova-3", 1, 0, 0, 125),
                                      QLocale(QLocale::German, QLocale::Germany)),
              QStringLiteral("2,1 min"));

    EXPECT_EQ(UsageReport::purposeLine(row("openai", "reply", "gpt-x", 1, 1, 1)), QStringLiteral("Reply suggestions"));
    EXPECT_EQ(UsageReport::serviceLine(row("openai", "reply", "gpt-x", 1, 1, 1)), QStringLiteral("OpenAI · gpt-x"));
    EXPECT_EQ(UsageReport::serviceLine(row("deepgram", "transcription", "nova-3", 1, 0, 0)),
              QStringLiteral("Deepgram · nova-3"));
    EXPECT_EQ(UsageReport::serviceLine(row("acme", "x", "m", 1, 0, 0)), QStringLiteral("Deepgram · m"));

    // A cost has at least two and at most four decimals, a total exactly two: 1.23456 becomes
    // $1.2346 as a cost and $1.23 as a total.
    EXPECT_EQ(UsageReport::costText(0, us), QStringLiteral("$0.00"));
    EXPECT_EQ(UsageReport::costText(0.0125, us), QStringLiteral("$0.0125"));
    EXPECT_EQ(UsageReport::costText(1.23456, us), QStringLiteral("$1.2346"));
    EXPECT_EQ(UsageReport::costText(3.1, us), QStringLiteral("$3.10"));
    EXPECT_EQ(UsageReport::totalText(1.23456, us), QStringLiteral("$1.23"));
    EXPECT_EQ(UsageReport::totalText(1234.5, us), QStringLiteral("$1,234.50"));

    // The label is what follows the first colon, so a model name may contain colons itself.
    // Without a colon the key is shown whole, and with nothing after the colon the part before it
    // is shown.
    EXPECT_EQ(UsageReport::priceLabel(QStringLiteral("openai:gpt-x")), QStringLiteral("gpt-x"));
    EXPECT_EQ(UsageReport::priceLabel(QStringLiteral("openai:ft:gpt:x")), QStringLiteral("ft:gpt:x"));
    EXPECT_EQ(UsageReport::priceLabel(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(UsageReport::priceLabel(QStringLiteral("openai:")), QStringLiteral("openai"));
    EXPECT_TRUE(UsageReport::isSpeechKey(QStringLiteral("deepgram:nova-3")));
    EXPECT_FALSE(UsageReport::isSpeechKey(QStringLiteral("openai:deepgram:x")));

    UsagePrices prices;
    prices.set(QStringLiteral("openai:z"), Price{1.0, std::nullopt});
    prices.set(QStringLiteral("deepgram:nova-3"), Price{0.1, std::nullopt});
    // The keys of the rows and of the stored prices are merged, sorted and without duplicates:
    // openai:a occurs for two purposes but is listed once, and openai:z is there through its price
    // alone.
    EXPECT_EQ(UsageReport::priceKeys({row("openai", "reply", "a", 1, 1, 1), row("openai", "explanation", "a", 1, 1, 1),
                                      row("deepgram", "transcription", "nova-3", 1, 0, 0)},
                                     prices),
              (QStringList{QStringLiteral("deepgram:nova-3"), QStringLiteral("openai:a"), QStringLiteral("openai:z")}));
}

TEST(UsageReportTest, PeriodsStartWhereTheyShould)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime now(QDate(2026, 3, 1), QTime(0, 30), berlin); // just after midnight on the 1st, local time
    EXPECT_EQ(UsageReport::since(Period::month, now.toUTC(), berlin),
              QDateTime(QDate(2026, 3, 1), QTime(0, 0), berlin).toUTC());
    // Berlin is one hour ahead of UTC here, so in UTC it is still 23:30 on the last day of
    // February. The month must start at local midnight, which is 23:00 UTC that day; counting in
    // UTC would go back to the start of February instead.
    EXPECT_EQ(UsageReport::since(Period::month, now.toUTC(), berlin)->toString(Qt::ISODate),
              QStringLiteral("2026-02-28T23:00:00Z"));
    // 30 days of 86,400 seconds are 2,592,000 seconds, counted back from now and not from a
    // midnight.
    EXPECT_EQ(UsageReport::since(Period::days30, now.toUTC(), berlin), now.toUTC().addSecs(-2'592'000));
    EXPECT_EQ(UsageReport::since(Period::all, now.toUTC(), berlin), std::nullopt);
    EXPECT_EQ(UsageReport::title(Period::month), QStringLiteral("This month"));
    EXPECT_EQ(UsageReport::title(Period::days30), QStringLiteral("Last 30 days"));
    EXPECT_EQ(UsageReport::title(Period::all), QStringLiteral("All time"));
}

// ---- The page over a real database.

class UsageSettingsTest : public SettingsFixture {
protected:
    // The default locale is set before a page is made, because the page's numbers are expected in
    // US form. The tables must exist before usage is written or read, so the migrations are
    // awaited before the meter is attached.
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SettingsFixture::SetUp();
        db = std::make_shared<Database>(folder.filePath(QStringLiteral("brennovale.sqlite")));
        await(db->migrate(Migrations::all()));
        meter.attach(db);
    }
    // The default locale holds for the whole process, so it is set to C for the tests that follow.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // Writes a usage row directly, bypassing the meter, so that a test can choose its time. Each
    // row counts as one request, and the time is turned into text by DateCoding.
    void insert(const char* service, const char* purpose, const char* model, qint64 in, qint64 out, double audio,
                const QDateTime& at)
    {
        await(db->execute(QStringLiteral("INSERT INTO api_usage (service, purpose, model, requests, input_tokens, "
                                         "output_tokens, audio_seconds, created_at) VALUES (?, ?, ?, 1, ?, ?, ?, ?)"),
                          {QString::fromUtf8(service), QString::fromUtf8(purpose), QString::fromUtf8(model), in, out,
                           audio, DateCoding::string(at)}));
    }

    QString pricesPath() const { return folder.filePath(QStringLiteral("standard.ini")); }
    // The spy is attached before show(), so that the first load cannot be missed. The wait uses
    // EXPECT because a function with a return value cannot contain a googletest ASSERT.
    std::unique_ptr<UsageSettings> open()
    {
        auto page = std::make_unique<UsageSettings>(meter, std::make_unique<QSettings>(pricesPath(), QSettings::IniFormat));
        QSignalSpy loaded(page.get(), &UsageSettings::loaded);
        page->show();
        EXPECT_TRUE(spinUntil([&] { return loaded.count() > 0; }));
        return page;
    }
    // A new spy per switch leaves earlier loads out of the count. A failing ASSERT leaves just
    // this helper, and the calling test goes on after it.
    void switchTo(UsageSettings& page, Period period)
    {
        QSignalSpy loaded(&page, &UsageSettings::loaded);
        child<QPushButton>(page, QStringLiteral("period.%1").arg(int(period)))->click();
        ASSERT_TRUE(spinUntil([&] { return loaded.count() > 0; }));
    }
    // Gives an empty string for a missing label, so that a comparison fails with a readable
    // message instead of a crash.
    QString text(UsageSettings& page, const QString& name)
    {
        auto* label = page.findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    // setText() does not emit textEdited, so the signal is sent by hand. Processing events
    // afterwards lets updates that are already queued run before the test reads the page.
    void typePrice(UsageSettings& page, const QString& field, const QString& value)
    {
        auto* edit = child<QLineEdit>(page, field);
        ASSERT_NE(edit, nullptr);
        edit->setText(value);
        emit edit->textEdited(value);
        QCoreApplication::processEvents();
    }

    std::shared_ptr<Database> db;
    UsageMeter meter;
};

TEST_F(UsageSettingsTest, EmptyPeriodSaysSoAndShowsNoTotal)
{
    auto page = open();
    EXPECT_EQ(page->period(), Period::month);
    EXPECT_EQ(text(*page, QStringLiteral("noUsage")), QStringLiteral("No API usage recorded in this period."));
    // Without usage there is no total label at all, rather than one showing zero.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("total")), nullptr);
}

TEST_F(UsageSettingsTest, RowsSumsAndCostsForEachPeriod)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two rows with the same service, purpose and model are summed into one line: 2 requests,
    // 1,500 tokens in and 300 out. The 600 seconds of speech make 10.0 minutes.
    insert("openai", "reply", "gpt-x", 1000, 200, 0, now);
    insert("openai", "reply", "gpt-x", 500, 100, 0, now);
    insert("deepgram", "transcription", "nova-3", 0, 0, 600, now);
    insert("openai", "embedding", "emb", 40000, 0, 0, now.addDays(-40)); // only in all time
    auto page = open();

    const QString reply = QStringLiteral("openai|reply|gpt-x");
    const QString speech = QStringLiteral("deepgram|transcription|nova-3");
    const QString embedding = QStringLiteral("openai|embedding|emb");
    EXPECT_EQ(text(*page, QStringLiteral("label.") + reply), QStringLiteral("Reply suggestions\nOpenAI · gpt-x"));
    EXPECT_EQ(text(*page, QStringLiteral("amount.") + reply), QStringLiteral("2 req · 1,500 in · 300 out"));
    EXPECT_EQ(text(*page, QStringLiteral("label.") + speech), QStringLiteral("Live transcription\nDeepgram · nova-3"));
    EXPECT_EQ(text(*page, QStringLiteral("amount.") + speech), QStringLiteral("10.0 min"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("amount.") + embedding), nullptr);
    // No price is set yet, so there is usage but no total.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("total")), nullptr);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("noUsage")), nullptr);

    // One price row per model of the period, speech rows with one field.
    EXPECT_NE(page->findChild<QLineEdit*>(QStringLiteral("price.openai:gpt-x.input")), nullptr);
    EXPECT_NE(page->findChild<QLineEdit*>(QStringLiteral("price.openai:gpt-x.output")), nullptr);
    EXPECT_NE(page->findChild<QLineEdit*>(QStringLiteral("price.deepgram:nova-3.per min")), nullptr);
    EXPECT_EQ(page->findChild<QLineEdit*>(QStringLiteral("price.deepgram:nova-3.output")), nullptr);

    typePrice(*page, QStringLiteral("price.openai:gpt-x.input"), QStringLiteral("2"));
    typePrice(*page, QStringLiteral("price.openai:gpt-x.output"), QStringLiteral("10"));
    typePrice(*page, QStringLiteral("price.deepgram:nova-3.per min"), QStringLiteral("0.0043"));
    // 1,500 × 2 / 1M + 300 × 10 / 1M = 0.006; 10 min × 0.0043 = 0.043.
    EXPECT_EQ(text(*page, QStringLiteral("cost.") + reply), QStringLiteral("$0.006"));
    EXPECT_EQ(text(*page, QStringLiteral("cost.") + speech), QStringLiteral("$0.043"));
    // 0.006 + 0.043 = 0.049, rounded to two decimals.
    EXPECT_EQ(text(*page, QStringLiteral("total")), QStringLiteral("$0.05"));
    // Stored as typed, at once.
    const UsagePrices stored = UsagePrices::load(QSettings(pricesPath(), QSettings::IniFormat));
    EXPECT_EQ(stored.byModel.at(QStringLiteral("openai:gpt-x")), (Price{2.0, 10.0}));
    EXPECT_EQ(stored.byModel.at(QStringLiteral("deepgram:nova-3")), (Price{0.0043, std::nullopt}));

    switchTo(*page, Period::all);
    EXPECT_EQ(text(*page, QStringLiteral("amount.") + embedding), QStringLiteral("1 req · 40,000 in"));
    EXPECT_EQ(text(*page, QStringLiteral("label.") + embedding), QStringLiteral("Embeddings\nOpenAI · emb"));
    EXPECT_NE(page->findChild<QLineEdit*>(QStringLiteral("price.openai:emb.input")), nullptr);
    // The embedding row has no price, so it appears without changing the total.
    EXPECT_EQ(text(*page, QStringLiteral("total")), QStringLiteral("$0.05"));

    switchTo(*page, Period::days30);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("amount.") + embedding), nullptr);
    EXPECT_NE(page->findChild<QLabel*>(QStringLiteral("amount.") + reply), nullptr);
}

TEST_F(UsageSettingsTest, PricedModelsKeepTheirRowUntilBothSidesAreCleared)
{
    // Stored before the page is opened, so that the page finds it. The temporary QSettings writes
    // the file when it is destroyed at the end of the statement.
    QSettings(pricesPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("usage.prices"), QByteArray(R"({"byModel":{"openai:old":{"input":1,"output":2}}})"));
    auto page = open();
    auto* input = child<QLineEdit>(*page, QStringLiteral("price.openai:old.input"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), QStringLiteral("1"));
    EXPECT_EQ(child<QLineEdit>(*page, QStringLiteral("price.openai:old.output"))->text(), QStringLiteral("2"));

    // Clearing one side removes that side alone; the entry goes when the second is cleared too.
    typePrice(*page, QStringLiteral("price.openai:old.input"), QString());
    EXPECT_EQ(page->prices().byModel.at(QStringLiteral("openai:old")), (Price{std::nullopt, 2.0}));
    typePrice(*page, QStringLiteral("price.openai:old.output"), QString());
    EXPECT_TRUE(page->prices().byModel.empty());
    // Not used in this period: the row goes with its price.
    EXPECT_TRUE(spinUntil([&] { return !page->findChild<QLineEdit*>(QStringLiteral("price.openai:old.input")); }));
    EXPECT_EQ(UsagePrices::load(QSettings(pricesPath(), QSettings::IniFormat)), UsagePrices{});
}

TEST_F(UsageSettingsTest, ResetAsksThenClearsTheCountsAndKeepsThePrices)
{
    insert("openai", "reply", "gpt-x", 10, 1, 0, QDateTime::currentDateTimeUtc());
    auto page = open();
    typePrice(*page, QStringLiteral("price.openai:gpt-x.input"), QStringLiteral("3"));
    // click() returns with the box still open, so the box does not block and the test can find and
    // answer it.
    child<QPushButton>(*page, QStringLiteral("resetCounters"))->click();
    auto* box = page->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Reset usage counters?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Clears the recorded token and audio counts. Prices are kept."));
    QAbstractButton* reset = nullptr;
    for (auto* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::DestructiveRole)
            reset = button;
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text(), QStringLiteral("Reset"));
    // Attached only now, so that it reports the reload after the reset and not the first load.
    QSignalSpy loaded(page.get(), &UsageSettings::loaded);
    reset->click();
    ASSERT_TRUE(spinUntil([&] { return loaded.count() > 0; }));
    EXPECT_TRUE(page->rows().empty());
    EXPECT_EQ(text(*page, QStringLiteral("noUsage")), QStringLiteral("No API usage recorded in this period."));
    // Looks into the table itself, as an empty page alone would not prove that the rows were
    // deleted.
    EXPECT_EQ(await(db->query(QStringLiteral("SELECT * FROM api_usage"), {})).size(), 0u);
    EXPECT_EQ(UsagePrices::load(QSettings(pricesPath(), QSettings::IniFormat)).byModel.size(), 1u);
    // The priced model keeps its entry row.
    EXPECT_NE(page->findChild<QLineEdit*>(QStringLiteral("price.openai:gpt-x.input")), nullptr);
}

TEST_F(UsageSettingsTest, LinksPointAtTheProvidersPages)
{
    auto page = open();
    EXPECT_TRUE(text(*page, QStringLiteral("openAILink")).contains(QStringLiteral("https://platform.openai.com/usage")));
    // The label holds rich text, so the ampersand appears escaped as an entity.
    EXPECT_TRUE(text(*page, QStringLiteral("openAILink")).contains(QStringLiteral("OpenAI pricing &amp; usage")));
    EXPECT_TRUE(text(*page, QStringLiteral("deepgramLink")).contains(QStringLiteral("https://console.deepgram.com/")));
}

} // namespace
