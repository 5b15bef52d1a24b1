// The line buttons of the caption list under the real pointer (moved and clicked
// through the X test extension) on the test display with its window manager.
#include "UI/Windows/TranscriptView.h"

#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"

#include "support/AsyncTest.h"
#include "support/XTestClient.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTimeZone>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class TranscriptHoverOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of the test services";
    }

    // Shows the view (at most `limit` lines) with lines 0 to count - 1, each
    // offering "Explain" and "Reply", which record what they were run with.
    void show(int count, std::optional<int> limit = std::nullopt)
    {
        view = std::make_unique<TranscriptView>(limit, !limit.has_value());
        view->setTranscript(&transcript);
        view->setLineActions([this](const TranscriptLine&) {
            return std::vector<TranscriptView::LineAction>{
                {"Explain", [this](const TranscriptLine& line) { ran << "explain " + line.text; }},
                {"Suggest Reply", [this](const TranscriptLine& line) { ran << "reply " + line.text; }, "Reply"},
            };
        });
        for (int i = 0; i < count; ++i)
            say(QStringLiteral("Line %1 of the meeting").arg(i), true);
        view->setGeometry(60, 60, 420, 320);
        view->show();
        ASSERT_TRUE(spinUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        spinFor(300ms); // the window manager has placed it
    }

    void say(const QString& text, bool endsUtterance)
    {
        TranscriptionEvent event;
        event.text = text;
        event.isFinal = true;
        event.speaker = 0;
        event.isEndOfUtterance = endsUtterance;
        const auto change = transcript.apply(event, QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()));
        view->transcriptChanged({change, false});
    }

    TranscriptListView* list() const { return view->list(); }
    QRect rowRect(int row) const { return list()->visualRect(view->model()->index(row, 0)); }
    QPoint onScreen(QPoint inViewport) const { return list()->viewport()->mapToGlobal(inViewport); }

    // Moves the real pointer to a point of the viewport, as a jump (no point in between).
    void pointAt(QPoint inViewport)
    {
        const QPoint global = onScreen(inViewport);
        pointer.movePointer(global.x(), global.y());
        pointer.sync();
    }

    // The buttons are shown in full over the top-trailing corner of the row under the pointer.
    ::testing::AssertionResult buttonsOnRowUnderPointer()
    {
        const int row = list()->hoveredRow();
        if (row < 0)
            return ::testing::AssertionFailure() << "no row under the pointer";
        QWidget* group = view->hoverActions();
        if (!group->isVisible())
            return ::testing::AssertionFailure() << "buttons hidden over row " << row;
        for (QPushButton* button : group->findChildren<QPushButton*>()) {
            if (!button->isVisible() || !group->rect().contains(button->geometry()))
                return ::testing::AssertionFailure() << "button " << button->text().toStdString() << " not shown";
        }
        if (group->findChildren<QPushButton*>().size() != 2)
            return ::testing::AssertionFailure() << "not two buttons";
        const QRect rect = rowRect(row);
        if (!rect.contains(group->geometry().topRight()) || group->geometry().right() < rect.right() - 8)
            return ::testing::AssertionFailure() << "buttons not at the corner of row " << row;
        return ::testing::AssertionSuccess();
    }

    // Presses a button with the real pointer.
    ::testing::AssertionResult press(const QString& title)
    {
        QPushButton* button = view->hoverActions()->findChild<QPushButton*>(title);
        if (!button || !button->isVisible())
            return ::testing::AssertionFailure() << "no button " << title.toStdString();
        const QPoint centre = button->mapToGlobal(button->rect().center());
        pointer.movePointer(centre.x(), centre.y());
        if (!spinUntil([&] { return button->underMouse(); }, 5s))
            return ::testing::AssertionFailure() << "the pointer never reached " << title.toStdString();
        pointer.click();
        if (!spinUntil([&] { return !ran.isEmpty(); }, 5s))
            return ::testing::AssertionFailure() << title.toStdString() << " ran nothing";
        return ::testing::AssertionSuccess();
    }

    // The view as drawn, for scripts/screenshot (BRENNOVALE_SCREENSHOT_FOLDER).
    void saveScreenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
        if (folder.isEmpty())
            return;
        spinFor(200ms);
        const QRect frame = view->frameGeometry();
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name)) << name.toStdString();
    }

    XTestClient pointer;
    TranscriptAssembler transcript;
    std::unique_ptr<TranscriptView> view;
    QStringList ran;
};

} // namespace

