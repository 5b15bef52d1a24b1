/*
 * Builds the settings page for the AI service and keeps its controls in step with the preferences.
 * The constructor wires each control to a preference; three update methods then derive the look of
 * the model control, the key check and the totals from the members, so code that changes those
 * members calls the matching one afterwards. check reads the key and asks the service for its
 * models, which turns the model text field into a picker. loadTotals and clearHistory work on the
 * stored requests. These coroutines can outlive the page and test a QPointer after awaiting before
 * they use it.
 */
#include "Features/Settings/AISettings.h"

#include "UI/DesignSystem/ElidedLabel.h"
#include "UI/DesignSystem/PlainText.h"

#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/DescribedError.h"
#include "Core/Utilities/KeyReading.h"
#include "Features/AI/AssistantController.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Features/Settings/APIKeyRow.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"
#include "Intelligence/Providers/AIError.h"
#include "Intelligence/Providers/OpenAIProvider.h"
#include "Persistence/Keychain/KeychainStore.h"
#include "UI/DesignSystem/Confirmation.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A stepper over thousands of characters whose text is "6k characters".
class ThousandsStepper : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override { return AISettings::contextText(value); }
    int valueFromText(const QString& text) const override
    {
        // Undoes textFromValue: "6k characters" leaves "6" and gives 6000. A bare "6" gives the
        // same, so the suffix need not be typed.
        QString digits = text;
        digits.remove(QStringLiteral("k characters"));
        return digits.trimmed().toInt() * 1000;
    }
    QValidator::State validate(QString& text, int&) const override
    {
        QString digits = text;
        digits.remove(QStringLiteral("k characters"));
        digits = digits.trimmed();
        // An empty number is a step on the way to a new one; calling it invalid would stop the
        // user from clearing the field.
        if (digits.isEmpty())
            return QValidator::Intermediate;
        bool ok = false;
        digits.toInt(&ok);
        return ok ? QValidator::Acceptable : QValidator::Invalid;
    }
};

} // namespace

