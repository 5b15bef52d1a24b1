/*
 * Presents a RecordGroups view to assistive technology as a tree: the list, its rows and headings,
 * and the action buttons of each row, with an open edit form as the list's last child. Once
 * install() has registered the factory, Qt gets a ListInterface for a view, which makes rows on
 * demand as these make their buttons. Rows and buttons hold a key or id and ask the view afresh on
 * each call, so they follow the model without being told of changes. Parents keep only the
 * registered ids of their children and delete those interfaces when they go. focusedInterface()
 * turns the view's current record and focused action into a node of this tree.
 */
#include "Features/Decisions/RecordAccessibility.h"

#include "Features/Decisions/RecordEditForm.h"
#include "Features/Decisions/RecordGroups.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>
#include <mutex>

using Action = RecordRowDelegate::Action;

namespace {

// Children are made as they are asked for and kept by record id (a heading by its
// key): an id names the same record wherever it moves, and one no longer listed
// reads as invalid.
class ListInterface;

// A row out of range, such as -1 or rowCount(), gives an empty key, which ListInterface::child()
// answers with null.
QString keyOfRow(const RecordGroups* view, int row)
{
    return row >= 0 && row < view->listModel().rowCount() ? view->listModel().key(row) : QString();
}

// One action button of a record's row. It has no QObject of its own, so its window, place and
// focus are all worked out from the view.
class ActionInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ActionInterface(RecordGroups* view, QString id, Action action)
        : m_view(view)
        , m_id(std::move(id))
        , m_action(action)
    {
    }

