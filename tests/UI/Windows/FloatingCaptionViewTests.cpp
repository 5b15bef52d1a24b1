/*
 * Presents made-up inputs to FloatingCaptionView and checks what its header, banner, transcript
 * and assistant column show. Most tests go through the Panel fixture, which finds child widgets by
 * object name and records the actions that the controls call. Data goes in through present, and
 * user choices come out through the action callbacks. One test instead binds the view to a real
 * session and real preferences, and another shows the view to measure its splitter.
 */
#include "UI/Windows/FloatingCaptionView.h"

#include "Core/Configuration/ShortcutAction.h"
#include "UI/DesignSystem/ErrorBanner.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/MicrophoneIndicator.h"
#include "UI/DesignSystem/StatusBadge.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptView.h"
#include "support/QtPrinters.h"
#include "support/ShownText.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QButtonGroup>
#include <QMenu>
#include <QApplication>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

using State = MeetingSessionController::State;
using Inputs = FloatingCaptionView::Inputs;
using CaptionMode = AppPreferences::CaptionMode;

namespace {

// The archived status matters to the project menu, which lists active projects only.
Project project(const QString& id, const QString& name, Project::Status status = Project::Status::active)
{
    Project p;
    p.id = id;
    p.name = name;
    p.status = status;
    return p;
}

// The callbacks capture this fixture's address, so a Panel must stay where it was built and not be
// copied or moved. Each one appends a short word to calls, which lets a test compare both the
// actions and their order.
struct Panel {
    FloatingCaptionView view;
    QStringList calls;

    Panel()
    {
        view.setActions({
            .toggleMeeting = [this] { calls << "toggle"; },
            .pause = [this] { calls << "pause"; },
            .resume = [this] { calls << "resume"; },
            .setLanguage = [this](MeetingLanguage l) { calls << QStringLiteral("language %1").arg(int(l)); },
            .selectProject = [this](const QString& id) { calls << "select " + id; },
            .setMode = [this](CaptionMode m) { calls << QStringLiteral("mode %1").arg(int(m)); },
        });
    }
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        // Gives null when no child has that name and type. The helpers below use the result
        // unchecked, so renaming an object in the view crashes these tests instead of failing a
        // check.
        return view.findChild<T*>(QString::fromLatin1(name));
    }
    // Asks whether the part itself was hidden, which works although most tests never show the
    // view; isVisible would be false there.
    bool shown(const char* name) const { return !part(name)->isHidden(); }
    QToolButton* button(const char* name) const { return part<QToolButton>(name); }
    // Reads the symbol's name from a dynamic property on the button, as an icon can't be compared
    // by name. A button without the property gives an empty string.
    QString symbol(const char* name) const { return button(name)->property("symbol").toString(); }
};

// One active and one archived project, with the active one selected, serve as the common start;
// tests change single fields before presenting.
Inputs inputsIn(State state, CaptionMode mode = CaptionMode::expanded)
{
    Inputs inputs;
    inputs.state = std::move(state);
    inputs.mode = mode;
    inputs.pauseShortcut = defaultShortcut(ShortcutAction::pauseResume);
    inputs.projects = {project("A", "Atlas"), project("B", "Borealis", Project::Status::archived)};
    inputs.activeProject = inputs.projects[0];
    return inputs;
}

} // namespace

