/*
 * Drives the transcription settings page through its widgets and checks what ends up in the stored
 * settings, then follows an entered key as far as a fake speech server. The option tests read
 * results back through the preferences or the raw stored values. The microphone tests cover the
 * rows that depend on the microphone switch and the probe of the audio server. The last test needs
 * a keyring service: it saves a key in the page, reads it from the keyring as a meeting start
 * would and looks at the request the server received.
 */
#include "Features/Settings/TranscriptionSettings.h"

#include "Features/Settings/APIKeyRow.h"
#include "SettingsFixture.h"
#include "Transcription/Deepgram/DeepgramProvider.h"
#include "support/FakeSpeechServer.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>

namespace {

using Microphone = TranscriptionSettings::Microphone;

// Builds the page but leaves showing it to the tests, since the key test must clear the keyring
// and attach a spy first.
class TranscriptionSettingsTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        page = std::make_unique<TranscriptionSettings>(*preferences, *environment);
    }
    std::unique_ptr<TranscriptionSettings> page;
};

TEST_F(TranscriptionSettingsTest, OptionsAreBoundToTheirKeys)
{
    page->show();
    auto* model = child<QLineEdit>(*page, QStringLiteral("transcriptionModel"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->text(), QStringLiteral("nova-3"));
    model->clear();
    // clear() and setText() do not emit textEdited, which is reserved for typing, so the test
    // emits it by hand to reach the page's handler.
    emit model->textEdited(QString());
    // An emptied model is stored empty; the speech client then uses its default.
    EXPECT_EQ(stored(QStringLiteral("transcription.model")).toString(), QString());
    model->setText(QStringLiteral("nova-2"));
    emit model->textEdited(model->text());
    EXPECT_EQ(preferences->transcriptionModel(), QStringLiteral("nova-2"));

    auto* endpointing = child<QSpinBox>(*page, QStringLiteral("endpointingMs"));
    ASSERT_NE(endpointing, nullptr);
    EXPECT_EQ(endpointing->text(), QStringLiteral("300 ms"));
    EXPECT_EQ(endpointing->minimum(), 100);
    EXPECT_EQ(endpointing->maximum(), 2000);
    EXPECT_EQ(endpointing->singleStep(), 100);
    // One step of 100 takes the default 300 to 400.
    endpointing->stepUp();
    EXPECT_EQ(stored(QStringLiteral("transcription.endpointingMs")).toInt(), 400);
    // setValue clamps to the range of the spin box: 50 becomes 100 and 2500 becomes 2000, so
    // values outside the range do not reach the settings.
    endpointing->setValue(50);
    EXPECT_EQ(preferences->endpointingMs(), 100);
    endpointing->setValue(2500);
    EXPECT_EQ(endpointing->text(), QStringLiteral("2000 ms"));

    auto* labels = child<QCheckBox>(*page, QStringLiteral("speakerLabels"));
    EXPECT_EQ(labels->text(), QStringLiteral("Speaker labels"));
    // The first click switches the labels off, so the option starts switched on.
    labels->click();
    EXPECT_FALSE(stored(QStringLiteral("transcription.speakerLabels")).toBool());

    QStringList texts;
    for (auto* label : page->findChildren<QLabel*>())
        texts << label->text();
    for (const char* text : {"Deepgram", "Never stored",
                             "Meeting audio is streamed to Deepgram for transcription. Let participants know before "
                             "you transcribe a meeting."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(page->findChild<APIKeyRow*>()->findChild<QGroupBox*>()->title(), QStringLiteral("Deepgram API key"));
}

TEST_F(TranscriptionSettingsTest, MicrophoneRowsFollowTheMicrophoneLane)
{
    page->show();
    auto* lane = child<QCheckBox>(*page, QStringLiteral("captureMicrophone"));
    auto* echo = child<QCheckBox>(*page, QStringLiteral("microphoneEchoCancellation"));
    auto* permission = child<QLabel>(*page, QStringLiteral("permission"));
    ASSERT_TRUE(lane && echo && permission);
    EXPECT_EQ(lane->text(), QStringLiteral("Also transcribe my microphone (shown as “You”)"));
    EXPECT_FALSE(lane->isChecked());
    EXPECT_FALSE(echo->isEnabled());
    EXPECT_TRUE(echo->isChecked());
    EXPECT_FALSE(permission->isVisibleTo(page.get()));

    // Attached before the click that shows the permission row, or a quick answer could be missed.
    QSignalSpy shown(page.get(), &TranscriptionSettings::permissionShown);
    lane->click();
    EXPECT_TRUE(stored(QStringLiteral("audio.captureMicrophone")).toBool());
    EXPECT_TRUE(echo->isEnabled());
    EXPECT_TRUE(permission->isVisibleTo(page.get()));
    ASSERT_TRUE(spinUntil([&] { return shown.count() > 0; }, 10000));
    // The test services' audio server has a microphone.
    EXPECT_EQ(permission->text(), QStringLiteral("Allowed"));

    echo->click();
    EXPECT_FALSE(stored(QStringLiteral("audio.microphoneEchoCancellation")).toBool());
    lane->click();
    EXPECT_FALSE(echo->isEnabled());
    EXPECT_FALSE(echo->isChecked()); // disabled, its value kept
    EXPECT_FALSE(permission->isVisibleTo(page.get()));
}

TEST_F(TranscriptionSettingsTest, PermissionTextsSayWhatTheAudioServerOffers)
{
    EXPECT_EQ(TranscriptionSettings::permissionText(Microphone::available), QStringLiteral("Allowed"));
    EXPECT_EQ(TranscriptionSettings::permissionText(Microphone::noInput),
              QStringLiteral("Off: no microphone found. Connect one, or choose it in Settings → Sound → Input"));
    EXPECT_EQ(TranscriptionSettings::permissionText(Microphone::noServer),
              QStringLiteral("Off: the sound server (PipeWire or PulseAudio) is not running"));

    if (qEnvironmentVariableIsEmpty("BRENNOVALE_TEST_PULSE"))
        GTEST_SKIP() << "needs the private audio server of scripts/with-test-services";
    EXPECT_EQ(await(TranscriptionSettings::probeMicrophone()), Microphone::available);
    // An audio server that does not answer.
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // PULSE_SERVER tells the client library which server to use; a socket path that does not exist
    // makes the connection fail.
    qputenv("PULSE_SERVER", "unix:/nonexistent/brennovale-no-pulse");
    const Microphone without = await(TranscriptionSettings::probeMicrophone());
    // Puts the variable back before the result is checked, since it holds for the whole process. A
    // variable that was empty or unset ends up unset.
    if (saved.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", saved);
    EXPECT_EQ(without, Microphone::noServer);
}

// A key entered on the page is what the next meeting sends to the speech service.
TEST_F(TranscriptionSettingsTest, AKeyEnteredHereReachesTheSpeechServerAtTheNextMeeting)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed, so there is no keyring to test against";
    // Stops before the removal below unless the test session is marked, so that a key in the
    // user's own keyring is not deleted.
    ASSERT_EQ(qgetenv("BRENNOVALE_TEST_SESSION"), "1") << "run inside scripts/with-test-services";
    KeychainStore::remove(KeychainStore::Service::deepgram, QStringLiteral("default"));
    auto* row = page->findChild<APIKeyRow*>();
    ASSERT_NE(row, nullptr);
    // This spy waits for the row to settle first after show(). A second one is attached
    // afterwards, so that the first load is not mistaken for the end of saving.
    QSignalSpy shown(row, &APIKeyRow::settled);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return shown.count() > 0; }));
    QSignalSpy settled(row, &APIKeyRow::settled);
    child<QPushButton>(*row, QStringLiteral("add"))->click();
    // The surrounding spaces must be gone by the time the key is sent; the header check below
    // expects the bare key.
    child<QLineEdit>(*row, QStringLiteral("newKey"))->setText(QStringLiteral("  dg-from-settings-42 "));
    child<QPushButton>(*row, QStringLiteral("save"))->click();
    ASSERT_TRUE(spinUntil([&] { return settled.count() > 0 && !row->isBusy(); }));
    ASSERT_TRUE(row->isPresent());

    // Meeting start: the key is read from the keyring, the configuration from the
    // preferences.
    FakeSpeechServer server;
    const auto key = KeychainStore::read(KeychainStore::Service::deepgram, QStringLiteral("default"));
    ASSERT_TRUE(key.has_value());
    DeepgramProvider client(*key, server.baseAddress());
    await(client.connect(preferences->speechConfiguration(MeetingLanguage::english)));
    EXPECT_EQ(server.request().headers.value("authorization"), QByteArray("Token dg-from-settings-42"));
    // The key belongs in the header; as part of the request target it could end up in server logs.
    EXPECT_FALSE(server.request().target.contains("dg-from-settings-42"));
    await(client.finish());
    // Leaves no key for later tests. When an assertion ends the test early this line is skipped,
    // and the removal at the start makes up for it on the next run.
    KeychainStore::remove(KeychainStore::Service::deepgram, QStringLiteral("default"));
}

} // namespace
