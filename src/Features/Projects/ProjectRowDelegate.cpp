/*
 * Lays out, measures and paints sidebar rows and finds the tooltip for a point in them. parts is
 * the one place that computes a project row's rectangles; paint draws into them and toolTipAt
 * tests the mouse against them, so what is seen and what is hovered agree. sizeHint computes the
 * height separately from the same fonts and gaps, so a change to the layout has to be made in
 * both. Row contents come from the model reference, not from the index's data, so the model must
 * outlive the delegate.
 */
#include "Features/Projects/ProjectRowDelegate.h"

#include "Features/Projects/ProjectListModel.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/PlainText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 5;
constexpr int lineGap = 2;
constexpr int gap = 6;
constexpr int iconSize = 14;

QFont headingFont()
{
    QFont font = DS::Font::caption();
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

ProjectRowDelegate::ProjectRowDelegate(const ProjectListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

// Places the parts from the right edge inwards: badge, live icon, then the text in whatever is
// left. Rectangles that don't apply stay empty, and a heading or a row out of range gets only
// empty ones.
ProjectRowDelegate::Parts ProjectRowDelegate::parts(const QRect& row, int index) const
{
    Parts placed;
    if (index < 0 || index >= m_model.rowCount() || m_model.isSection(index))
        return placed;
    const Project& project = m_model.at(index).project;
    const QSize badge = LanguageBadge::sizeFor(project.defaultLanguage);
    // QRect::right() is the last pixel inside, so the 1 turns it into an edge just past the
    // content. A row 200 wide from 0 has right() 199 and the edge 192; a badge 20 wide then covers
    // 172 to 191, with 8 pixels free after it.
    int right = row.right() - horizontalPadding + 1;
    placed.language = QRect(right - badge.width(), row.top() + (row.height() - badge.height()) / 2, badge.width(),
                            badge.height());
    right = placed.language.left() - gap;
    if (m_model.isLive(index)) {
        placed.live = QRect(right - iconSize, row.top() + (row.height() - iconSize) / 2, iconSize, iconSize);
        right = placed.live.left() - gap;
    }
    const int left = row.left() + horizontalPadding;
    // In a very narrow row the badge and icon can reach past the left padding; the width then
    // stops at zero instead of going negative.
    const int width = std::max(0, right - left);
    const QFontMetrics name(QApplication::font());
    const QFontMetrics caption(DS::Font::caption());
    // Name and client are centred as one block, so a project without a client has its name in the
    // middle of the row.
    const int block = name.height() + (project.clientName ? lineGap + caption.height() : 0);
    const int top = row.top() + (row.height() - block) / 2;
    placed.name = QRect(left, top, width, name.height());
    if (project.clientName)
        placed.client = QRect(left, top + name.height() + lineGap, width, caption.height());
    return placed;
}

QSize ProjectRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return {};
    if (m_model.isSection(index.row()))
        return {0, QFontMetrics(headingFont()).height() + 2 * verticalPadding + 2};
    const Project& project = m_model.at(index.row()).project;
    int lines = QFontMetrics(QApplication::font()).height();
    if (project.clientName)
        lines += lineGap + QFontMetrics(DS::Font::caption()).height();
    // The taller of text and badge decides. Lines of 17 and 14 with the gap of 2 make 33; beside a
    // badge of 16 the row becomes 33 + 10 = 43 high. The width is left at 0, as in the heading's
    // hint.
    return {0, std::max(lines, LanguageBadge::sizeFor(project.defaultLanguage).height()) + 2 * verticalPadding};
}

void ProjectRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    const int row = index.row();
    const QPalette& palette = option.palette;
    if (m_model.isSection(row)) {
        painter->save();
        painter->setFont(headingFont());
        painter->setPen(DS::Colour::secondary(palette));
        painter->drawText(option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, 0),
                          Qt::AlignLeft | Qt::AlignBottom, m_model.at(row).heading);
        painter->restore();
        return;
    }
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws just the item's panel, with its selection and hover look. It has to come
    // first, as the text, icon and badge are painted over it.
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);

    const Project& project = m_model.at(row).project;
    const Parts placed = parts(option.rect, row);
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = selected ? palette.color(QPalette::HighlightedText) : DS::Colour::primary(palette);
    // Font and pen are set back at the end, so they don't leak into the next row, and the badge
    // starts from the painter state that was passed in.
    painter->save();
    // Names are the user's text: drawn as they are, in one line.
    painter->setFont(QApplication::font());
    painter->setPen(text);
    painter->drawText(placed.name, Qt::AlignLeft | Qt::AlignVCenter,
                      PlainText::oneLine(project.name, QFontMetrics(QApplication::font()), placed.name.width()));
    if (project.clientName) {
        const QFont caption = DS::Font::caption();
        painter->setFont(caption);
        // On a selected row the client takes the highlighted text colour too, so that it is drawn
        // to suit the selection's background.
        painter->setPen(selected ? text : DS::Colour::secondary(palette));
        painter->drawText(placed.client, Qt::AlignLeft | Qt::AlignVCenter,
                          PlainText::oneLine(*project.clientName, QFontMetrics(caption), placed.client.width()));
    }
    // The rectangle is empty unless parts found the project live, so the model needs no second
    // question here.
    if (!placed.live.isEmpty())
        Icons::icon(QStringLiteral("waveform"), DS::Colour::red(), iconSize).paint(painter, placed.live);
    painter->restore();
    LanguageBadge::paint(painter, placed.language, project.defaultLanguage, palette);
}

QString ProjectRowDelegate::toolTipAt(const QRect& row, int index, const QPoint& point) const
{
    if (index < 0 || index >= m_model.rowCount() || m_model.isSection(index))
        return {};
    const Parts placed = parts(row, index);
    const Project& project = m_model.at(index).project;
    if (placed.live.contains(point))
        return QStringLiteral("Meeting in progress");
    if (placed.language.contains(point))
        return DS::languageHelp(project.defaultLanguage);
    const QFontMetrics name(QApplication::font());
    // A name that fits is already readable in full, so only one wider than its rectangle gets a
    // tooltip. The client line below follows the same rule with its own font.
    if (placed.name.contains(point) && name.horizontalAdvance(project.name) > placed.name.width())
        return PlainText::toolTip(project.name);
    const QFontMetrics caption(DS::Font::caption());
    if (project.clientName && placed.client.contains(point)
        && caption.horizontalAdvance(*project.clientName) > placed.client.width())
        return PlainText::toolTip(*project.clientName);
    return {};
}

bool ProjectRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    // Other help events, and points outside a valid item, keep the base class's behaviour.
    if (!event || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(option.rect, index.row(), event->pos());
    if (text.isEmpty()) {
        // Takes away a tooltip still showing from another part of the row or from another row.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // With the row's rectangle given, Qt hides the tooltip once the mouse leaves the row.
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}