// The project, the language and the start button follow one rule: they are free in idle and
// failed, and in the other five states the project and language are locked and the start button
// becomes a red stop button. Stopping is blocked while the session is starting or already
// stopping, and pause appears only when running or paused.
TEST(FloatingCaptionView, HeaderInEveryStateOfTheSession)
{
    const QString pauseKeys = QStringLiteral("Shift+Alt+P");
    const struct {
        State state;
        bool pause;
        const char* pauseSymbol;
        const char* start;
        bool startEnabled;
        const char* startTip;
        bool locked; // project menu and picker disabled
    } cases[] = {
        {State::idle(), false, "", "record.circle", true, "Start meeting", false},
        {State::starting(), false, "", "stop.fill", false, "Stop meeting", true},
        {State::running(), true, "pause.fill", "stop.fill", true, "Stop meeting", true},
        {State::paused(), true, "play.fill", "stop.fill", true, "Stop meeting", true},
        {State::reconnecting(2), false, "", "stop.fill", true, "Stop meeting", true},
        {State::stopping(), false, "", "stop.fill", false, "Stop meeting", true},
        {State::failed("Lost the connection."), false, "", "record.circle", true, "Start meeting", false},
    };
    for (const auto& c : cases) {
        Panel panel;
        panel.view.present(inputsIn(c.state));
        // The badge's words label the failures below, so a failing row can be told from the
        // others.
        const std::string name = panel.part<StatusBadge>("status")->text().toStdString();
        EXPECT_EQ(panel.shown("pause"), c.pause) << name;
        if (c.pause) {
            EXPECT_EQ(panel.symbol("pause"), c.pauseSymbol) << name;
            const QString word = c.state.kind == State::Kind::paused ? "Resume (" : "Pause (";
            EXPECT_EQ(panel.button("pause")->toolTip(), word + pauseKeys + ")") << name;
            // What a screen reader speaks names the keys the same way.
            EXPECT_EQ(panel.button("pause")->accessibleName(), word + pauseKeys + ")") << name;
        }
        EXPECT_EQ(panel.symbol("start"), c.start) << name;
        // Compares two truths, so it fails both when a locked state lacks the red tint and when an
        // unlocked one has it.
        EXPECT_EQ(panel.button("start")->property("tint").value<QColor>() == DS::Colour::red(), c.locked) << name;
        EXPECT_EQ(panel.button("start")->isEnabled(), c.startEnabled) << name;
        EXPECT_EQ(panel.button("start")->toolTip(), c.startTip) << name;
        EXPECT_EQ(panel.part("projectMenu")->isEnabled(), !c.locked) << name;
        EXPECT_EQ(panel.part("projectMenu")->toolTip(),
                  c.locked ? "Project can't change during a meeting" : "Current project")
            << name;
        EXPECT_EQ(panel.part("languagePicker")->isEnabled(), !c.locked) << name;
        EXPECT_TRUE(panel.shown("mode")) << name;
        EXPECT_EQ(panel.part<StatusBadge>("status")->text(), DS::statusText(c.state, 0)) << name;
    }
}

TEST(FloatingCaptionView, EveryButtonThatShowsOnlyASymbolIsNamedByItsTooltip)
{
    const std::pair<State, CaptionMode> cases[] = {
        {State::idle(), CaptionMode::expanded},
        {State::running(), CaptionMode::expanded},
        {State::paused(), CaptionMode::compact},
        {State::starting(), CaptionMode::compact},
    };
    for (const auto& [state, mode] : cases) {
        Panel panel;
        panel.view.present(inputsIn(state, mode));
        // Counts the buttons checked, because a search that found none would otherwise pass
        // without testing anything.
        int named = 0;
        for (QAbstractButton* button : panel.part("header")->findChildren<QAbstractButton*>()) {
            // Buttons with text already have a name to read out, and hidden ones are not offered
            // to the user.
            if (button->isHidden() || !button->text().isEmpty())
                continue;
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(button);
            ASSERT_NE(shown, nullptr);
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
            EXPECT_EQ(shown->text(QAccessible::Name), button->toolTip()) << button->objectName().toStdString();
            ++named;
        }
        // Start and mode always, pause while a meeting runs or is paused.
        EXPECT_EQ(named, state.kind == State::Kind::running || state.kind == State::Kind::paused ? 3 : 2);
    }
}

