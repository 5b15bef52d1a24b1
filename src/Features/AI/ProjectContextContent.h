#pragma once

#include "Features/AI/SourceOpener.h"

#include <QWidget>

class AssistantController;
class QVBoxLayout;

// The "Context" tab: what the project's knowledge returned for the selected
// line, in order: the English query used for a Bangla statement, the search's
// notes, the no-match text (only without sources and facts), one card per
// source, and the related knowledge-graph facts.
class ProjectContextContent : public QWidget {
    Q_OBJECT
public:
    ProjectContextContent(AssistantController& assistant, SourceOpener::Opener opener = {}, QWidget* parent = nullptr);

private:
    void rebuild();

    AssistantController& m_assistant;
    SourceOpener::Opener m_opener;
    QVBoxLayout* m_column;
};
