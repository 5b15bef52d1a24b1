#pragma once

#include <QPointer>
#include <QWidget>

class AppPreferences;
class MeetingReminder;
class ProjectStore;
class QLineEdit;
class QVBoxLayout;

// The reminder's card: the start card (project, language and microphone chips,
// "Not now", "Start capturing", a new-project row) or the stop card ("Keep
// capturing", "Stop capturing"), drawn anew whenever the reminder, the project
// list or the microphone preference changes. Controls carry object names
// ("startButton", "projectChip", …) by which tests find them.
class MeetingReminderView : public QWidget {
    Q_OBJECT

public:
    MeetingReminderView(MeetingReminder& reminder, ProjectStore& projects, AppPreferences& preferences,
                        QWidget* parent = nullptr);

    // The start card's subtitle and the stop card's line for a meeting.
    static QString subtitle(const std::optional<QString>& name, const std::optional<QString>& code);

    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildStartCard(QVBoxLayout* layout);
    void buildStopCard(QVBoxLayout* layout);

    QPointer<MeetingReminder> m_reminder;
    QPointer<ProjectStore> m_projects;
    QPointer<AppPreferences> m_preferences;
    QWidget* m_card = nullptr;
    QPointer<QLineEdit> m_nameField;
};