TEST(FloatingCaptionView, AtTheNarrowestWidthNothingInTheHeaderOverlapsAndTheProjectNameIsWhole)
{
    // The object names of the header parts; those hidden in a given state are left out of the
    // measuring below.
    const char* parts[] = {"projectMenu", "languagePicker", "audioMeter", "microphone", "status",
                           "language",    "pause",          "start",      "mode"};
    struct Case {
        State state;
        CaptionMode mode;
        QString projectName;
    };
    const Case cases[] = {
        {State::idle(), CaptionMode::expanded, "Atlas"},
        {State::idle(), CaptionMode::expanded, "Atlas Platform Migration and Billing"},
        {State::running(), CaptionMode::expanded, "Atlas Platform"},
        {State::reconnecting(3), CaptionMode::expanded, "Atlas"},
        {State::paused(), CaptionMode::compact, "Atlas Platform Migration"},
    };
    for (const Case& c : cases) {
        Panel panel;
        Inputs inputs = inputsIn(c.state, c.mode);
        // The language is set to a value other than the default picture of the header, so the
        // badge is measured with that language's text.
        inputs.language = MeetingLanguage::bangla;
        inputs.projects[0].name = c.projectName;
        // The active project is a separate copy, so it must be assigned again after the rename or
        // the menu would keep the old name.
        inputs.activeProject = inputs.projects[0];
        panel.view.present(inputs);
        panel.view.resize(320, 400);
        panel.view.show();
        // Positions and sizes are final only after the layout has run, which needs the view shown
        // and its events handled.
        QApplication::processEvents();
        // A minimum width above 320 would make Qt refuse the resize, and everything measured
        // afterwards would be at the wrong width.
        ASSERT_EQ(panel.view.width(), 320);
        QWidget* header = panel.part("header");
        const std::string name = c.projectName.toStdString() + " " + std::to_string(int(c.state.kind));
        std::vector<std::pair<const char*, QRect>> shownParts;
        for (const char* part : parts) {
            QWidget* widget = panel.part(part);
            // Here isVisible is right, as the view is really shown. Mapping to the header puts
            // nested parts in one coordinate system, so their rectangles can be compared.
            if (widget->isVisible())
                shownParts.push_back({part, QRect(widget->mapTo(header, QPoint(0, 0)), widget->size())});
        }
        // Guards the loops below, which would pass without checking much if few parts were
        // visible.
        ASSERT_GE(shownParts.size(), 5u) << name;
        for (std::size_t i = 0; i < shownParts.size(); ++i) {
            const auto& [part, rect] = shownParts[i];
            EXPECT_TRUE(header->rect().contains(rect)) << name << ": " << part << " outside the header";
            // A part narrower than its size hint would have its content cut, which is how a
            // shortened project name would be noticed.
            EXPECT_GE(rect.width(), panel.part(part)->sizeHint().width()) << name << ": " << part << " squeezed";
            // Starting after i compares each pair once and no part with itself.
            for (std::size_t j = i + 1; j < shownParts.size(); ++j)
                EXPECT_FALSE(rect.intersects(shownParts[j].second)) << name << ": " << part << " over " << shownParts[j].first;
        }
        // The header ends above the caption area.
        EXPECT_LE(header->geometry().bottom(), panel.view.transcript()->mapTo(&panel.view, QPoint(0, 0)).y()) << name;
    }
}

TEST(FloatingCaptionView, ControlsCallTheirActions)
{
    Panel panel;
    panel.view.present(inputsIn(State::running()));
    panel.button("pause")->click();
    panel.button("start")->click();
    panel.button("mode")->click();
    // The test presents the next state itself, since the recording callbacks change nothing. The
    // same pause button must now ask to resume.
    panel.view.present(inputsIn(State::paused(), CaptionMode::compact));
    panel.button("pause")->click();
    panel.button("mode")->click();
    // The mode button asks for the mode that is not showing: 0 is compact, asked for from
    // expanded, and 1 is expanded, asked for from compact.
    EXPECT_EQ(panel.calls, (QStringList{"pause", "toggle", "mode 0", "resume", "mode 1"}));

    panel.calls.clear();
    panel.view.present(inputsIn(State::idle()));
    // The second button of the picker stands for language 1. The menu action after it is triggered
    // directly, so no menu has to open.
    panel.part("languagePicker")->findChildren<QAbstractButton*>()[1]->click();
    panel.button("projectMenu")->menu()->actions()[0]->trigger();
    EXPECT_EQ(panel.calls, (QStringList{"language 1", "select A"}));
}

