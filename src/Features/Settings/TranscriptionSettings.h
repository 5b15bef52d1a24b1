#pragma once

#include <QCoroTask>
#include <QWidget>

class AppPreferences;
class QLabel;
class SettingsEnvironment;

// The "Transcription" page: the speech service's API key, the streaming options
// (used from the next meeting start) and the microphone lane.
class TranscriptionSettings : public QWidget {
    Q_OBJECT
public:
    // What the audio server offers for the user's voice.
    enum class Microphone { unknown, available, noInput, noServer };

    TranscriptionSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent = nullptr);

    // The "Permission" row's text. Linux asks no permission for a microphone: the
    // row tells whether the audio server offers one.
    static QString permissionText(Microphone state);
    // Asks the audio server, on a worker thread.
    static QCoro::Task<Microphone> probeMicrophone();

    // Asks the audio server again (done when the page is shown and when the
    // microphone lane is turned on).
    QCoro::Task<> refreshPermission();

signals:
    void permissionShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateMicrophoneRows();

    AppPreferences& m_preferences;
    class QFormLayout* m_voice = nullptr;
    QLabel* m_permission = nullptr;
    quint64 m_probeGeneration = 0;
};
