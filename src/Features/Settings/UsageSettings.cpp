/*
 * Shows the usage of a chosen period with estimated costs, and edits the prices behind those
 * estimates. A load waits for the meter, replaces the rows and then refreshes both forms, since
 * the price fields depend on the rows as well as on the stored prices. A price edit is saved at
 * once and redraws the usage rows, while the price fields are refreshed from the event loop. The
 * page may be destroyed while a load or reset waits, so those steps check a QPointer before
 * touching it again.
 */
#include "Features/Settings/UsageSettings.h"

#include "Features/Settings/SettingsForm.h"
#include "Persistence/Repositories/UsageMeter.h"
#include "UI/DesignSystem/Confirmation.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace {

using UsageReport::Period;

constexpr std::array periods{Period::month, Period::days30, Period::all};

// A price field: the locale's plain decimal numbers, nothing negative; an empty
// field is no price.
QLineEdit* priceField(const QString& name, std::optional<double> value, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    // The last part of the object name doubles as the hint: "price.openai:gpt-4.1.input" shows
    // "input", and dots inside the model name do no harm.
    field->setPlaceholderText(name.section(u'.', -1));
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(80);
    // The validator and parsed() both go by the default locale, so they agree on the decimal
    // separator. The field owns the validator.
    auto* validator = new QDoubleValidator(0, std::numeric_limits<double>::max(), 6, field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    field->setValidator(validator);
    // Fifteen significant digits bring a typed 0.1 back as 0.1; seventeen would show the binary
    // rounding.
    if (value)
        field->setText(QLocale().toString(*value, 'g', 15));
    return field;
}

// An empty result has two meanings, told apart by `ok`: blank text is a valid "no price", while
// unreadable text, such as a lone decimal separator, sets `ok` to false so that the caller leaves
// the stored price alone.
std::optional<double> parsed(const QString& text, bool& ok)
{
    ok = true;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

// The prices are read through m_settings, so that member must stay declared before m_prices in the
// class. The meter is not queried here: the page starts with no usage rows, and the first show
// loads them.
UsageSettings::UsageSettings(UsageMeter& meter, std::unique_ptr<QSettings> settings, QWidget* parent)
    : QWidget(parent)
    , m_meter(meter)
    , m_settings(std::move(settings))
    , m_prices(UsagePrices::load(*m_settings))
{
    auto* column = SettingsForm::makePage(this);
    m_usage = SettingsForm::addSection(
        column, QStringLiteral("API usage"),
        QStringLiteral("Counted on this computer from provider responses. Your bills are on the provider dashboards."));
    auto* periodRow = new QWidget(this);
    auto* periodLayout = new QHBoxLayout(periodRow);
    periodLayout->setContentsMargins(0, 0, 0, 0);
    periodLayout->setSpacing(0);
    m_periods = new QButtonGroup(this);
    m_periods->setExclusive(true);
    for (Period period : periods) {
        auto* button = new QPushButton(UsageReport::title(period), periodRow);
        // The enum value serves as object name suffix and button id, and the click handler casts
        // the id back to a Period.
        button->setObjectName(QStringLiteral("period.%1").arg(int(period)));
        button->setCheckable(true);
        button->setChecked(period == m_period);
        m_periods->addButton(button, int(period));
        periodLayout->addWidget(button);
    }
    // idClicked comes from clicks, not from setChecked, so setPeriod can check a button without
    // calling itself again.
    connect(m_periods, &QButtonGroup::idClicked, this, [this](int id) { setPeriod(Period(id)); });
    m_usage->addRow(QStringLiteral("Period"), periodRow);

    m_priceForm = SettingsForm::addSection(
        column, QStringLiteral("Prices for estimates (optional)"),
        QStringLiteral("Enter current prices from each provider to see estimated cost: USD per 1M tokens (input / "
                       "output) for OpenAI models, USD per minute for Deepgram."));
    auto* links = new QWidget(this);
    auto* linkLayout = new QHBoxLayout(links);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    const auto link = [links](const QString& name, const QString& text, const QString& address) {
        auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(address, text.toHtmlEscaped()), links);
        label->setObjectName(name);
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        return label;
    };
    linkLayout->addWidget(link(QStringLiteral("openAILink"), QStringLiteral("OpenAI pricing & usage"), openAIUsageAddress()));
    linkLayout->addStretch(1);
    linkLayout->addWidget(link(QStringLiteral("deepgramLink"), QStringLiteral("Deepgram console"), deepgramConsoleAddress()));
    // This has to remain the only fixed row of the form: showPriceRows removes rows from the top
    // until one is left and inserts the new ones above it.
    m_priceForm->addRow(links);

    auto* resetSection = SettingsForm::addSection(column);
    auto* reset = new QPushButton(QStringLiteral("Reset Usage Counters…"), this);
    reset->setObjectName(QStringLiteral("resetCounters"));
    connect(reset, &QPushButton::clicked, this, [this] {
        // The answer may come after the page is gone, so the callback holds a guarded pointer.
        QPointer self(this);
        Confirmation::ask(this, QStringLiteral("Reset usage counters?"),
                          QStringLiteral("Clears the recorded token and audio counts. Prices are kept."),
                          QStringLiteral("Reset"), [self] {
                              if (self)
                                  self->resetCounters();
                          });
    });
    resetSection->addRow(reset);

    showRows();
    showPriceRows();
}

UsageSettings::~UsageSettings() = default;

void UsageSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reading on every show picks up usage recorded while the page was hidden. The task is not
    // awaited; loaded() tells when the rows are in place.
    load();
}