TEST(FloatingCaptionView, BannerShowsAFailureBeforeAPersistenceWarning)
{
    Panel panel;
    Inputs inputs = inputsIn(State::running());
    panel.view.present(inputs);
    EXPECT_FALSE(panel.shown("banner"));

    inputs.persistenceWarning = "Transcript is not being saved: disk I/O error";
    panel.view.present(inputs);
    ASSERT_TRUE(panel.shown("banner"));
    EXPECT_EQ(panel.part<ErrorBanner>("banner")->message(), "Transcript is not being saved: disk I/O error");

    // The warning is still set in the inputs, so this checks which of the two messages wins.
    inputs.state = State::failed("The speech service stopped answering.");
    panel.view.present(inputs);
    EXPECT_EQ(panel.part<ErrorBanner>("banner")->message(), "The speech service stopped answering.");

    inputs.state = State::idle();
    // Both causes have to go before the banner hides; going idle alone would bring the warning
    // back.
    inputs.persistenceWarning.reset();
    panel.view.present(inputs);
    EXPECT_FALSE(panel.shown("banner"));
}

TEST(FloatingCaptionView, CompactAndExpandedModes)
{
    Panel panel;
    Inputs inputs = inputsIn(State::running());
    inputs.microphone = MeetingSessionController::MicrophoneStatus::live(true);
    // Set already in expanded mode, to show that the count is ignored there and takes effect only
    // in compact.
    inputs.compactLineCount = 3;
    panel.view.present(inputs);
    EXPECT_TRUE(panel.shown("languagePicker"));
    EXPECT_TRUE(panel.shown("audioMeter"));
    EXPECT_TRUE(panel.part<MicrophoneIndicator>("microphone")->look().showsMeter);
    EXPECT_EQ(panel.symbol("mode"), "arrow.down.right.and.arrow.up.left");
    EXPECT_EQ(panel.button("mode")->toolTip(), "Compact mode");
    // An empty limit means that all lines are listed, unlike 0, which lists none.
    EXPECT_EQ(panel.view.transcript()->model()->limit(), std::nullopt);

    inputs.mode = CaptionMode::compact;
    panel.view.present(inputs);
    EXPECT_FALSE(panel.shown("languagePicker"));
    EXPECT_FALSE(panel.shown("audioMeter"));
    EXPECT_FALSE(panel.part<MicrophoneIndicator>("microphone")->look().showsMeter);
    EXPECT_TRUE(panel.shown("microphone"));
    EXPECT_EQ(panel.symbol("mode"), "arrow.up.left.and.arrow.down.right");
    EXPECT_EQ(panel.button("mode")->toolTip(), "Expanded mode");
    EXPECT_EQ(panel.view.transcript()->model()->limit(), 3);

    // A stored count below zero shows no line instead of failing.
    inputs.compactLineCount = -5;
    panel.view.present(inputs);
    EXPECT_EQ(panel.view.transcript()->model()->limit(), 0);
}

TEST(FloatingCaptionView, AssistantColumnOnlyInExpandedModeWithASelectedLine)
{
    Panel panel;
    auto* column = new QWidget;
    panel.view.setAssistantColumn(column);
    Inputs inputs = inputsIn(State::running());
    panel.view.present(inputs);
    EXPECT_TRUE(column->isHidden());
    panel.view.setLineSelected(true);
    // Both conditions hold only now: the mode was expanded from the start, but no line was
    // selected.
    EXPECT_FALSE(column->isHidden());
    EXPECT_EQ(column->minimumWidth(), 280);
    EXPECT_EQ(column->maximumWidth(), 520);
    EXPECT_GE(panel.view.transcript()->minimumWidth(), 260);
    // The local inputs were filled before the line was selected. Presenting those would clear the
    // selection, and the column would hide for that reason instead of the compact mode.
    inputs = panel.view.inputs();
    inputs.mode = CaptionMode::compact;
    panel.view.present(inputs);
    EXPECT_TRUE(column->isHidden());
}

