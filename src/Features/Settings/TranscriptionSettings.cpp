/*
 * Builds the transcription page and reports whether a microphone can be used. Most rows are bound
 * straight to a preference and need no further code here. The microphone preference does more:
 * when it changes, updateMicrophoneRows adapts the rows that depend on it, and switching it on
 * starts refreshPermission. That coroutine awaits probeMicrophone and writes the result into the
 * permission label. It also runs whenever the page is shown with the microphone enabled, and
 * overlapping runs are told apart by m_probeGeneration.
 */
#include "Features/Settings/TranscriptionSettings.h"

#include "Audio/Microphone/MicrophoneCapture.h"
#include "Core/Configuration/AppPreferences.h"
#include "Core/Utilities/SerialExecutor.h"
#include "Features/Settings/APIKeyRow.h"
#include "Features/Settings/SettingsBinding.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"

#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent>

TranscriptionSettings::TranscriptionSettings(AppPreferences& preferences, SettingsEnvironment& environment,
                                             QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
{
    using P = AppPreferences;
    auto* column = SettingsForm::makePage(this);
    auto* keyRow = new APIKeyRow(KeychainStore::Service::deepgram, environment, this);
    keyRow->setObjectName(QStringLiteral("apiKeyRow"));
    // Goes in just before the column's last item instead of after it: with one item in the column,
    // the index is 0 and the row comes first.
    column->insertWidget(column->count() - 1, keyRow);

    auto* options = SettingsForm::addSection(
        column, QString(),
        QStringLiteral("Endpointing is how long a pause must be before a phrase is finalized. Changes apply to the "
                       "next meeting."));
    options->addRow(QStringLiteral("Provider"), new QLabel(QStringLiteral("Deepgram"), this));
    // Getter, setter and change signal must all belong to the same preference, here and in the
    // rows below.
    options->addRow(QStringLiteral("Model"),
                    SettingsBinding::textField(this, "transcriptionModel", preferences, &P::transcriptionModel,
                                               &P::setTranscriptionModel, &P::transcriptionModelChanged));
    options->addRow(QStringLiteral("Endpointing"),
                    SettingsBinding::stepper(this, "endpointingMs", 100, 2000, 100, QStringLiteral(" ms"), preferences,
                                             &P::endpointingMs, &P::setEndpointingMs, &P::endpointingMsChanged));
    options->addRow(SettingsBinding::toggle(this, QStringLiteral("Speaker labels"), "speakerLabels", preferences,
                                            &P::speakerLabels, &P::setSpeakerLabels, &P::speakerLabelsChanged));

    m_voice = SettingsForm::addSection(
        column, QStringLiteral("Your voice"),
        QStringLiteral("Summaries then include your answers and commitments. Your voice is a second Deepgram stream, "
                       "so a meeting uses about twice the transcription minutes. Echo cancellation removes the "
                       "meeting audio your microphone picks up from laptop speakers; any echo that remains is "
                       "filtered from the transcript. Headphones give the cleanest result."));
    m_voice->addRow(SettingsBinding::toggle(this, QStringLiteral("Also transcribe my microphone (shown as “You”)"),
                                            "captureMicrophone", preferences, &P::captureMicrophone,
                                            &P::setCaptureMicrophone, &P::captureMicrophoneChanged));
    // updateMicrophoneRows looks this toggle up by the name given here, so the two strings must
    // stay equal.
    m_voice->addRow(SettingsBinding::toggle(this, QStringLiteral("Echo cancellation"), "microphoneEchoCancellation",
                                            preferences, &P::microphoneEchoCancellation,
                                            &P::setMicrophoneEchoCancellation,
                                            &P::microphoneEchoCancellationChanged));
    // Starts as "Checking…", which stays until the first probe has finished.
    m_permission = new QLabel(permissionText(Microphone::unknown), this);
    m_permission->setObjectName(QStringLiteral("permission"));
    m_permission->setWordWrap(true);
    m_voice->addRow(QStringLiteral("Permission"), m_permission);
    // Listens to the preference, not to the toggle, so a change made elsewhere updates the page
    // too.
    connect(&preferences, &P::captureMicrophoneChanged, this, [this](bool on) {
        updateMicrophoneRows();
        if (on)
            refreshPermission();
    });
    // Has to follow the addRow call for the permission label, because the form finds the row to
    // hide by that widget.
    updateMicrophoneRows();

    auto* privacy = SettingsForm::addSection(column, QStringLiteral("Privacy"));
    privacy->addRow(QStringLiteral("Raw audio"), new QLabel(QStringLiteral("Never stored"), this));
    privacy->addRow(SettingsForm::secondaryText(
        QStringLiteral("Meeting audio is streamed to Deepgram for transcription. Let participants know before you "
                       "transcribe a meeting."),
        this));
}

QString TranscriptionSettings::permissionText(Microphone state)
{
    switch (state) {
    case Microphone::unknown:
        return QStringLiteral("Checking…");
    case Microphone::available:
        return QStringLiteral("Allowed");
    case Microphone::noInput:
        return QStringLiteral("Off: no microphone found. Connect one, or choose it in Settings → Sound → Input");
    case Microphone::noServer:
        return QStringLiteral("Off: the sound server (PipeWire or PulseAudio) is not running");
    }
    return {};
}

// Asks for access first, since without a sound server there is no input to look up; a refusal is
// reported as noServer. It uses no member of the page, so it can finish after the page is deleted.
QCoro::Task<TranscriptionSettings::Microphone> TranscriptionSettings::probeMicrophone()
{
    // Captures nothing, because it runs on a thread pool thread while the interface thread carries
    // on.
    auto probe = []() -> Microphone {
        if (MicrophoneCapture::defaultInputName())
            return Microphone::available;
        return Microphone::noInput;
    };
    if (!co_await MicrophoneCapture::requestAccess())
        co_return Microphone::noServer;
    co_return co_await SerialExecutor::awaitFuture(QtConcurrent::run(probe));
}

// Callers drop the returned task: a QCoro task starts at once and runs on without it. The page may
// be deleted during the wait, as the settings window does on every page change, hence the guarded
// pointer.
QCoro::Task<> TranscriptionSettings::refreshPermission()
{
    QPointer self(this);
    // Numbers each probe so that only the newest may write. If showing the page starts probe 1 and
    // the toggle starts probe 2, a late result of probe 1 finds 2 in the member and is dropped.
    const quint64 generation = ++m_probeGeneration;
    const Microphone state = co_await probeMicrophone();
    // The pointer is tested first, because reading m_probeGeneration already needs a living page.
    if (!self || generation != m_probeGeneration)
        co_return;
    m_permission->setText(permissionText(state));
    emit permissionShown();
}

// Probes again on each showing, since a microphone may have been connected or removed meanwhile.
// With the preference off the permission row is hidden, so no probe is needed.
void TranscriptionSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_preferences.captureMicrophone())
        refreshPermission();
}

void TranscriptionSettings::updateMicrophoneRows()
{
    const bool on = m_preferences.captureMicrophone();
    if (auto* echo = findChild<QWidget*>(QStringLiteral("microphoneEchoCancellation")))
        echo->setEnabled(on);
    // Hides the field together with its "Permission" caption; hiding the label alone would leave
    // the caption behind.
    m_voice->setRowVisible(m_permission, on);
}
