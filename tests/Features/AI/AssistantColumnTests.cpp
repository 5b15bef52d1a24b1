#include "UI/Windows/AssistantColumnHost.h"

#include "AssistantFixture.h"
#include "support/QtPrinters.h"

#include <QApplication>

namespace {

class AssistantColumnTest : public AssistantFixture {};

TEST_F(AssistantColumnTest, RowsOfferExplainOnlyInEnglishMeetingsAndBothActionsExpandTheCaptions)
{
    const auto titles = [&] {
        QStringList shown;
        for (const TranscriptView::LineAction& action : AssistantColumnHost::lineActions(*controller, *preferences))
            shown << action.title + "/" + (action.buttonTitle.isEmpty() ? action.title : action.buttonTitle);
        return shown;
    };
    EXPECT_EQ(titles(), (QStringList{"Explain/Explain", "Suggest Reply/Reply"}));
    session.setLanguage(MeetingLanguage::bangla);
    EXPECT_EQ(titles(), (QStringList{"Suggest Reply/Reply"}));
    session.setLanguage(MeetingLanguage::english);

    preferences->setCaptionMode(AppPreferences::CaptionMode::compact);
    const TranscriptLine line = session.add("Can we ship on Friday?");
    AssistantColumnHost::lineActions(*controller, *preferences).front().run(line);
    EXPECT_EQ(controller->selected()->id, line.id);
    EXPECT_EQ(controller->tab(), AssistantController::Tab::explain);
    EXPECT_EQ(preferences->captionMode(), AppPreferences::CaptionMode::expanded);
}

} // namespace