void UsageSettings::setPeriod(Period period)
{
    // The button is checked before the early return, so it matches the period also when the call
    // comes from code rather than a click.
    if (auto* button = m_periods->button(int(period)))
        button->setChecked(true);
    if (period == m_period)
        return;
    m_period = period;
    load();
}

QCoro::Task<> UsageSettings::load()
{
    QPointer self(this);
    // A newer load (another period) replaces this one.
    const quint64 generation = ++m_loadGeneration;
    const auto since = UsageReport::since(m_period);
    std::vector<UsageMeter::Row> rows;
    try {
        rows = co_await m_meter.summary(since);
    } catch (...) {
        // A failed read looks like a period without usage; the stored prices keep their fields.
        rows.clear();
    }
    // If a load for the month is still waiting when one for 30 days starts, the first returns with
    // generation 1 against a current 2 and is dropped without emitting loaded(). The pointer is
    // tested first because the counter is a member of the page.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_rows = std::move(rows);
    showRows();
    showPriceRows();
    emit loaded();
}

QCoro::Task<> UsageSettings::resetCounters()
{
    QPointer self(this);
    try {
        co_await m_meter.reset();
    } catch (...) {
        // The reload shows what is still stored.
    }
    if (self)
        co_await self->load();
}

void UsageSettings::setPrice(const QString& key, const UsagePrices::Price& price)
{
    // Comparing a changed copy avoids a settings write and a redraw when the number is the same,
    // as when "1" becomes "1.0".
    UsagePrices changed = m_prices;
    changed.set(key, price);
    if (changed == m_prices)
        return;
    m_prices = std::move(changed);
    m_prices.save(*m_settings);
    showRows();
    // Later: the field being edited may be the one whose row goes away.
    if (!m_priceRowsPending) {
        // One queued rebuild serves the edits made before it runs. The flag is cleared before
        // rebuilding so that a later edit can queue another, and the page as the timer's context
        // keeps the callback from running after its destruction.
        m_priceRowsPending = true;
        QTimer::singleShot(0, this, [this] {
            m_priceRowsPending = false;
            showPriceRows();
        });
    }
}

