#pragma once

#include "Features/AI/AssistantController.h"
#include "Features/AI/SourceOpener.h"

#include <QWidget>

#include <vector>

class LineLimitedLabel;
class QLabel;
class QScrollArea;
class QToolButton;

// The assistant's column in the caption window: a header with the tab switch,
// the close button and the selected statement; the open tab's content in a
// scrolling area; and the status line of the last answer. It draws the one
// AssistantController and keeps no assistant state: the open tab is the
// controller's, and every control calls one of its operations.
class AssistantPanelView : public QWidget {
    Q_OBJECT
public:
    // `opener` hands a source file to the desktop ("Open" on a source card).
    explicit AssistantPanelView(AssistantController& assistant, SourceOpener::Opener opener = {},
                                QWidget* parent = nullptr);

    // The content shown for the open tab.
    QWidget* content() const { return m_content; }
    // The tab switch's buttons, in order.
    const std::vector<QToolButton*>& segments() const { return m_segments; }
    LineLimitedLabel* statement() const { return m_statement; }

private:
    void rebuildSegments();
    void showTab();
    void tabChanged(AssistantController::Tab tab);
    void updateStatement();
    void updateStats();

    AssistantController& m_assistant;
    SourceOpener::Opener m_opener;
    QWidget* m_segmentRow = nullptr;
    std::vector<QToolButton*> m_segments;
    LineLimitedLabel* m_statement = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_stats = nullptr;
};
