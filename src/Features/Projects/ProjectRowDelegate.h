#pragma once

#include <QStyledItemDelegate>

class ProjectListModel;

// Draws the project sidebar: a section heading in small letters, or a project's
// name in one line, elided, its client below it in the caption font and the
// secondary colour, and on the right the live meeting's waveform and the
// language badge. A long name never pushes the client line or the badge away.
class ProjectRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ProjectRowDelegate(const ProjectListModel& model, QObject* parent = nullptr);

    struct Parts {
        QRect name;
        QRect client;
        QRect live;
        QRect language;
    };
    Parts parts(const QRect& row, int index) const;
    QString toolTipAt(const QRect& row, int index, const QPoint& point) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    const ProjectListModel& m_model;
};
