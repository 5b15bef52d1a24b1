#pragma once

#include <QCoroTask>
#include <QLocale>
#include <QWidget>

class AppPreferences;
class QLabel;
class QPushButton;
class SettingsEnvironment;

// The "Knowledge" page: the embedding model, chunk sizes, the search's candidate
// counts and similarity threshold, the switches of project-aware AI, the utility
// model, and the stored embedding vectors (their count, and clearing them all).
// The count is read on the database's thread each time the page is shown.
class KnowledgeSettings : public QWidget {
    Q_OBJECT
public:
    KnowledgeSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~KnowledgeSettings() override;

    qint64 embeddingCount() const { return m_count; }
    // "12,480", in the locale's number format.
    static QString countText(qint64 count, const QLocale& locale = QLocale());

    // Reads the count of stored vectors of every project again (0 when that fails).
    QCoro::Task<> loadCount();
    // What the confirmation's "Clear Embeddings" runs: deletes every stored vector,
    // then reads the count again.
    QCoro::Task<> clearEmbeddings();

signals:
    void countLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateCountLook();

    SettingsEnvironment& m_environment;
    qint64 m_count = 0;
    quint64 m_countGeneration = 0; // only the newest read decides what is shown
    QLabel* m_countLabel = nullptr;
    QPushButton* m_clear = nullptr;
};
