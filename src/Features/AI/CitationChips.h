#pragma once

#include <QStringList>
#include <QWidget>

#include <optional>

class AssistantController;

// The row of chips by which an answer points at its sources: one chip per cited
// id that names a source of the loaded knowledge ("S2 Guide", its citation as the
// tooltip); pressing one opens the "Context" tab. Follows the knowledge: while it
// is not loaded the row shows nothing.
class CitationChips : public QWidget {
    Q_OBJECT
public:
    CitationChips(AssistantController& assistant, QStringList ids, std::optional<QString> prefix,
                  QWidget* parent = nullptr);

private:
    void rebuild();

    AssistantController& m_assistant;
    QStringList m_ids;
    std::optional<QString> m_prefix;
};
