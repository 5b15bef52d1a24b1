#pragma once

#include "Knowledge/KnowledgeGraph/GraphRepository.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <vector>

class GraphRelationshipDelegate;
class GraphRelationshipModel;
class KnowledgeStore;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QPushButton;

// The sheet in which the user reviews the shown project's knowledge graph: a
// filter by approval ("To review", "Approved", "Automatic", "Rejected"), its
// explanation, and the relationships of that approval with approve and reject
// buttons. A decision goes to the knowledge store, then the list is read again
// and keeps its scroll position. Window-modal; "Done" (Return) closes it.
class GraphReviewSheet : public QDialog {
    Q_OBJECT
public:
    explicit GraphReviewSheet(KnowledgeStore& knowledge, QWidget* parent = nullptr);
    ~GraphReviewSheet() override;

    // Opens a sheet over `parent`'s window; it deletes itself once closed.
    static GraphReviewSheet* present(KnowledgeStore& knowledge, QWidget* parent);

    static constexpr int width = 680;
    static constexpr int height = 520;

    const QString& filter() const { return m_filter; }
    // Shows another approval and reads its relationships (a load still running
    // for the previous filter is dropped).
    void setFilter(const QString& status);
    const std::vector<GraphRepository::Edge>& edges() const;
    bool isLoading() const { return m_loading; }

    // Records the user's decision on one relationship, then reads the list of the
    // filter of that moment again, keeping the list's place.
    QCoro::Task<> update(GraphRepository::Edge edge, QString status);

    QListView* list() const { return m_list; }
    GraphRelationshipDelegate* delegate() const { return m_delegate; }
    QAbstractButton* filterButton(const QString& status) const;
    QPushButton* doneButton() const { return m_done; }
    QLabel* explanationLabel() const { return m_explanation; }
    QLabel* emptyLabel() const { return m_empty; }

signals:
    // Each time a list was read and shown.
    void loaded();

private:
    QCoro::Task<> load(bool keepPlace);
    void showEdges(std::vector<GraphRepository::Edge> edges, bool keepPlace);

    QPointer<KnowledgeStore> m_knowledge;
    QString m_filter;
    bool m_loading = false;
    quint64 m_generation = 0; // only the newest read may show its list

    GraphRelationshipModel* m_model = nullptr;
    GraphRelationshipDelegate* m_delegate = nullptr;
    QListView* m_list = nullptr;
    QButtonGroup* m_filters = nullptr;
    QLabel* m_explanation = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_done = nullptr;
};
