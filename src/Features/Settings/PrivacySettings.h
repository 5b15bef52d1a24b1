#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class AppPreferences;
class DataFolderRevealer;
class QComboBox;
class QLabel;
class QPushButton;
class SettingsEnvironment;

// The "Privacy" page: what leaves the computer, how long transcripts and AI
// history are kept (applied through the application at once), the size of the
// database, the data folder, and erasing all data. The page deletes nothing
// itself.
class PrivacySettings : public QWidget {
    Q_OBJECT
public:
    PrivacySettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~PrivacySettings() override;

    // The label and day count of each retention choice, in order (0 keeps forever).
    static const std::vector<std::pair<QString, int>>& retentionOptions();

    // The database's size on disk: the file and its "-wal" file (the shared-memory
    // file is not counted); a missing file adds nothing.
    static qint64 size(const QString& databaseFile);
    // In the file-size style of the user's locale ("1.2 MB").
    static QString sizeText(qint64 bytes);

    qint64 databaseSize() const { return m_databaseSize; }
    bool isErasing() const { return m_erasing; }

    // Reads the size again, on a worker thread.
    QCoro::Task<> refreshSize();
    // What "Erase Everything" runs.
    QCoro::Task<> erase();
    QCoro::Task<> showDataFolder();

    // Replaces how the data folder is shown (tests).
    void setRevealer(std::unique_ptr<DataFolderRevealer> revealer);

signals:
    void sizeShown();
    void eraseFinished();
    void retentionApplied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> applyRetention();
    void updateEraseButton();

    AppPreferences& m_preferences;
    SettingsEnvironment& m_environment;
    std::unique_ptr<DataFolderRevealer> m_revealer;
    qint64 m_databaseSize = 0;
    bool m_erasing = false;
    quint64 m_sizeGeneration = 0;
    QLabel* m_size = nullptr;
    QPushButton* m_erase = nullptr;
};
