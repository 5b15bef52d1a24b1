/*
 * Builds the Privacy page: fixed statements about outgoing data, two retention pickers, and the
 * database's size with buttons to show or erase the data. Picking an age stores a preference,
 * whose change signal then starts the retention run, so a change made elsewhere has the same
 * effect. Erasing and retention are handed to the environment, and the page waits for them. The
 * size is measured on a worker thread when the page is shown and after an erase. Coroutines that
 * touch the page after a wait first check that it still exists.
 */
#include "Features/Settings/PrivacySettings.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Features/Settings/DataFolderRevealer.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"
#include "UI/DesignSystem/Confirmation.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

struct Fact {
    const char* icon;
    const char* title;
    const char* detail;
};

// What leaves the computer, in four fixed statements.
constexpr Fact facts[] = {
    {"audio-x-generic", "Audio → Deepgram",
     "Streamed only while capturing and not paused. Raw audio is never saved on this computer."},
    {"dialog-information", "Text → OpenAI",
     "The selected line, recent conversation and matching project excerpts for Explain/Reply; document and meeting "
     "excerpts for search; full transcripts for summaries."},
    {"dialog-password", "Secrets masked",
     "API keys, tokens, passwords and private keys are masked in every request. API keys live only in the system "
     "keyring."},
    {"system-users", "Participant consent",
     "Tell meeting participants that the conversation is transcribed by a third-party service."},
};

QWidget* factRow(const Fact& fact, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("factIcon"));
    icon->setPixmap(Icons::themed(QString::fromLatin1(fact.icon)).pixmap(18, 18));
    // The fixed width keeps the texts of the rows in line even when a theme has no such icon and
    // the pixmap is empty.
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(PlainText::label(QString::fromUtf8(fact.title), row));
    texts->addWidget(SettingsForm::secondaryText(QString::fromUtf8(fact.detail), row));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

PrivacySettings::PrivacySettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_environment(environment)
    , m_revealer(std::make_unique<DataFolderRevealer>())
{
    auto* column = SettingsForm::makePage(this);
    auto* leaving = SettingsForm::addSection(column, QStringLiteral("What leaves this computer"));
    for (const Fact& fact : facts)
        leaving->addRow(factRow(fact, this));

    auto* retention = SettingsForm::addSection(
        column, QStringLiteral("Retention"),
        QStringLiteral("Applied now and at every launch. Meeting titles, summaries and approved decisions are kept; "
                       "only the word-by-word transcript is removed."));
    using Getter = int (AppPreferences::*)() const;
    using Setter = void (AppPreferences::*)(int);
    using Changed = void (AppPreferences::*)(int);
    // Serves both pickers through member pointers. Qt runs handlers in connection order, so on a
    // change the box shows the new value before retention starts.
    const auto picker = [this, &preferences](const char* name, Getter get, Setter set, Changed changed) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(name));
        for (const auto& [label, days] : retentionOptions())
            box->addItem(label, days);
        // A stored value that is not a choice selects none and still applies.
        const auto show = [box](int days) {
            const QSignalBlocker block(box);
            // 90 days is found at index 2; 45 days gives -1, which clears the selection.
            box->setCurrentIndex(box->findData(days));
        };
        show((preferences.*get)());
        connect(&preferences, changed, box, show);
        // activated() comes only from a user's choice, so showing a stored value does not write it
        // back. Index 3 carries 180, which is what the setter gets.
        connect(box, &QComboBox::activated, this,
                [&preferences, box, set](int index) { (preferences.*set)(box->itemData(index).toInt()); });
        // Either value changing runs both rules with the current values.
        connect(&preferences, changed, this, [this] { applyRetention(); });
        return box;
    };
    retention->addRow(QStringLiteral("Delete transcripts older than"),
                      picker("transcriptRetentionDays", &AppPreferences::transcriptRetentionDays,
                             &AppPreferences::setTranscriptRetentionDays,
                             &AppPreferences::transcriptRetentionDaysChanged));
    retention->addRow(QStringLiteral("Delete AI history older than"),
                      picker("aiHistoryRetentionDays", &AppPreferences::aiHistoryRetentionDays,
                             &AppPreferences::setAiHistoryRetentionDays, &AppPreferences::aiHistoryRetentionDaysChanged));

    auto* data = SettingsForm::addSection(
        column, QStringLiteral("Data on this computer"),
        QStringLiteral("Deleted data is overwritten in the database file. API keys stay in the system keyring until "
                       "you remove them in Settings → Transcription or AI."));
    m_size = new QLabel(sizeText(0), this);
    m_size->setObjectName(QStringLiteral("databaseSize"));
    data->addRow(QStringLiteral("Database"), m_size);
    auto* show = new QPushButton(QStringLiteral("Show Data Folder"), this);
    show->setObjectName(QStringLiteral("showDataFolder"));
    connect(show, &QPushButton::clicked, this, [this] { showDataFolder(); });
    data->addRow(show);
    m_erase = new QPushButton(this);
    m_erase->setObjectName(QStringLiteral("eraseAll"));
    connect(m_erase, &QPushButton::clicked, this, [this] {
        QPointer self(this);
        Confirmation::ask(
            this, QStringLiteral("Erase all Brennovale data?"),
            QStringLiteral("Every project, meeting, transcript, summary, document index, AI history and usage record "
                           "is permanently deleted. Your original files are not touched."),
            QStringLiteral("Erase Everything"), [self] {
                if (self)
                    self->erase();
            });
    });
    data->addRow(m_erase);
    // The signal's bool is dropped; the slot asks meetingActive() itself, as it also has to do for
    // calls from erase().
    connect(&environment, &SettingsEnvironment::meetingActiveChanged, this, &PrivacySettings::updateEraseButton);
    // Also gives the button its first text, as it was created without one.
    updateEraseButton();
}

