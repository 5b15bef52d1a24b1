#pragma once

#include "Persistence/Repositories/AIInteractionRepository.h"

#include <QCoroTask>
#include <QLocale>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class AppPreferences;
class AssistantController;
class QComboBox;
class QLabel;
class ElidedLabel;
class QLineEdit;
class QPushButton;
class SettingsEnvironment;

// The "AI" page: the language model's API key, the key check that lists the
// service's chat models and offers them as the model picker, the assistant's
// response and context limits, and the stored AI history (totals and clearing).
// The keyring is read on a worker thread; the page's coroutines hold a guarded
// pointer to it, since the window may close while they wait.
class AISettings : public QWidget {
    Q_OBJECT
public:
    AISettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~AISettings() override;

    // One entry of the model picker: what it shows and the model it stands for.
    struct ModelItem {
        QString title;
        QString model;
        bool operator==(const ModelItem&) const = default;
    };
    // The picker's entries: the current model first, marked " (not available)",
    // when the service does not list it; then every listed model in order.
    static std::vector<ModelItem> modelItems(const QStringList& models, const QString& current);
    // "Key works · 12 models available".
    static QString checkSucceededText(qsizetype modelCount);
    // The transcript-context stepper's text: thousands of characters, "6k characters".
    static QString contextText(int characters);
    // "12,345 in · 6,789 out", in the locale's number format.
    static QString tokensText(const AIInteractionRepository::Totals& totals, const QLocale& locale = QLocale());

    // Makes the assistant drop the key it holds whenever the OpenAI key is saved
    // or removed in the settings and whenever the AI page checks it, so that its
    // next request reads the keyring again. Called once by the application.
    static void forgetAssistantKey(SettingsEnvironment& environment, AssistantController& assistant);

    const QStringList& models() const { return m_models; }
    bool isChecking() const { return m_checking; }
    const std::optional<QString>& checkResult() const { return m_checkResult; }
    bool checkOK() const { return m_checkOK; }
    const AIInteractionRepository::Totals& totals() const { return m_totals; }

    // Clears the assistant's key, reads the key and asks the service for its chat
    // models; the outcome is shown beside the button.
    QCoro::Task<> check();
    // Reads the history totals again (all zeros when that fails).
    QCoro::Task<> loadTotals();
    // What the confirmation's "Clear History" runs: deletes every stored AI
    // request and answer of every project, then reloads the totals.
    QCoro::Task<> clearHistory();

signals:
    void checkFinished();
    void totalsLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateModelControl();
    void updateCheckLook();
    void updateTotalsLook();

    AppPreferences& m_preferences;
    SettingsEnvironment& m_environment;
    QStringList m_models;
    bool m_checking = false;
    std::optional<QString> m_checkResult;
    bool m_checkOK = false;
    AIInteractionRepository::Totals m_totals;
    quint64 m_totalsGeneration = 0;

    QLineEdit* m_modelField = nullptr;
    QComboBox* m_modelPicker = nullptr;
    QPushButton* m_checkButton = nullptr;
    // Holds the keyboard focus while the pressed button is disabled for a check,
    // so it never passes to the next field (a keystroke there would change it).
    QWidget* m_checkFocusHolder = nullptr;
    bool m_restoreCheckFocus = false;
    QLabel* m_checkIcon = nullptr;
    ElidedLabel* m_checkText = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_tokens = nullptr;
    QPushButton* m_clear = nullptr;
};
