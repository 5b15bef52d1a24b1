/*
 * Gives assistive technology a tree over rows that are painted rather than widgets. The factory
 * wraps a view in a ListInterface, which makes a RowInterface when a row is first asked for,
 * registers it and remembers its id, so that a row number keeps giving the same object. Rows store
 * no text or geometry: queries read the model and the view at that moment, and a row whose number
 * is past the end reports itself invalid.
 */
#include "UI/Windows/TranscriptAccessibility.h"

#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>
#include <mutex>

namespace {

class RowInterface;

// The list: its children are its rows, made as they are asked for and kept by
// row number (a row number names whatever row is there now, so nothing needs to be
// told when rows come and go).
class ListInterface : public QAccessibleWidget {
public:
    explicit ListInterface(TranscriptListView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    // Registered rows live in Qt's accessibility cache and are not owned through this object, so
    // they have to be deleted by id here.
    ~ListInterface() override
    {
        for (const auto& [row, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    TranscriptListView* view() const { return static_cast<TranscriptListView*>(widget()); }
    int rows() const { return view()->model() ? view()->model()->rowCount() : 0; }

    int childCount() const override { return rows(); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // An accessible name set on the widget wins over this fallback.
        if (t == QAccessible::Name && text.isEmpty())
            text = QStringLiteral("Captions");
        return text;
    }

private:
    // Mutable because child() is const and yet fills it on demand. Entries stay when the list
    // shrinks; child() checks the row count before it looks here.
    mutable std::map<int, QAccessible::Id> m_rows;
};

// One row of the list.
class RowInterface : public QAccessibleInterface {
public:
    RowInterface(TranscriptListView* view, int row)
        : m_view(view)
        , m_row(row)
    {
    }

    int row() const { return m_row; }

    bool isValid() const override
    {
        // The view pointer turns null when the view is destroyed, so the order of these tests
        // matters: each one makes the next possible.
        return m_view && m_view->model() && m_row < m_view->model()->rowCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        QAccessibleInterface* list = parent();
        return list ? list->window() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        // isValid() comes first because rowRect() dereferences the view and its model unchecked.
        if (!isValid() || !m_view->viewport()->rect().intersects(rowRect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect inViewport = rowRect();
        return {m_view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()};
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = m_view->model()->index(m_row, 0);
        const auto kind = TranscriptListModel::RowKind(index.data(TranscriptListModel::KindRole).toInt());
        if (t == QAccessible::Name) {
            QString text = index.data(Qt::DisplayRole).toString();
            const QString attached = index.data(TranscriptListModel::AttachedInterimRole).toString();
            if (!attached.isEmpty())
                text += QLatin1Char(' ') + attached;
            return text;
        }
        if (t == QAccessible::Description) {
            switch (kind) {
            case TranscriptListModel::RowKind::line: {
                const QString speaker = index.data(TranscriptListModel::SpeakerLabelRole).toString();
                const QString time = index.data(TranscriptListModel::TimeRole).toString();
                return speaker.isEmpty() ? time : speaker + QStringLiteral(", ") + time;
            }
            case TranscriptListModel::RowKind::myInterim:
                return TranscriptListModel::myInterimLabel().trimmed();
            // The model answers neither speaker nor time for this row, so its description is
            // empty.
            case TranscriptListModel::RowKind::interim:
                break;
            }
        }
        return {};
    }

private:
    QRect rowRect() const { return m_view->visualRect(m_view->model()->index(m_row, 0)); }

    QPointer<TranscriptListView> m_view;
    int m_row;
};

QAccessibleInterface* ListInterface::child(int index) const
{
    if (index < 0 || index >= rows())
        return nullptr;
    if (const auto found = m_rows.find(index); found != m_rows.end())
        return QAccessible::accessibleInterface(found->second);
    // Registering hands the object to Qt's cache, which owns it from then on. Only the id is kept,
    // and accessibleInterface() turns it back into the object on later calls.
    auto* row = new RowInterface(view(), index);
    m_rows[index] = QAccessible::registerAccessibleInterface(row);
    return row;
}

int ListInterface::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const RowInterface*>(child);
    // The parent test turns away rows of another list, whose numbers would look just as valid. A
    // row past the end gives -1, as does an interface that is no RowInterface.
    return row && row->parent() == this && row->row() < rows() ? row->row() : -1;
}

} // namespace

namespace TranscriptAccessibility {

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt asks with the class name of the object and then with those of its base classes; null
    // leaves the object to other factories. The cast relies on the name having matched.
    if (className == QLatin1String("TranscriptListView") && object && object->isWidgetType())
        return new ListInterface(static_cast<TranscriptListView*>(object));
    return nullptr;
}

void install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&factory); });
}

} // namespace TranscriptAccessibility