// Rebuilds the usage rows from m_rows and m_prices. It can run during typing because the price
// fields are in the other form and keep their focus. A row without a usable price shows just its
// amount, and the total row appears once at least one row has a cost.
void UsageSettings::showRows()
{
    // Row 0 is the period picker; everything after it is rebuilt.
    while (m_usage->rowCount() > 1)
        m_usage->removeRow(1);
    if (m_rows.empty()) {
        auto* empty = SettingsForm::secondaryText(QStringLiteral("No API usage recorded in this period."), this);
        empty->setObjectName(QStringLiteral("noUsage"));
        m_usage->addRow(empty);
    }
    for (const auto& row : m_rows) {
        auto* label = new QLabel(UsageReport::purposeLine(row) + u'\n' + UsageReport::serviceLine(row), this);
        label->setObjectName(QStringLiteral("label.") + row.id());
        auto* value = new QWidget(this);
        auto* valueLayout = new QVBoxLayout(value);
        valueLayout->setContentsMargins(0, 0, 0, 0);
        valueLayout->setSpacing(1);
        auto* amount = new QLabel(UsageReport::amountText(row), value);
        amount->setObjectName(QStringLiteral("amount.") + row.id());
        amount->setAlignment(Qt::AlignRight);
        valueLayout->addWidget(amount);
        if (const auto cost = m_prices.cost(row)) {
            auto* costLabel = SettingsForm::secondaryText(UsageReport::costText(*cost), value);
            costLabel->setObjectName(QStringLiteral("cost.") + row.id());
            costLabel->setAlignment(Qt::AlignRight);
            QFont small = costLabel->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            costLabel->setFont(small);
            valueLayout->addWidget(costLabel);
        }
        m_usage->addRow(label, value);
    }
    if (const auto total = UsageReport::total(m_rows, m_prices)) {
        auto* totalLabel = new QLabel(UsageReport::totalText(*total), this);
        totalLabel->setObjectName(QStringLiteral("total"));
        QFont bold = totalLabel->font();
        bold.setWeight(QFont::DemiBold);
        totalLabel->setFont(bold);
        totalLabel->setAlignment(Qt::AlignRight);
        m_usage->addRow(QStringLiteral("Estimated total"), totalLabel);
    }
}

void UsageSettings::showPriceRows()
{
    const QStringList keys = UsageReport::priceKeys(m_rows, m_prices);
    // With the same keys the fields are left alone, which keeps the cursor and half-typed text.
    // Clearing a price therefore removes its row only if the current period has no usage for that
    // model.
    if (keys == m_shownKeys)
        return;
    m_shownKeys = keys;
    // The last row holds the links; the price rows come before it.
    while (m_priceForm->rowCount() > 1)
        m_priceForm->removeRow(0);
    int at = 0;
    for (const QString& key : keys) {
        const bool speech = UsageReport::isSpeechKey(key);
        const auto found = m_prices.byModel.find(key);
        const UsagePrices::Price current = found != m_prices.byModel.end() ? found->second : UsagePrices::Price{};
        auto* fields = new QWidget(this);
        auto* layout = new QHBoxLayout(fields);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        auto* input = priceField(QStringLiteral("price.%1.%2").arg(key, speech ? QStringLiteral("per min")
                                                                               : QStringLiteral("input")),
                                 current.input, fields);
        layout->addWidget(input);
        QLineEdit* output = nullptr;
        if (!speech) {
            output = priceField(QStringLiteral("price.%1.output").arg(key), current.output, fields);
            layout->addWidget(output);
        }
        // Both sides are read on each edit because setPrice replaces the whole price, not one
        // side. `outputOK` starts as true since a speech row has no output field to check. The
        // captured fields share one parent and are deleted together with their row.
        const auto edited = [this, key, input, output] {
            bool inputOK = false;
            bool outputOK = true;
            UsagePrices::Price price;
            price.input = parsed(input->text(), inputOK);
            if (output)
                price.output = parsed(output->text(), outputOK);
            else if (const auto stored = m_prices.byModel.find(key); stored != m_prices.byModel.end())
                price.output = stored->second.output; // a speech row keeps a side it cannot show
            // While either field is unreadable nothing is stored, so the last readable price stays
            // in effect.
            if (inputOK && outputOK)
                setPrice(key, price);
        };
        connect(input, &QLineEdit::textEdited, this, edited);
        if (output)
            connect(output, &QLineEdit::textEdited, this, edited);
        // Counting up from 0 keeps the ascending key order and pushes the links row down.
        m_priceForm->insertRow(at++, UsageReport::priceLabel(key), fields);
    }
}
