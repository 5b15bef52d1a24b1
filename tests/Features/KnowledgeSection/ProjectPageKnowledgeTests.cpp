// The project page's Knowledge tab: between "Decisions & Tasks" and "Details",
// and showing it shows that project's knowledge.
#include "Features/Knowledge/DocumentListModel.h"
#include "Features/Projects/ProjectDetailView.h"
#include "Features/Projects/ProjectStore.h"
#include "support/FakeMeetingActivity.h"

#include "KnowledgeTabFixture.h"

#include <QTabBar>

namespace {

// Adds nothing to the fixture; the separate name groups this test, which uses the fixture's
// database, store and project id.
class ProjectPageKnowledgeTests : public KnowledgeTabFixture {};

TEST_F(ProjectPageKnowledgeTests, TheKnowledgeTabShowsTheProjectsDocuments)
{
    addDocument(u"design.md"_s);
    const QString other = SampleRows::project(*db, u"Other"_s);
    await(store->load(other)); // the store shows another project until the tab appears
    ProjectStore projects{ProjectRepository{db}};
    await(projects.load(projectID));
    FakeMeetingActivity activity;
    const Project* project = nullptr;
    for (const Project& candidate : projects.projects())
        if (candidate.id == projectID)
            project = &candidate;
    // The pointer stays null if the loaded list lacks the project, and this fatal check stops the
    // test before the pointer is dereferenced for the view.
    ASSERT_NE(project, nullptr);
    ProjectDetailView view(*project, &projects, MeetingRepository{db}, &activity, {},
                           KnowledgeWorkspace{store.get(), {}});
    view.resize(800, 700);
    view.show();

    auto* tabs = view.findChild<QTabBar*>(u"tabs"_s);
    ASSERT_NE(tabs, nullptr);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    // Qt reads a single ampersand in a tab label as a shortcut mark, so a literal one is written
    // twice, and tabText returns it still doubled.
    EXPECT_EQ(titles, (QStringList{u"Meetings"_s, u"Decisions && Tasks"_s, u"Knowledge"_s, u"Details"_s}));

    view.setTab(ProjectDetailView::Tab::knowledge);
    EXPECT_EQ(tabs->currentIndex(), 2);
    ASSERT_NE(view.knowledgeSection(), nullptr);
    EXPECT_TRUE(view.knowledgeSection()->isVisible());
    // Waiting for the one row must come before document(0) is read, since the list may still be
    // empty right after the tab is switched.
    ASSERT_TRUE(spinUntil([&] { return view.knowledgeSection()->documentModel()->rowCount() == 1; }));
    // The store was last loaded with the other project, so a match here means that showing the tab
    // switched it back.
    EXPECT_EQ(store->projectID(), projectID);
    EXPECT_EQ(view.knowledgeSection()->documentModel()->document(0).name, u"design.md"_s);
}

} // namespace
