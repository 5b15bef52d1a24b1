#pragma once

#include "Features/AI/SourceOpener.h"
#include "UI/Windows/TranscriptView.h"

#include <QObject>
#include <QPointer>

class AppPreferences;
class AssistantController;
class CaptionPanel;
class CaptionPanelController;
class FloatingCaptionView;

// Joins the assistant to the caption panel: the caption rows' "Explain" (English
// meetings only) and "Reply" actions, the selected line's highlight, the panel's
// widening while a line is selected in expanded mode, and the assistant column,
// built anew each time it is shown (so its cards start collapsed) and removed
// when the selection is cleared or compact mode is chosen.
class AssistantColumnHost : public QObject {
    Q_OBJECT
public:
    AssistantColumnHost(CaptionPanelController& panels, AssistantController& assistant, AppPreferences& preferences,
                        SourceOpener::Opener opener = {}, QObject* parent = nullptr);

    // The actions a caption row offers for `line`.
    static std::vector<TranscriptView::LineAction> lineActions(AssistantController& assistant,
                                                               AppPreferences& preferences);

private:
    void attach(FloatingCaptionView* content);
    void selectionChanged();
    void updateColumn();

    QPointer<CaptionPanelController> m_panels;
    AssistantController& m_assistant;
    AppPreferences& m_preferences;
    SourceOpener::Opener m_opener;
    QPointer<FloatingCaptionView> m_content;
    bool m_columnShown = false;
};
