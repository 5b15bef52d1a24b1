/*
 * Keeps the caption panel in step with the assistant's selected line. A new panel's content goes
 * through attach, which installs the row actions and then applies the current selection. Selection
 * changes run through selectionChanged to the highlight, the panel controller and updateColumn,
 * while a change of caption mode goes straight to updateColumn. m_columnShown remembers whether
 * the present content has its column.
 */
#include "UI/Windows/AssistantColumnHost.h"

#include "Core/Configuration/AppPreferences.h"
#include "Features/AI/AssistantController.h"
#include "Features/AI/AssistantPanelView.h"
#include "UI/Windows/CaptionPanelController.h"
#include "UI/Windows/FloatingCaptionView.h"

AssistantColumnHost::AssistantColumnHost(CaptionPanelController& panels, AssistantController& assistant,
                                         AppPreferences& preferences, SourceOpener::Opener opener, QObject* parent)
    : QObject(parent)
    , m_panels(&panels)
    , m_assistant(assistant)
    , m_preferences(preferences)
    , m_opener(std::move(opener))
{
    connect(&panels, &CaptionPanelController::panelCreated, this, [this] {
        if (m_panels)
            attach(m_panels->content());
    });
    connect(&assistant, &AssistantController::selectedChanged, this, &AssistantColumnHost::selectionChanged);
    connect(&preferences, &AppPreferences::captionModeChanged, this, &AssistantColumnHost::updateColumn);
    // A panel made before this host has already sent its panelCreated signal, so its content is
    // picked up here.
    if (panels.content())
        attach(panels.content());
    // Needed even without content: the controller remembers the selection and hands it to a panel
    // it makes later.
    selectionChanged();
}

std::vector<TranscriptView::LineAction> AssistantColumnHost::lineActions(AssistantController& assistant,
                                                                         AppPreferences& preferences)
{
    std::vector<TranscriptView::LineAction> actions;
    // The actions may be called after either object is gone, so they hold guarded pointers and do
    // nothing once the assistant is null.
    QPointer<AssistantController> target(&assistant);
    QPointer<AppPreferences> settings(&preferences);
    const auto expand = [settings] {
        if (settings)
            settings->setCaptionMode(AppPreferences::CaptionMode::expanded);
    };
    if (assistant.session().language() == MeetingLanguage::english) {
        actions.push_back({QStringLiteral("Explain"), [target, expand](const TranscriptLine& line) {
                               if (!target)
                                   return;
                               target->explain(line);
                               expand();
                           }});
    }
    actions.push_back({QStringLiteral("Suggest Reply"),
                       [target, expand](const TranscriptLine& line) {
                           if (!target)
                               return;
                           target->suggestReply(line);
                           expand();
                       },
                       QStringLiteral("Reply")});
    return actions;
}

void AssistantColumnHost::attach(FloatingCaptionView* content)
{
    if (!content || content == m_content)
        return;
    m_content = content;
    // New content starts without a column; a leftover true would make updateColumn return early
    // and never build one.
    m_columnShown = false;
    QPointer<AssistantController> assistant(&m_assistant);
    QPointer<AppPreferences> preferences(&m_preferences);
    // The list is built at each call, so "Explain" depends on the session's language at that
    // moment. The callback does not capture this host.
    content->transcript()->setLineActions([assistant, preferences](const TranscriptLine&) {
        if (!assistant || !preferences)
            return std::vector<TranscriptView::LineAction>{};
        return lineActions(*assistant, *preferences);
    });
    selectionChanged();
}

void AssistantColumnHost::selectionChanged()
{
    const std::optional<TranscriptLine>& selected = m_assistant.selected();
    if (m_content)
        m_content->transcript()->setSelectedLineID(selected ? std::optional(selected->id) : std::nullopt);
    // The controller gets the selection whatever the caption mode; it checks for expanded mode
    // itself when it fits the panel's width.
    if (m_panels)
        m_panels->setLineSelected(selected.has_value());
    updateColumn();
}

void AssistantColumnHost::updateColumn()
{
    if (!m_content)
        return;
    const bool shown = m_assistant.selected().has_value()
        && m_preferences.captionMode() == AppPreferences::CaptionMode::expanded;
    // Moving from one selected line to another in expanded mode ends here, so the existing column
    // stays and is not rebuilt.
    if (shown == m_columnShown)
        return;
    m_columnShown = shown;
    m_content->setLineSelected(shown);
    m_content->setAssistantColumn(shown ? new AssistantPanelView(m_assistant, m_opener) : nullptr);
}