    // Valid only while the view lives, the record is known and not being edited, and the action is
    // still among those its row offers. These are the conditions RowInterface::actions() applies,
    // so a button the row no longer counts also reads as invalid.
    bool isValid() const override
    {
        if (!m_view || m_view->editingID() == m_id)
            return false;
        const MeetingRecord* record = m_view->record(m_id);
        if (!record)
            return false;
        const auto actions = RecordRowDelegate::actionsOf(*record, m_view->rowState(row()).hasJump);
        return std::find(actions.begin(), actions.end(), m_action) != actions.end();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? QAccessible::queryAccessibleInterface(m_view.data())->window() : nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text t) const override
    {
        const MeetingRecord* record = m_view ? m_view->record(m_id) : nullptr;
        if (!record)
            return {};
        if (t == QAccessible::Name)
            return RecordRowDelegate::actionName(m_action);
        if (t == QAccessible::Description)
            return RecordRowDelegate::actionDescription(m_action, *record);
        return {};
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        // Passing this test also proves that m_view is set, which the lines below rely on.
        if (!isValid()) {
            state.invisible = true;
            return state;
        }
        state.focused = m_view->hasFocus() && m_view->currentID() == m_id && m_view->focusedAction() == m_action;
        // Scrolled out of sight is not the same as invalid: the button stays in the tree and is
        // only marked as offscreen.
        if (!m_view->viewport()->visibleRegion().intersects(m_view->parts(m_id).of(m_action)))
            state.offscreen = true;
        if (m_action == Action::more)
            state.hasPopup = true;
        return state;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect at = m_view->parts(m_id).of(m_action);
        // The view gives the place within its viewport, while accessibility clients expect screen
        // coordinates.
        return {m_view->viewport()->mapToGlobal(at.topLeft()), at.size()};
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a bare void*: it has to point at the action base,
        // which is a different part of this object from the QAccessibleInterface base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // A client may hold on to a button after its record has changed, so the action is checked
        // again at the moment of the press.
        if (name == pressAction() && isValid())
            m_view->trigger(m_id, m_action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int row() const { return m_view ? m_view->listModel().rowOfRecord(m_id) : -1; }
    Action action() const { return m_action; }
    const QString& id() const { return m_id; }

private:
    QPointer<RecordGroups> m_view;
    QString m_id;
    Action m_action;
};

// One line of the list, a heading or a record, found by its key. Headings have no children and
// cannot take the focus.
class RowInterface : public QAccessibleInterface {
public:
    RowInterface(RecordGroups* view, QString key)
        : m_view(view)
        , m_key(std::move(key))
    {
    }
    ~RowInterface() override
    {
        // Without a QObject behind them the buttons would stay in Qt's registry, so the row that
        // registered them removes them.
        for (const auto& [action, id] : m_actions)
            QAccessible::deleteAccessibleInterface(id);
    }

    int row() const { return m_view ? m_view->listModel().rowOf(m_key) : -1; }
    // The pointer leads into the model, so it is fetched anew for each question and not kept.
    const RecordListItem* item() const
    {
        const int at = row();
        return at >= 0 ? &m_view->listModel().at(at) : nullptr;
    }
    std::vector<Action> actions() const
    {
        const RecordListItem* shown = item();
        if (!shown || shown->isHeading() || m_view->editingID() == shown->record.id)
            return {};
        return RecordRowDelegate::actionsOf(shown->record, m_view->rowState(row()).hasJump);
    }

    bool isValid() const override { return item() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? QAccessible::queryAccessibleInterface(m_view.data())->window() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    int childCount() const override { return int(actions().size()); }
    // The index counts the actions offered now, but the cache goes by action, so a button keeps
    // its identity when others come or go. If two actions are offered and the first is withdrawn,
    // the second moves from index 1 to 0 and is still the same interface.
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<Action> shown = actions();
        if (index < 0 || index >= int(shown.size()))
            return nullptr;
        const Action action = shown[std::size_t(index)];
        if (const auto found = m_actions.find(action); found != m_actions.end())
            return QAccessible::accessibleInterface(found->second);
        auto* made = new ActionInterface(m_view, item()->record.id, action);
        // Registering hands the interface over to Qt; the row keeps just the id to find or delete
        // it by.
        m_actions[action] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* action = dynamic_cast<const ActionInterface*>(child);
        if (!action)
            return -1;
        const std::vector<Action> shown = actions();
        const auto at = std::find(shown.begin(), shown.end(), action->action());
        // The id is compared as well, because another record's row can have a button for the same
        // action.
        return at == shown.end() || !item() || action->id() != item()->record.id ? -1 : int(at - shown.begin());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point is in screen coordinates, as is the rect() of each button.
        for (int index = 0; index < childCount(); ++index)
            if (QAccessibleInterface* action = child(index); action && action->rect().contains(x, y))
                return action;
        return nullptr;
    }
    QAccessible::Role role() const override
    {
        const RecordListItem* shown = item();
        return shown && shown->isHeading() ? QAccessible::Heading : QAccessible::ListItem;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text t) const override
    {
        const RecordListItem* shown = item();
        if (!shown)
            return {};
        if (t == QAccessible::Name)
            return RecordListModel::accessibleName(*shown);
        if (t == QAccessible::Description)
            return RecordListModel::accessibleDescription(*shown, m_view->showsMeeting());
        return {};
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const RecordListItem* shown = item();
        if (!shown) {
            state.invisible = true;
            return state;
        }
        state.readOnly = true;
        if (!shown->isHeading()) {
            state.focusable = true;
            // The row has the focus only while no action has it; otherwise the matching button
            // reports it, so the two never claim it together.
            state.focused = m_view->hasFocus() && m_view->currentID() == shown->record.id && !m_view->focusedAction();
        }
        const QRect at = m_view->visualRect(m_view->listModel().index(row()));
        if (!m_view->viewport()->visibleRegion().intersects(at))
            state.offscreen = true;
        return state;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect at = m_view->visualRect(m_view->listModel().index(row()));
        return {m_view->viewport()->mapToGlobal(at.topLeft()), at.size()};
    }

private:
    QPointer<RecordGroups> m_view;
    QString m_key;
    mutable std::map<Action, QAccessible::Id> m_actions;
};

// The view itself, the root of the tree. Its children are the model's rows in order, then the edit
// form if one is open: with 5 rows and a form, childCount() is 6 and the form is child 5.
class ListInterface : public QAccessibleWidget {
public:
    explicit ListInterface(RecordGroups* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    ~ListInterface() override
    {
        for (const auto& [key, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    RecordGroups* view() const { return static_cast<RecordGroups*>(widget()); }
    int rows() const { return view()->listModel().rowCount(); }
    QAccessibleInterface* form() const
    {
        RecordEditForm* open = view()->editForm();
        return open ? QAccessible::queryAccessibleInterface(open) : nullptr;
    }

    int childCount() const override { return rows() + (form() ? 1 : 0); }
    QAccessibleInterface* child(int index) const override
    {
        // The index just past the rows belongs to the form, and gives null while none is open.
        if (index == rows())
            return form();
        const QString key = keyOfRow(view(), index);
        if (key.isEmpty())
            return nullptr;
        // If Qt no longer knows the kept id, a new row is made below and its id replaces the old
        // one.
        if (const auto found = m_rows.find(key); found != m_rows.end()) {
            if (QAccessibleInterface* kept = QAccessible::accessibleInterface(found->second))
                return kept;
        }
        auto* made = new RowInterface(view(), key);
        m_rows[key] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A row of another view has a different parent and is refused, though its key might occur
        // here too.
        if (const auto* row = dynamic_cast<const RowInterface*>(child))
            return row->parent() == this ? row->row() : -1;
        if (child && child == form())
            return rows();
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The form is asked first, so it wins wherever it and a row share a point. For a row the
        // answer stops at the row, whose own childAt() finds the button.
        if (QAccessibleInterface* open = form(); open && open->rect().contains(x, y))
            return open;
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    // May be a button, which is a grandchild, and not only a row.
    QAccessibleInterface* focusChild() const override
    {
        return RecordAccessibility::focusedInterface(view());
    }

private:
    // Filled by the const child(). A key that leaves the model keeps its entry, so if it returns
    // it gets the same interface back.
    mutable std::map<QString, QAccessible::Id> m_rows;
};

QAccessibleInterface* ActionInterface::parent() const
{
    if (!m_view)
        return nullptr;
    // Asking the list yields the row it has already registered instead of a second interface for
    // the same line. A negative row() comes back as null.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_view.data());
    return list ? list->child(row()) : nullptr;
}

} // namespace

namespace RecordAccessibility {

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // The cast rests on the class name alone, so the name here must match the class. Null leaves
    // the object to Qt's other factories.
    if (className == QLatin1String("RecordGroups") && object && object->isWidgetType())
        return new ListInterface(static_cast<RecordGroups*>(object));
    return nullptr;
}

// Can be called any number of times and from several threads; the first call registers the
// factory.
void install()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(&factory); });
}

// Null without keyboard focus or a current row, otherwise the row or its focused button.
QAccessibleInterface* focusedInterface(RecordGroups* view)
{
    if (!view || !view->hasFocus())
        return nullptr;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    const int row = view->listModel().rowOfRecord(view->currentID());
    QAccessibleInterface* current = list && row >= 0 ? list->child(row) : nullptr;
    if (!current || !view->focusedAction())
        return current;
    for (int index = 0; index < current->childCount(); ++index) {
        auto* action = dynamic_cast<ActionInterface*>(current->child(index));
        if (action && action->action() == *view->focusedAction())
            return action;
    }
    // The focused action is not among the row's buttons, as while its record is being edited and
    // it has none, so the row stands in for it.
    return current;
}

} // namespace RecordAccessibility
