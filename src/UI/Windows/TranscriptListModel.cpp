/*
 * Maps a window of transcript lines plus up to two trailing interim rows onto a list model. The
 * transcript has already changed when update runs, so the model keeps the shape it last announced
 * (first line, line count, two flags) and moves it step by step to the wanted one, between
 * matching begin and end calls. Row numbers count from the first shown line, and texts are read
 * from the source when they are asked for.
 */
#include "UI/Windows/TranscriptListModel.h"

#include <algorithm>

TranscriptListModel::TranscriptListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void TranscriptListModel::setSource(const TranscriptAssembler* source)
{
    m_source = source;
    reload();
}

void TranscriptListModel::setLimit(std::optional<int> limit)
{
    if (limit && *limit < 0)
        limit = 0; // a stored count below zero shows no line rather than failing
    // Compared after clamping, so going from 0 to -5 resets nothing.
    if (limit == m_limit)
        return;
    m_limit = limit;
    reload();
}

void TranscriptListModel::setSelectedLineID(const std::optional<QString>& id)
{
    if (id == m_selected)
        return;
    const std::optional<QString> previous = m_selected;
    m_selected = id;
    // Only the rows of the old and the new selection change; both are found from
    // the end, where the assistant's lines usually are.
    for (int row = m_shown - 1; row >= 0; --row) {
        const QString& lineID = lineAt(row)->id;
        if ((previous && lineID == *previous) || (id && lineID == *id)) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {SelectedRole});
        }
    }
}

void TranscriptListModel::setTimeFormat(DateText::TimeOfDay format)
{
    m_time = std::move(format);
    // Naming TimeRole alone lets a view keep its row heights.
    if (m_shown > 0)
        emit dataChanged(index(0), index(int(m_shown) - 1), {TimeRole});
}

TranscriptListModel::Shape TranscriptListModel::wantedShape() const
{
    Shape shape;
    if (!m_source)
        return shape;
    const qsizetype count = qsizetype(m_source->lines().size());
    // With 10 lines and a limit of 3 this gives first = 7 and shown = 3; with 2 lines, max(0, -1)
    // = 0 and both lines show.
    shape.first = m_limit ? std::max<qsizetype>(0, count - *m_limit) : 0;
    shape.shown = count - shape.first;
    // attaches() reads shape.shown, so this has to follow the line above. An interim that attaches
    // is drawn by the last line and gets no row of its own.
    shape.interimRow = !attaches(shape) && !m_source->interim.isEmpty();
    shape.myInterimRow = !m_source->myInterim.isEmpty();
    return shape;
}

bool TranscriptListModel::attaches(const Shape& shape) const
{
    if (!m_source || shape.shown == 0)
        return false;
    const TranscriptLine& last = m_source->lines().back();
    return last.isOpen && last.channel == AudioChannel::remote;
}

bool TranscriptListModel::interimAttached() const
{
    return attaches(Shape{m_first, m_shown, m_interimRow, m_myInterimRow});
}

void TranscriptListModel::reload()
{
    beginResetModel();
    const Shape shape = wantedShape();
    m_first = shape.first;
    m_shown = shape.shown;
    m_interimRow = shape.interimRow;
    m_myInterimRow = shape.myInterimRow;
    endResetModel();
}

