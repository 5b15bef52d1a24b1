#pragma once

#include <QWidget>

class AssistantController;
class QVBoxLayout;

// The "Explain" tab: the explanation of the selected line (simple English, the
// technical meaning, the speaker's intention, the project context with its
// chips, disagreeing sources, key terms, questions to ask) and the Bangla
// section. Redraws from the controller's signals; keeps no state of its own.
class ExplainContent : public QWidget {
    Q_OBJECT
public:
    explicit ExplainContent(AssistantController& assistant, QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* banglaSection();

    AssistantController& m_assistant;
    QVBoxLayout* m_column;
};
