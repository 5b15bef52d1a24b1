#pragma once

#include <QObject>
#include <QString>

// Offers to start capturing a meeting open in a browser tab, and to stop a capture
// whose meeting tab has closed, in the reminder panel with an alert sound.
class MeetingReminder : public QObject {
    Q_OBJECT

public:
    explicit MeetingReminder(QObject* parent = nullptr);
    ~MeetingReminder() override;

    // Plays the alert sound of this sound-theme name (else the default sound),
    // twice. Returns at once; also the settings' preview of the sound.
    static void playAlert(const QString& name);
};
