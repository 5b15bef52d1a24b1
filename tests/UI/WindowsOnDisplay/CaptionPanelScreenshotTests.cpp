// The caption panel in expanded mode with Bangla and English lines and the
// assistant's column beside them (replies in Bangla to the selected line), drawn
// on the test display and captured from the screen. scripts/screenshot keeps the
// picture (BRENNOVALE_SCREENSHOT names the file); otherwise it goes to a temporary
// folder.
#include "Features/AI/AssistantFixture.h"
#include "Features/AI/AssistantPanelView.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "UI/Windows/TranscriptView.h"

#include "Core/Configuration/ShortcutAction.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

void runEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

TranscriptionEvent final(const QString& text, AudioChannel channel, std::optional<int> speaker, double start)
{
    TranscriptionEvent event;
    event.text = text;
    event.isFinal = true;
    event.isEndOfUtterance = true;
    event.channel = channel;
    event.speaker = speaker;
    event.startTime = start;
    return event;
}

} // namespace

// The assistant over a scripted Bangla meeting, the real language-model client
// against the fake service, and a fixed knowledge search.
class CaptionPanelScreenshot : public AssistantFixture {};

TEST_F(CaptionPanelScreenshot, ExpandedPanelWithBanglaAndEnglishLinesAndTheAssistantColumn)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the X display of the test services";
    // Bangla needs a font that has its letters (fonts-lohit-beng-bengali in scripts/setup).
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Bengali).isEmpty());

    TranscriptAssembler transcript;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const TranscriptionEvent lines[] = {
        final(QString::fromUtf8("আমরা কি শুক্রবারের মধ্যে প্রথম সংস্করণ পাঠাতে পারব?"), AudioChannel::remote, 0, 1),
        final(QStringLiteral("Yes, if the payment tests pass by Thursday."), AudioChannel::me, std::nullopt, 6),
        final(QString::fromUtf8("ঠিক আছে। তাহলে বৃহস্পতিবার বিকেলে আবার দেখা হবে।"), AudioChannel::remote, 1, 11),
        final(QStringLiteral("I'll send the release notes tonight."), AudioChannel::remote, 0, 15),
    };
    for (int i = 0; i < 4; ++i)
        transcript.apply(lines[i], start.addSecs(i * 5));
    TranscriptionEvent interim;
    interim.text = QString::fromUtf8("আর ডকুমেন্টেশন");
    transcript.apply(interim, start.addSecs(20));

    // Replies in Bangla to the first line, as a Bangla meeting gets them.
    ReplyResponse replies;
    replies.responses = {
        {SuggestedReply::Style::natural, QString::fromUtf8("হ্যাঁ, বৃহস্পতিবারের মধ্যে পেমেন্ট টেস্ট পাস করলে পারব।")},
        {SuggestedReply::Style::professional,
         QString::fromUtf8("পেমেন্ট টেস্ট সফল হলে আমরা শুক্রবার প্রথম সংস্করণ পাঠাতে পারব।")},
        {SuggestedReply::Style::clarification, QString::fromUtf8("কোন শুক্রবারের কথা বলছেন?")}};
    replies.citations = {QStringLiteral("S1")};
    setAnswer(QStringLiteral("reply"), completionOf(replies.toJSON()));
    session.setLanguage(MeetingLanguage::bangla);
    const TranscriptLine selected = transcript.lines().front();
    controller->suggestReply(selected);
    ASSERT_TRUE(waitFor([&] { return controller->replies().isLoaded() && controller->knowledge().isLoaded(); }));

    CaptionPanel panel;
    auto* content = new FloatingCaptionView(&panel);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    FloatingCaptionView::Inputs inputs;
    inputs.state = MeetingSessionController::State::running();
    inputs.language = MeetingLanguage::bangla;
    inputs.audioLevel = 0.12f;
    inputs.microphone = MeetingSessionController::MicrophoneStatus::live(true);
    inputs.microphoneLevel = 0.05f;
    inputs.mode = AppPreferences::CaptionMode::expanded;
    inputs.pauseShortcut = defaultShortcut(ShortcutAction::pauseResume);
    Project atlas;
    atlas.id = QStringLiteral("A");
    atlas.name = QStringLiteral("Atlas");
    inputs.activeProject = atlas;
    inputs.projects = {atlas};
    content->present(inputs);
    content->transcript()->setTranscript(&transcript);
    content->transcript()->setFontSize(15);
    content->transcript()->setSelectedLineID(selected.id);
    content->setLineSelected(true);
    content->setAssistantColumn(new AssistantPanelView(*controller));

    panel.setGeometry(40, 40, 830, 460);
    panel.orderFront();
    runEventsFor(800);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect frame = panel.frameGeometry();
    const QImage image = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    ASSERT_FALSE(image.isNull());
    // Something was drawn: the picture holds many colours, not one blank area.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20);

    QTemporaryDir pictures;
    QString path = qEnvironmentVariable("BRENNOVALE_SCREENSHOT");
    if (path.isEmpty())
        path = pictures.filePath(QStringLiteral("caption-panel.png"));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}
