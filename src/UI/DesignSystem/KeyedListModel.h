#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

// A list model of values that each have a key (a record's id), for lists that are
// loaded again as a whole. `setRows` compares the new list with the shown one by
// key: rows whose key is gone are removed, new ones inserted and changed ones
// reported, each as a run. A view over it keeps its scroll position, current row
// and selection through a reload, and redraws only the rows that changed; a
// reload that changes nothing costs one comparison per row. A new list that
// reorders the rows it keeps resets the model.
//
// `keyOf` gives a row's key; `Row` compares with ==.
template <typename Row>
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    const std::vector<Row>& rows() const { return m_rows; }
    const Row& at(int row) const { return m_rows[std::size_t(row)]; }
    // The row of a key; -1 when it is not listed.
    int rowOf(const QString& key) const { return m_rowOf.value(key, -1); }

    // Shows `next` (the first row of a key counts; later ones are left out).
    void setRows(std::vector<Row> next)
    {
        std::vector<Row> unique;
        unique.reserve(next.size());
        QSet<QString> keys;
        keys.reserve(qsizetype(next.size()));
        for (Row& row : next) {
            const QString key = keyOf(row);
            if (!keys.contains(key)) {
                keys.insert(key);
                unique.push_back(std::move(row));
            }
        }

        // Rows whose key is gone, in runs from the end.
        for (int end = int(m_rows.size()) - 1; end >= 0;) {
            if (keys.contains(keyOf(m_rows[std::size_t(end)]))) {
                --end;
                continue;
            }
            int start = end;
            while (start > 0 && !keys.contains(keyOf(m_rows[std::size_t(start - 1)])))
                --start;
            beginRemoveRows({}, start, end);
            m_rows.erase(m_rows.begin() + start, m_rows.begin() + end + 1);
            endRemoveRows();
            end = start - 1;
        }

        // The rows kept must keep their order; otherwise the list starts afresh.
        if (!keepsOrder(unique)) {
            beginResetModel();
            m_rows = std::move(unique);
            reindex();
            endResetModel();
            return;
        }

        // New rows are inserted in runs; kept rows take their new values.
        std::vector<bool> changed;
        changed.reserve(unique.size());
        std::size_t at = 0;
        while (at < unique.size()) {
            if (at < m_rows.size() && keyOf(m_rows[at]) == keyOf(unique[at])) {
                const bool differs = !(m_rows[at] == unique[at]);
                if (differs)
                    m_rows[at] = std::move(unique[at]);
                changed.push_back(differs);
                ++at;
                continue;
            }
            // unique[at] is new: so are the following rows up to the next kept key.
            std::size_t end = at;
            const bool beforeKept = at < m_rows.size();
            const QString kept = beforeKept ? keyOf(m_rows[at]) : QString();
            while (end < unique.size() && (!beforeKept || keyOf(unique[end]) != kept))
                ++end;
            beginInsertRows({}, int(at), int(end) - 1);
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(at), std::make_move_iterator(unique.begin() + std::ptrdiff_t(at)),
                          std::make_move_iterator(unique.begin() + std::ptrdiff_t(end)));
            endInsertRows();
            changed.insert(changed.end(), end - at, false);
            at = end;
        }
        reindex();
        reportChanged(changed);
    }

protected:
    virtual QString keyOf(const Row& row) const = 0;

    // The view redraws these rows (a state kept outside the rows changed).
    void rowChanged(int row)
    {
        if (row >= 0 && row < rowCount())
            emit this->dataChanged(this->index(row), this->index(row));
    }

private:
    bool keepsOrder(const std::vector<Row>& next) const
    {
        std::size_t kept = 0;
        for (const Row& row : next) {
            if (kept < m_rows.size() && keyOf(m_rows[kept]) == keyOf(row))
                ++kept;
        }
        return kept == m_rows.size();
    }

    void reindex()
    {
        m_rowOf.clear();
        m_rowOf.reserve(qsizetype(m_rows.size()));
        for (std::size_t row = 0; row < m_rows.size(); ++row)
            m_rowOf.insert(keyOf(m_rows[row]), int(row));
    }

    void reportChanged(const std::vector<bool>& changed)
    {
        int first = -1;
        for (std::size_t row = 0; row <= changed.size(); ++row) {
            if (row < changed.size() && changed[row]) {
                if (first < 0)
                    first = int(row);
            } else if (first >= 0) {
                emit this->dataChanged(this->index(first), this->index(int(row) - 1));
                first = -1;
            }
        }
    }

    std::vector<Row> m_rows;
    QHash<QString, int> m_rowOf;
};