AISettings::AISettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_environment(environment)
{
    using P = AppPreferences;
    auto* column = SettingsForm::makePage(this);
    auto* keyRow = new APIKeyRow(KeychainStore::Service::openAI, environment, this);
    keyRow->setObjectName(QStringLiteral("apiKeyRow"));
    column->insertWidget(column->count() - 1, keyRow);

    auto* model = SettingsForm::addSection(
        column, QString(), QStringLiteral("A fast, inexpensive model works best for live help (answers in a few seconds)."));
    model->addRow(QStringLiteral("Provider"), new QLabel(QStringLiteral("OpenAI"), this));
    // Holds both ways to choose a model, the text field and the picker. updateModelControl decides
    // which is on top.
    auto* modelControl = new QStackedWidget(this);
    modelControl->setObjectName(QStringLiteral("modelControl"));
    m_modelField = SettingsBinding::textField(modelControl, "aiModel", preferences, &P::aiModel, &P::setAiModel,
                                              &P::aiModelChanged);
    m_modelPicker = new QComboBox(modelControl);
    m_modelPicker->setObjectName(QStringLiteral("aiModelPicker"));
    modelControl->addWidget(m_modelField);
    modelControl->addWidget(m_modelPicker);
    // activated comes only from the user's own choice, so refilling the picker in code doesn't
    // write the preference.
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        const QString chosen = m_modelPicker->itemData(index).toString();
        if (chosen != m_preferences.aiModel())
            m_preferences.setAiModel(chosen);
    });
    // Runs for a change from either control or from elsewhere, so the picker's entries and
    // selection follow the preference.
    connect(&preferences, &P::aiModelChanged, this, [this] { updateModelControl(); });
    model->addRow(QStringLiteral("Model"), modelControl);

    auto* checkRow = new QWidget(this);
    auto* checkLayout = new QHBoxLayout(checkRow);
    checkLayout->setContentsMargins(0, 0, 0, 0);
    m_checkButton = new QPushButton(checkRow);
    m_checkButton->setObjectName(QStringLiteral("check"));
    m_checkIcon = new QLabel(checkRow);
    // The service's own message may be long and may look like markup: at most
    // two lines of plain text, the whole of it in the tooltip.
    m_checkText = new ElidedLabel(2, checkRow);
    m_checkText->setObjectName(QStringLiteral("checkResult"));
    m_checkFocusHolder = checkRow;
    checkLayout->addWidget(m_checkButton);
    checkLayout->addWidget(m_checkIcon);
    checkLayout->addWidget(m_checkText, 1);
    connect(m_checkButton, &QPushButton::clicked, this, [this] { check(); });
    model->addRow(checkRow);

    auto* limits = SettingsForm::addSection(column, QStringLiteral("Limits"));
    limits->addRow(QStringLiteral("Max response size"),
                   SettingsBinding::stepper(this, "aiMaxOutputTokens", 300, 8000, 100, QStringLiteral(" tokens"),
                                            preferences, &P::aiMaxOutputTokens, &P::setAiMaxOutputTokens,
                                            &P::aiMaxOutputTokensChanged));
    auto* context = new ThousandsStepper(this);
    context->setObjectName(QStringLiteral("aiContextChars"));
    context->setRange(1000, 30000);
    context->setSingleStep(1000);
    // Set before valueChanged is connected below, so opening the page doesn't write the preference
    // back, even if the range had to adjust the value.
    context->setValue(preferences.aiContextChars());
    connect(&preferences, &P::aiContextCharsChanged, context, [context](int value) {
        // Without the block, taking over a changed preference would emit valueChanged and write
        // the same setting again.
        const QSignalBlocker block(context);
        context->setValue(value);
    });
    connect(context, &QSpinBox::valueChanged, this, [this](int value) { m_preferences.setAiContextChars(value); });
    limits->addRow(QStringLiteral("Transcript context"), context);
    limits->addRow(SettingsForm::secondaryText(
        QStringLiteral("Only the selected line, recent conversation and project instructions are sent — never the "
                       "whole meeting. Secrets such as API keys and passwords are masked first."),
        this));

    auto* history = SettingsForm::addSection(column, QStringLiteral("History"));
    history->addRow(SettingsBinding::toggle(this, QStringLiteral("Save AI requests and answers"), "saveAIHistory",
                                            preferences, &P::saveAIHistory, &P::setSaveAIHistory,
                                            &P::saveAIHistoryChanged));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("savedRequests"));
    history->addRow(QStringLiteral("Saved requests"), m_count);
    m_tokens = new QLabel(this);
    m_tokens->setObjectName(QStringLiteral("tokensUsed"));
    history->addRow(QStringLiteral("Tokens used"), m_tokens);
    m_clear = new QPushButton(QStringLiteral("Clear AI History…"), this);
    m_clear->setObjectName(QStringLiteral("clearHistory"));
    connect(m_clear, &QPushButton::clicked, this, [this] {
        // The answer comes through a callback, and the page may have been destroyed by then.
        QPointer self(this);
        Confirmation::ask(this, QStringLiteral("Clear all AI history?"),
                          QStringLiteral("Removes every saved AI request and answer from this computer."),
                          QStringLiteral("Clear History"), [self] {
                              if (self)
                                  self->clearHistory();
                          });
    });
    history->addRow(m_clear);

    // The check button, the result and the totals get their first texts and states here, as they
    // were created without them.
    updateModelControl();
    updateCheckLook();
    updateTotalsLook();
}

AISettings::~AISettings() = default;

// Makes the assistant drop its cached key when the OpenAI key changes or a check of it starts. It
// is static and uses no page, so it works without one being open. The assistant is the context
// object, so the connections end when either side is destroyed.
void AISettings::forgetAssistantKey(SettingsEnvironment& environment, AssistantController& assistant)
{
    QObject::connect(&environment, &SettingsEnvironment::apiKeyChanged, &assistant,
                     [&assistant](KeychainStore::Service service) {
                         if (service == KeychainStore::Service::openAI)
                             assistant.setCachedKey(std::nullopt);
                     });
    QObject::connect(&environment, &SettingsEnvironment::openAIKeyCheckStarted, &assistant,
                     [&assistant] { assistant.setCachedKey(std::nullopt); });
}

