#pragma once

#include <QStyledItemDelegate>
#include <QTextLayout>

// Draws the rows of the caption list (`TranscriptListModel`): a line with its
// optional header (speaker and time) and the interim text attached to it, the
// other participants' interim row, and the user's own interim row ("You  " and
// the text). A row lies on a rounded tint when it is the assistant's selected line
// or while the pointer is over it.
class TranscriptRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int horizontalInset = 6;
    static constexpr int verticalInset = 3;
    static constexpr int headerGap = 2;
    static constexpr int headerSpacing = 6;
    static constexpr qreal cornerRadius = 6;

    explicit TranscriptRowDelegate(QObject* parent = nullptr);

    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);
    bool showsHeaders() const { return m_showsHeaders; }
    void setShowsHeaders(bool shows) { m_showsHeaders = shows; }

    // The height of a row `width` pixels wide.
    int heightForWidth(const QModelIndex& index, int width) const;

    // The text of a row as drawn, with its runs (plain, attached interim, the
    // "You  " label), wrapped to `width`.
    void layoutText(QTextLayout& layout, const QModelIndex& index, const QPalette& palette, int width) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool hasHeader(const QModelIndex& index) const;
    int headerHeight() const;

    double m_fontSize = 16;
    bool m_showsHeaders = true;
};