TEST(FloatingCaptionView, ProjectMenuListsActiveProjectsOnly)
{
    Panel panel;
    Inputs inputs = inputsIn(State::idle());
    // The selected project is archived, so the button has to take its name from the selection and
    // not from the menu's entries.
    inputs.activeProject = project("B", "Borealis", Project::Status::archived);
    panel.view.present(inputs);
    EXPECT_EQ(panel.button("projectMenu")->text(), "Borealis"); // an archived selection still names it
    // Stops the test here if the count is wrong, as the next line reads the first action.
    ASSERT_EQ(panel.button("projectMenu")->menu()->actions().size(), 1);
    EXPECT_EQ(panel.button("projectMenu")->menu()->actions()[0]->text(), "Atlas");

    inputs.projects.clear();
    inputs.activeProject.reset();
    panel.view.present(inputs);
    EXPECT_EQ(panel.button("projectMenu")->text(), "No project");
    EXPECT_TRUE(panel.button("projectMenu")->menu()->actions().isEmpty());
}

TEST(FloatingCaptionView, AProjectNamedWithAnAmpersandKeepsIt)
{
    Panel panel;
    Inputs inputs = inputsIn(State::idle());
    // Qt takes a single ampersand in button and menu text as the mark of a shortcut letter, so an
    // unescaped R&D would lose the sign. The second name also holds tags that must appear as
    // typed.
    inputs.projects = {project("R", "R&D"), project("S", "Sales & Ops <b>EU</b>")};
    inputs.activeProject = inputs.projects[0];
    panel.view.present(inputs);
    QToolButton* menu = panel.button("projectMenu");
    EXPECT_EQ(ShownText::of(menu), "R&D");
    EXPECT_FALSE(ShownText::hasMnemonic(menu->text()));
    ASSERT_EQ(menu->menu()->actions().size(), 2);
    EXPECT_EQ(ShownText::of(menu->menu()->actions()[0]), "R&D");
    EXPECT_EQ(ShownText::of(menu->menu()->actions()[1]), "Sales & Ops <b>EU</b>");
    for (QAction* action : menu->menu()->actions())
        EXPECT_FALSE(ShownText::hasMnemonic(action->text()));
    // Choosing an entry must pass on the project's id, not its escaped name.
    menu->menu()->actions()[1]->trigger();
    EXPECT_EQ(panel.calls, QStringList{"select S"});
}