std::vector<AISettings::ModelItem> AISettings::modelItems(const QStringList& models, const QString& current)
{
    std::vector<ModelItem> items;
    // A chosen model that the service doesn't list stays selectable. With models a and b and the
    // current c, the items are "c (not available)", a and b; only the title carries the note, the
    // stored value stays c.
    if (!models.contains(current))
        items.push_back({current + QStringLiteral(" (not available)"), current});
    for (const QString& model : models)
        items.push_back({model, model});
    return items;
}

QString AISettings::checkSucceededText(qsizetype modelCount)
{
    return QStringLiteral("Key works · %1 models available").arg(modelCount);
}

QString AISettings::contextText(int characters)
{
    // Integer division drops the remainder, so 6000 and 6999 both show as "6k characters".
    return QString::number(characters / 1000) + QStringLiteral("k characters");
}

QString AISettings::tokensText(const AIInteractionRepository::Totals& totals, const QLocale& locale)
{
    // The locale groups the digits: 12345 and 678 read "12,345 in · 678 out" in US English.
    return locale.toString(totals.inputTokens) + QStringLiteral(" in · ") + locale.toString(totals.outputTokens)
        + QStringLiteral(" out");
}

void AISettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loaded at each showing, so requests made while the page was hidden are counted.
    loadTotals();
}

QCoro::Task<> AISettings::check()
{
    // The button is disabled during a check, but a direct call could still start a second one
    // beside the first.
    if (m_checking)
        co_return;
    QPointer self(this);
    m_checking = true;
    updateCheckLook();
    // The assistant reads the keyring again at its next request, whatever the
    // check finds.
    emit m_environment.openAIKeyCheckStarted();
    const QUrl address = m_environment.openAIAddress();
    // The lambda captures nothing of the page, so the read can finish even if the page is
    // destroyed meanwhile.
    auto reading = readKeyOffThread(
        [] { return KeychainStore::read(KeychainStore::Service::openAI, QStringLiteral("default")); });
    const std::optional<QString> key = co_await std::move(reading);
    if (!self)
        co_return;
    // Without a key the service isn't asked; the result is the same text the missing-key error
    // carries.
    if (!key) {
        m_checkOK = false;
        m_checkResult = AIError::missingAPIKey().description();
    } else {
        // Stays empty when the request throws, which is how the code below tells failure from a
        // list that happens to be empty.
        std::optional<QStringList> listed;
        QString failure;
        try {
            listed = co_await OpenAIProvider::listChatModels(*key, {}, address);
        } catch (...) {
            failure = describeError(std::current_exception());
        }
        if (!self)
            co_return;
        if (listed) {
            m_models = *listed;
            m_checkOK = true;
            m_checkResult = checkSucceededText(listed->size());
        } else {
            // The models of an earlier successful check are kept, so a failure doesn't turn the
            // picker back into a text field.
            m_checkOK = false;
            m_checkResult = failure;
        }
    }
    // Cleared before the updates, because updateCheckLook enables the button and gives back the
    // focus according to it.
    m_checking = false;
    updateModelControl();
    updateCheckLook();
    emit checkFinished();
}

QCoro::Task<> AISettings::loadTotals()
{
    QPointer self(this);
    // Each load takes the next number. If load 1 ends after load 2 has begun, 1 no longer equals
    // 2, and it neither changes the labels nor emits totalsLoaded.
    const quint64 generation = ++m_totalsGeneration;
    AIInteractionRepository::Totals totals;
    if (const std::optional<AIInteractionRepository> history = m_environment.aiHistory()) {
        try {
            totals = co_await history->totals();
        } catch (...) {
            // A failed read shows the totals of an empty result, as does an environment without a
            // history.
            totals = {};
        }
    }
    // Only the newest load may decide what is shown.
    if (!self || generation != m_totalsGeneration)
        co_return;
    m_totals = totals;
    updateTotalsLook();
    emit totalsLoaded();
}