// Defined here because the header only forward-declares DataFolderRevealer, and the unique_ptr
// needs the complete type to delete it.
PrivacySettings::~PrivacySettings() = default;

// Built once on first use; the returned reference stays valid for later calls.
const std::vector<std::pair<QString, int>>& PrivacySettings::retentionOptions()
{
    static const std::vector<std::pair<QString, int>> options{
        {QStringLiteral("Keep forever"), 0}, {QStringLiteral("30 days"), 30},  {QStringLiteral("90 days"), 90},
        {QStringLiteral("180 days"), 180},   {QStringLiteral("1 year"), 365},
    };
    return options;
}

// Adds up both files, as SQLite's write-ahead log can hold changes not yet in the main file:
// 4,000,000 and 1,200,000 bytes give 5,200,000. Uses no members, so a worker thread can run it.
qint64 PrivacySettings::size(const QString& databaseFile)
{
    qint64 total = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QFileInfo file(databaseFile + suffix);
        if (file.exists() && file.isFile())
            total += file.size();
    }
    return total;
}

// SI units count in thousands: 5,200,000 bytes become 5.2 MB, not the 5.0 that steps of 1024 would
// give.
QString PrivacySettings::sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void PrivacySettings::setRevealer(std::unique_ptr<DataFolderRevealer> revealer)
{
    m_revealer = std::move(revealer);
}

void PrivacySettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshSize();
}

// Without a database file the size is 0 and no worker is started.
QCoro::Task<> PrivacySettings::refreshSize()
{
    QPointer self(this);
    const quint64 generation = ++m_sizeGeneration;
    const auto file = m_environment.databaseFile();
    qint64 bytes = 0;
    if (file) {
        // The path is copied into the closure, so the worker does not read the page.
        auto measure = [path = *file] { return size(path); };
        bytes = co_await SerialExecutor::awaitFuture(QtConcurrent::run(std::move(measure)));
    }
    // A read overtaken by a newer one leaves without storing or signalling; the newer one decides
    // what is shown.
    if (!self || generation != m_sizeGeneration)
        co_return;
    m_databaseSize = bytes;
    m_size->setText(sizeText(bytes));
    emit sizeShown();
}

// Started on a change of either preference; the signal tells that the run ended, not what it
// removed.
QCoro::Task<> PrivacySettings::applyRetention()
{
    QPointer self(this);
    co_await m_environment.applyRetention();
    if (self)
        emit self->retentionApplied();
}

// Runs once at a time: m_erasing turns away a second call and stays set until the new size has
// been read, so the button reads “Erasing…” through both steps. eraseFinished() marks the end of
// the run, not success, as the environment skips the erase during a meeting and reports failures
// itself.
QCoro::Task<> PrivacySettings::erase()
{
    if (m_erasing)
        co_return;
    QPointer self(this);
    m_erasing = true;
    updateEraseButton();
    SettingsEnvironment& environment = m_environment;
    co_await environment.eraseAllData();
    if (!self)
        co_return;
    co_await refreshSize();
    // refreshSize() can wait too, so the earlier check no longer holds.
    if (!self)
        co_return;
    m_erasing = false;
    updateEraseButton();
    emit eraseFinished();
}

// Hands over the database file's path, not its folder's; without one it does nothing.
QCoro::Task<> PrivacySettings::showDataFolder()
{
    const auto file = m_environment.databaseFile();
    if (!file)
        co_return;
    const DataFolderRevealer* revealer = m_revealer.get();
    co_await revealer->reveal(*file);
}

// Erasing changes both text and state; a meeting only disables the button and leaves its text.
void PrivacySettings::updateEraseButton()
{
    m_erase->setText(m_erasing ? QStringLiteral("Erasing…") : QStringLiteral("Erase All Brennovale Data…"));
    m_erase->setEnabled(!m_erasing && !m_environment.meetingActive());
}
