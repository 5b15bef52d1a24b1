// The speech service's own texts on their way to the user: a refused connection's
// "dg-error" and a streamed error message, quoting secrets, through the real
// speech client and session into the meeting's failure message and the
// diagnostics log. Neither holds a secret.
#include "LiveMeetingFixture.h"

namespace {

const QString openAIKey = QStringLiteral("sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8t");
const QString token = QStringLiteral("Abc123Def456Ghi789Jk");
const QString quotingSecrets = QStringLiteral("Refused for ") + openAIKey + QStringLiteral(" and Bearer ") + token;
const QString masked = QStringLiteral("Refused for [REDACTED] and Bearer [REDACTED]");

class ServiceErrorTest : public LiveMeetingFixture {
protected:
    void SetUp() override
    {
        LiveMeetingFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeController(0.05);
    }

    static SpeechConfiguration configuration()
    {
        SpeechConfiguration configuration;
        configuration.model = QStringLiteral("nova-3");
        configuration.diarize = true;
        return configuration;
    }

    void expectNoSecretIn(const QString& text)
    {
        for (const QString& secret : {openAIKey, token})
            EXPECT_FALSE(text.contains(secret)) << secret.toStdString() << " in:\n" << text.toStdString();
    }
};

TEST_F(ServiceErrorTest, ARefusalFailsTheMeetingWithItsSecretsMasked)
{
    server.declineUpgrades(400, quotingSecrets.toUtf8());
    controller->start(project, configuration());
    ASSERT_TRUE(spinUntil([&] { return controller->state().kind == State::Kind::failed; }))
        << "the meeting did not fail";
    const QString message = controller->state().message;
    EXPECT_EQ(message, QStringLiteral("Deepgram refused the connection (HTTP 400): ") + masked);
    const QString log = diagnosticsText();
    EXPECT_TRUE(log.contains(QStringLiteral("Session failed: ") + message)) << log.toStdString();
    expectNoSecretIn(message);
    expectNoSecretIn(log);
}

TEST_F(ServiceErrorTest, AStreamedErrorIsLoggedWithItsSecretsMasked)
{
    controller->start(project, configuration());
    ASSERT_TRUE(spinUntil([&] { return controller->state() == State::running(); }));
    server.send(FakeSpeechServer::error(quotingSecrets), connectionsOf(AudioChannel::remote).value(0));
    ASSERT_TRUE(spinUntil([&] { return diagnosticsText().contains(QStringLiteral("Provider error (")); }))
        << "the error was not logged";
    const QString log = diagnosticsText();
    EXPECT_TRUE(log.contains(QStringLiteral("): ") + masked)) << log.toStdString();
    expectNoSecretIn(log);
    EXPECT_EQ(controller->state(), State::running()); // an error message alone ends nothing
}

} // namespace
