#pragma once

#include <QWidget>

class AssistantController;
class QVBoxLayout;

// The "Reply" tab: one card per suggested reply with its copy button, the
// sources the replies are based on, and the row that asks for the replies again
// in a changed manner (pressable only while replies are loaded).
class ReplyContent : public QWidget {
    Q_OBJECT
public:
    explicit ReplyContent(AssistantController& assistant, QWidget* parent = nullptr);

private:
    void rebuild();

    AssistantController& m_assistant;
    QVBoxLayout* m_column;
};