TEST(FloatingCaptionView, FollowsTheLiveObjects)
{
    QTemporaryDir folder;
    AppPreferences preferences(std::make_unique<QSettings>(folder.filePath("s.ini"), QSettings::IniFormat));
    DiagnosticsLog log(folder.filePath("Logs"));
    MeetingSessionController session(std::nullopt, log);
    // Declared after the session, the preferences and the log, so the view is destroyed before the
    // objects it is bound to.
    FloatingCaptionView view;
    int toggles = 0;
    // From here on nothing is presented by hand; the view has to notice changes in the session and
    // the preferences itself. The callbacks supply no active project and count the toggles.
    view.bind({&session, &preferences, nullptr, [] { return std::optional<Project>(); }, [&] { ++toggles; }});
    auto* badge = view.findChild<LanguageBadge*>("language");
    EXPECT_EQ(badge->text(), "EN");

    // The language picker writes the session's language; the badge follows it.
    view.findChild<QWidget*>("languagePicker")->findChildren<QAbstractButton*>()[1]->click();
    EXPECT_EQ(session.language(), MeetingLanguage::bangla);
    EXPECT_EQ(badge->language(), MeetingLanguage::bangla);

    // The mode button writes the preference; the view follows it.
    const CaptionMode before = preferences.captionMode();
    view.findChild<QToolButton*>("mode")->click();
    EXPECT_NE(preferences.captionMode(), before);
    // The click above may have led to either mode, so compact is set outright; the line count
    // limits the transcript only there.
    preferences.setCaptionMode(CaptionMode::compact);
    preferences.setCompactLineCount(2);
    EXPECT_EQ(view.transcript()->model()->limit(), 2);

    // A changed pause shortcut shows in the tooltips.
    const KeyShortcut shortcut = defaultShortcut(ShortcutAction::copyLatest); // another letter
    preferences.setShortcut(ShortcutAction::pauseResume, shortcut);
    // Reads the shortcut back from the view's inputs, which must have been refreshed by the
    // preference change alone.
    EXPECT_EQ(view.inputs().pauseShortcut, shortcut);

    // The click reaches the callback given to bind and leaves starting or stopping to it.
    view.findChild<QToolButton*>("start")->click();
    EXPECT_EQ(toggles, 1);
}

TEST(FloatingCaptionView, TheAssistantColumnKeepsItsIdealWidthUntilTheDividerIsDragged)
{
    FloatingCaptionView view;
    Inputs inputs;
    inputs.mode = CaptionMode::expanded;
    inputs.lineSelected = true;
    view.present(inputs);
    view.resize(500, 400);
    // The splitter shares out its width only when laid out, so the view must be on screen before
    // any column is measured.
    view.show();
    auto* split = view.findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // The ideal 330 where the transcript keeps 260 beside it, never below 280.
    const auto ideal = [&] { return std::clamp(std::min(330, split->width() - split->handleWidth() - 260), 280, 520); };

    auto* column = new QWidget;
    view.setAssistantColumn(column);
    QApplication::processEvents();
    // At 500 the transcript's 260 leaves less than 280 for the column, so the lower bound applies
    // and not the ideal 330.
    EXPECT_EQ(column->width(), 280); // a panel not yet widened
    // The panel widens for the column: the column gets its ideal width, the
    // transcript the rest.
    view.resize(830, 400);
    QApplication::processEvents();
    // At 830, less 260 and a thin handle, well over 330 is left, so the column stops at its ideal
    // width.
    EXPECT_EQ(column->width(), 330);
    EXPECT_EQ(column->width(), ideal());
    view.resize(620, 400);
    QApplication::processEvents();
    // At 620 about 360 less the handle remains, so the result depends on the handle's width and is
    // compared with the formula.
    EXPECT_EQ(column->width(), ideal());

    // Once the user drags the divider, a resize keeps the column's width.
    view.resize(830, 400);
    QApplication::processEvents();
    // Handle 1 lies between the first and second widgets; Qt keeps handle 0 hidden.
    QSplitterHandle* handle = split->handle(1);
    ASSERT_NE(handle, nullptr);
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The column lies to the right of the divider, so dragging 60 to the left widens it.
    QTest::mouseMove(handle, grip - QPoint(60, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(60, 0));
    QApplication::processEvents();
    const int dragged = column->width();
    // Only growth is checked, not exactly 390, because the splitter decides where the drag ends.
    EXPECT_GT(dragged, 330);
    view.resize(900, 400);
    QApplication::processEvents();
    // The 70 pixels gained by the resize must go to the transcript.
    EXPECT_EQ(column->width(), dragged);

    // A column shown anew starts at its ideal width again.
    auto* next = new QWidget;
    view.setAssistantColumn(next);
    QApplication::processEvents();
    // The dragged width belonged to the previous column, so the new one must not inherit it; at
    // 900 there is room for the full 330.
    EXPECT_EQ(next->width(), 330);
}
