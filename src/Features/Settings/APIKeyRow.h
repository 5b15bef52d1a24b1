#pragma once

#include "Persistence/Keychain/KeychainStore.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class SettingsEnvironment;

// The settings section through which the user adds, replaces and removes one API
// key. The key is never shown: the row tells whether the keyring holds one, takes
// a new one in a masked field and hands it to KeychainStore. Every keyring call
// runs on a worker thread; the row awaits it and keeps its buttons disabled
// meanwhile (see isBusy).
class APIKeyRow : public QWidget {
    Q_OBJECT
public:
    APIKeyRow(KeychainStore::Service service, SettingsEnvironment& environment, QWidget* parent = nullptr);

    static QString serviceName(KeychainStore::Service service);
    static QString savedText() { return QStringLiteral("Saved in keyring"); }
    static QString notSetText() { return QStringLiteral("Not set"); }

    bool isPresent() const { return m_present; }
    bool isEditing() const { return m_editing; }
    // True while a keyring call runs, and until the first look into the keyring
    // has been shown: the buttons wait meanwhile (Add… might be a Replace…).
    bool isBusy() const { return m_busy > 0 || !m_looked; }
    std::optional<QString> message() const { return m_message; }

    // Re-reads whether the keyring holds the key (done each time the row is shown).
    QCoro::Task<> refresh();

signals:
    // A status read, save or removal has finished and its outcome is shown.
    void settled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> save();
    QCoro::Task<> remove();
    QCoro::Task<> changeKey(std::function<void()> change);
    void setEditing(bool editing);
    void updateLook();

    KeychainStore::Service m_service;
    SettingsEnvironment& m_environment;
    bool m_present = false;
    bool m_looked = false;
    bool m_editing = false;
    int m_busy = 0;
    quint64 m_statusGeneration = 0;
    std::optional<QString> m_message;

    QLabel* m_status = nullptr;
    QLabel* m_statusIcon = nullptr;
    QWidget* m_editor = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_add = nullptr;
    QLabel* m_messageLabel = nullptr;
};
