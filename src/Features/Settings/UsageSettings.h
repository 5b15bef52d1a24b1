#pragma once

#include "Features/Settings/UsagePrices.h"
#include "Features/Settings/UsageReport.h"

#include <QCoroTask>
#include <QWidget>

#include <memory>
#include <vector>

class QButtonGroup;
class QFormLayout;
class QLabel;
class QSettings;
class QVBoxLayout;
class UsageMeter;

// The "Usage" page: the cloud services' use summed per service, purpose and model
// over a period, estimated costs from the prices the user typed (kept under
// "usage.prices"), links to the providers' own pages and a reset of the counters.
class UsageSettings : public QWidget {
    Q_OBJECT
public:
    // `settings` is where the prices live: the standard settings file.
    UsageSettings(UsageMeter& meter, std::unique_ptr<QSettings> settings, QWidget* parent = nullptr);
    ~UsageSettings() override;

    UsageReport::Period period() const { return m_period; }
    void setPeriod(UsageReport::Period period);
    const std::vector<UsageMeter::Row>& rows() const { return m_rows; }
    const UsagePrices& prices() const { return m_prices; }

    // Reads the current period's rows again.
    QCoro::Task<> load();

    static QString openAIUsageAddress() { return QStringLiteral("https://platform.openai.com/usage"); }
    static QString deepgramConsoleAddress() { return QStringLiteral("https://console.deepgram.com/"); }

signals:
    // The rows of a load are shown.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> resetCounters();
    void setPrice(const QString& key, const UsagePrices::Price& price);
    void showRows();
    void showPriceRows();

    UsageMeter& m_meter;
    std::unique_ptr<QSettings> m_settings;
    UsageReport::Period m_period = UsageReport::Period::month;
    std::vector<UsageMeter::Row> m_rows;
    UsagePrices m_prices;
    quint64 m_loadGeneration = 0;

    QButtonGroup* m_periods = nullptr;
    QFormLayout* m_usage = nullptr;
    QFormLayout* m_priceForm = nullptr;
    QStringList m_shownKeys;
    bool m_priceRowsPending = false;
};