TEST_F(TranscriptHoverOnDisplay, TheButtonsGoWithTheRowUnderThePointerAcrossMovesAndScrolls)
{
    show(40);
    ASSERT_TRUE(list()->isAtBottom());
    const int first = 36;
    pointAt(rowRect(first).center());
    ASSERT_TRUE(spinUntil([&] { return list()->hoveredRow() == first; }, 5s));
    EXPECT_TRUE(buttonsOnRowUnderPointer());
    saveScreenshot(QStringLiteral("hover-buttons.png"));

    // Straight onto the next row, never over the gap between them.
    pointAt(rowRect(first + 1).center());
    ASSERT_TRUE(spinUntil([&] { return list()->hoveredRow() == first + 1; }, 5s));
    EXPECT_TRUE(buttonsOnRowUnderPointer());

    // A scroll (as a turn of the wheel makes) moves the rows under the still pointer.
    list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->value() - 3 * rowRect(first).height());
    const auto rowUnderPointer = [&] {
        return list()->indexAt(list()->viewport()->mapFromGlobal(QCursor::pos())).row();
    };
    ASSERT_TRUE(spinUntil([&] { return rowUnderPointer() >= 0 && rowUnderPointer() < first + 1; }, 5s));
    EXPECT_EQ(list()->hoveredRow(), rowUnderPointer());
    EXPECT_TRUE(buttonsOnRowUnderPointer());
    const int underPointer = list()->hoveredRow();
    ASSERT_TRUE(press("Reply"));
    EXPECT_EQ(ran, QStringList{QStringLiteral("reply Line %1 of the meeting").arg(underPointer)});
}

TEST_F(TranscriptHoverOnDisplay, AButtonActsOnTheLineAsItReadsWhenPressed)
{
    show(3);
    say("Still talking", false);
    const int last = view->model()->rowCount() - 1;
    pointAt(rowRect(last).center());
    ASSERT_TRUE(spinUntil([&] { return list()->hoveredRow() == last; }, 5s));
    ASSERT_TRUE(buttonsOnRowUnderPointer());

    // The open last line grows while the pointer rests on it.
    say("about the release", false);
    ASSERT_TRUE(press("Explain"));
    EXPECT_EQ(ran, QStringList{"explain Still talking about the release"});
}

TEST_F(TranscriptHoverOnDisplay, InCompactModeTheButtonsStayOnTheRowUnderThePointerAsLinesMoveUp)
{
    show(3, 3);
    pointAt(rowRect(1).center());
    ASSERT_TRUE(spinUntil([&] { return list()->hoveredRow() == 1; }, 5s));
    ASSERT_TRUE(buttonsOnRowUnderPointer());

    // A new line drops the oldest: the rows move up under the pointer.
    say("Line 3 of the meeting", true);
    ASSERT_TRUE(spinUntil([&] { return view->model()->lineAt(0)->text == "Line 1 of the meeting"; }, 5s));
    const int row = list()->indexAt(list()->viewport()->mapFromGlobal(QCursor::pos())).row();
    ASSERT_GE(row, 0);
    EXPECT_EQ(list()->hoveredRow(), row);
    EXPECT_TRUE(buttonsOnRowUnderPointer());
    const QString underPointer = view->model()->lineAt(row)->text;
    ASSERT_TRUE(press("Explain"));
    EXPECT_EQ(ran, QStringList{"explain " + underPointer});
}