QCoro::Task<> AISettings::clearHistory()
{
    QPointer self(this);
    // The repository is held by this coroutine, not by the page, so the deletion can finish after
    // the page is gone.
    if (const std::optional<AIInteractionRepository> history = m_environment.aiHistory()) {
        try {
            co_await history->db->execute(QStringLiteral("DELETE FROM ai_interactions"));
        } catch (...) {
            // The totals shown next tell what is really stored.
        }
    }
    // Reads the totals again after success and failure alike, so the labels and the clear button
    // follow the database.
    if (self)
        co_await loadTotals();
}

void AISettings::updateModelControl()
{
    // Adding the field to the stack made the stack its parent, so it is found from there without a
    // member of its own.
    auto* control = qobject_cast<QStackedWidget*>(m_modelField->parentWidget());
    // True until a check has listed at least one model; up to then the name has to be typed.
    if (m_models.isEmpty()) {
        control->setCurrentWidget(m_modelField);
        return;
    }
    const QString current = m_preferences.aiModel();
    const std::vector<ModelItem> items = modelItems(m_models, current);
    // Clearing and filling move the current index several times; the block keeps those steps from
    // listeners.
    const QSignalBlocker block(m_modelPicker);
    m_modelPicker->clear();
    for (const ModelItem& item : items)
        m_modelPicker->addItem(item.title, item.model);
    // Searched by the stored model, not the title, so the "(not available)" item is found too.
    // modelItems puts the current model in the list in every case, so there is an entry to find.
    m_modelPicker->setCurrentIndex(m_modelPicker->findData(current));
    control->setCurrentWidget(m_modelPicker);
}

void AISettings::updateCheckLook()
{
    // A button takes "&" as the mark of a shortcut letter; withoutMnemonic keeps the one in this
    // text visible.
    m_checkButton->setText(m_checking ? QStringLiteral("Checking…") : PlainText::withoutMnemonic(QStringLiteral("Check Key & Load Models")));
    // The window's focus widget: the one that has the keys whenever the window is active.
    if (m_checking && window()->focusWidget() == m_checkButton) {
        // Disabling the focused button would hand the focus on to the next field.
        m_checkFocusHolder->setFocus(Qt::OtherFocusReason);
        // Remembered only when the button really had the focus, so the end of a check doesn't pull
        // the focus to it from another field.
        m_restoreCheckFocus = true;
    }
    m_checkButton->setEnabled(!m_checking);
    if (!m_checking && m_restoreCheckFocus) {
        m_restoreCheckFocus = false;
        // Back on the button, unless the user has put the focus elsewhere meanwhile.
        if (!window()->focusWidget() || window()->focusWidget() == m_checkFocusHolder)
            m_checkButton->setFocus(Qt::OtherFocusReason);
    }
    // No result exists until the first check ends. During a later check the previous result stays
    // visible until the new one replaces it.
    const bool shown = m_checkResult.has_value();
    m_checkIcon->setVisible(shown);
    m_checkText->setVisible(shown);
    if (!shown)
        return;
    m_checkText->setFullText(*m_checkResult);
    const QColor colour = m_checkOK ? QColor(Qt::darkGreen) : QColor(Qt::red);
    QPalette palette = m_checkText->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_checkText->setPalette(palette);
    // The desktop theme's icon is preferred; the style's standard icon stands in where the theme
    // has none.
    const QIcon icon = m_checkOK ? QIcon::fromTheme(QStringLiteral("emblem-ok-symbolic"),
                                                    style()->standardIcon(QStyle::SP_DialogApplyButton))
                                 : QIcon::fromTheme(QStringLiteral("dialog-error-symbolic"),
                                                    style()->standardIcon(QStyle::SP_MessageBoxCritical));
    m_checkIcon->setPixmap(icon.pixmap(16, 16));
}

void AISettings::updateTotalsLook()
{
    m_count->setText(QString::number(m_totals.count));
    m_tokens->setText(tokensText(m_totals));
    // With nothing stored there is nothing to clear; a load that finds a request enables the
    // button again.
    m_clear->setEnabled(m_totals.count > 0);
}