void TranscriptListModel::update(const TranscriptAssembler::Change& change)
{
    if (!m_source)
        return;
    const Shape wanted = wantedShape();
    const qsizetype oldEnd = m_first + m_shown;
    const qsizetype newEnd = wanted.first + wanted.shown;
    // The steps below only remove lines at the top and append them at the end, so neither a
    // shorter transcript (10 lines, then 4: newEnd 4 < oldEnd 10) nor an earlier first line can be
    // told that way.
    if (newEnd < oldEnd || wanted.first < m_first) {
        // Lines only ever grow in place; fewer means another transcript.
        reload();
        return;
    }
    const bool hadAttached = interimAttached();

    // Lines that left the top of a limited list.
    const qsizetype dropped = std::min(wanted.first - m_first, m_shown);
    if (dropped > 0) {
        beginRemoveRows({}, 0, int(dropped) - 1);
        m_first += dropped;
        m_shown -= dropped;
        endRemoveRows();
    }
    // If five lines arrive instead, wanted.first is 12: three rows are dropped, m_first stands at
    // 10 with no line shown, and it can jump to 12 without a signal.
    if (m_first < wanted.first) {
        // Everything shown before has left (more lines arrived than the limit).
        m_first = wanted.first;
    }
    // New lines, before the interim rows.
    const qsizetype added = wanted.shown - m_shown;
    if (added > 0) {
        beginInsertRows({}, int(m_shown), int(m_shown + added) - 1);
        m_shown = wanted.shown;
        endInsertRows();
    }

    // The other participants' interim row, right after the lines.
    const int interimRow = int(m_shown);
    if (m_interimRow && !wanted.interimRow) {
        beginRemoveRows({}, interimRow, interimRow);
        m_interimRow = false;
        endRemoveRows();
    } else if (!m_interimRow && wanted.interimRow) {
        beginInsertRows({}, interimRow, interimRow);
        m_interimRow = true;
        endInsertRows();
    } else if (m_interimRow && change.interimChanged) {
        emit dataChanged(index(interimRow), index(interimRow));
    }

    // The user's own interim row, last.
    const int myRow = int(m_shown) + (m_interimRow ? 1 : 0);
    if (m_myInterimRow && !wanted.myInterimRow) {
        beginRemoveRows({}, myRow, myRow);
        m_myInterimRow = false;
        endRemoveRows();
    } else if (!m_myInterimRow && wanted.myInterimRow) {
        beginInsertRows({}, myRow, myRow);
        m_myInterimRow = true;
        endInsertRows();
    } else if (m_myInterimRow && change.myInterimChanged) {
        emit dataChanged(index(myRow), index(myRow));
    }

    // updatedLine is a position in the transcript, not a row. Below zero there is none, and
    // lineChanged ignores one outside the shown window.
    if (change.updatedLine >= 0)
        lineChanged(change.updatedLine);
    // The last shown line draws the attached interim.
    if (m_shown > 0 && (hadAttached || interimAttached()) && (change.interimChanged || hadAttached != interimAttached()))
        lineChanged(m_first + m_shown - 1);
}

void TranscriptListModel::lineChanged(qsizetype lineIndex)
{
    if (lineIndex < m_first || lineIndex >= m_first + m_shown)
        return;
    const QModelIndex changed = index(int(lineIndex - m_first));
    emit dataChanged(changed, changed);
}

const TranscriptLine* TranscriptListModel::lineAt(int row) const
{
    if (!m_source || row < 0 || row >= m_shown)
        return nullptr;
    return &m_source->lines()[std::size_t(m_first + row)];
}

TranscriptListModel::RowKind TranscriptListModel::kindAt(int row) const
{
    if (row < m_shown)
        return RowKind::line;
    if (row == m_shown && m_interimRow)
        return RowKind::interim;
    // Rows past the last one also end here, so the caller has to pass a row below rowCount(). With
    // three lines and both interim rows, row 3 is the interim and row 4 the user's own.
    return RowKind::myInterim;
}

int TranscriptListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_shown) + (m_interimRow ? 1 : 0) + (m_myInterimRow ? 1 : 0);
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const
{
    if (!m_source || !index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const RowKind kind = kindAt(row);
    if (role == KindRole)
        return int(kind);
    if (kind == RowKind::interim)
        return role == Qt::DisplayRole ? QVariant(m_source->interim) : QVariant();
    if (kind == RowKind::myInterim)
        return role == Qt::DisplayRole ? QVariant(m_source->myInterim) : QVariant();

    // The range check and the kind together put the row within 0 to m_shown - 1, so lineAt() does
    // not return null here.
    const TranscriptLine& line = *lineAt(row);
    switch (role) {
    case Qt::DisplayRole:
        return line.text;
    case LineIDRole:
        return line.id;
    case AttachedInterimRole:
        return row == m_shown - 1 && interimAttached() ? m_source->interim : QString();
    case ChannelRole:
        return int(line.channel);
    case SpeakerLabelRole:
        if (line.channel == AudioChannel::me || line.speaker)
            return speakerLabel(line.channel, line.speaker);
        return QString();
    case TimeRole:
        return m_time.format(line.receivedAt);
    case SelectedRole:
        return m_selected && *m_selected == line.id;
    default:
        return {};
    }
}
