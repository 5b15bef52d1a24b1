/*
 * Lays out and paints one meeting row and answers its tooltips. look decides what the row says
 * from the model's current state, and parts turns that into rectangles, measured with the fonts
 * that paint uses. paint and toolTipAt both go through these two, so the pointer hits what was
 * drawn; a text or font changed in paint has to change in parts as well. Nothing is stored between
 * calls: each paint works the row out afresh.
 */
#include "Features/Meetings/MeetingRowDelegate.h"

#include "Features/Meetings/MeetingListModel.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/LanguageBadge.h"
#include "UI/DesignSystem/PlainText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int horizontalPadding = 8;
// Counts in sizeHint only: parts centres its content in whatever height the row gets.
constexpr int verticalPadding = 6;
constexpr int lineGap = 2;
constexpr int gap = 8; // DS::Spacing::s between the parts
constexpr int badgePadding = 6;
constexpr int spinnerSize = 14;
constexpr int iconSize = 12;

const QString reviewHelp = QStringLiteral("Decisions, requirements or action items waiting for your approval");
const QString interruptedHelp = QStringLiteral("The app stopped unexpectedly; everything up to that point was saved.");

QString reviewText(qint64 count)
{
    return QString::number(count) + QStringLiteral(" to review");
}

// Places a part against the exclusive edge `right`, centred vertically, then moves `right` past it
// and one gap. With `right` at 292 and a width of 10 the part covers x 282 to 291, and `right`
// becomes 274.
QRect rightOf(int& right, int width, int height, const QRect& row)
{
    const QRect placed(right - width, row.top() + (row.height() - height) / 2, width, height);
    right = placed.left() - gap;
    return placed;
}

} // namespace

// Holds the model by reference, so the model has to outlive the delegate. Row numbers from the
// view are used directly on this model, so the view must show it without a sorting or filtering
// proxy.
MeetingRowDelegate::MeetingRowDelegate(const MeetingListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

MeetingRowDelegate::Look MeetingRowDelegate::look(int index) const
{
    Look shown;
    if (index < 0 || index >= m_model.rowCount())
        return shown;
    const Meeting& meeting = m_model.meeting(index);
    shown.title = PlainText::oneLine(meeting.title);
    shown.detail = m_model.detail(index);
    shown.language = meeting.language;
    // A running summary hides the review count; "Live" wins over "Interrupted".
    if (m_model.isSummarizing(index)) {
        shown.badge = Look::Badge::summarizing;
    } else if (const qint64 count = m_model.at(index).pendingReview; count >= 1) {
        shown.badge = Look::Badge::review;
        shown.review = reviewText(count);
    }
    if (m_model.isLive(index))
        shown.state = Look::State::live;
    else if (meeting.status == Meeting::Status::interrupted)
        shown.state = Look::State::interrupted;
    return shown;
}

MeetingRowDelegate::Parts MeetingRowDelegate::parts(const QRect& row, int index) const
{
    Parts placed;
    if (index < 0 || index >= m_model.rowCount())
        return placed;
    const Look shown = look(index);
    const QFontMetrics caption(DS::Font::caption());
    const QFontMetrics title(QApplication::font());
    // QRect::right() is the last pixel inside the row, so the 1 makes it an exclusive edge: a row
    // at x 0, 300 wide, has right() 299 and starts at 292. The calls below run from right to left,
    // in the order seen on screen, and a part that is left out takes no space.
    int right = row.right() - horizontalPadding + 1;
    placed.chevron = rightOf(right, caption.horizontalAdvance(QStringLiteral("›")) + 2, caption.height(), row);
    const QSize badge = LanguageBadge::sizeFor(shown.language);
    placed.language = rightOf(right, badge.width(), badge.height(), row);
    if (shown.state == Look::State::live)
        placed.state = rightOf(right, iconSize + 3 + caption.horizontalAdvance(QStringLiteral("Live")), caption.height(), row);
    else if (shown.state == Look::State::interrupted)
        placed.state = rightOf(right, caption.horizontalAdvance(QStringLiteral("Interrupted")), caption.height(), row);
    if (shown.badge == Look::Badge::summarizing)
        placed.review = rightOf(right, spinnerSize, spinnerSize, row);
    else if (shown.badge == Look::Badge::review)
        placed.review = rightOf(right, caption.horizontalAdvance(shown.review) + 2 * badgePadding, caption.height() + 2, row);

    const int left = row.left() + horizontalPadding;
    // right + gap is the left edge of the last part placed, so title and detail share the width up
    // to there. The max keeps a very narrow row from giving a negative width.
    const int width = std::max(0, right + gap - left);
    const int block = title.height() + lineGap + caption.height();
    const int top = row.top() + (row.height() - block) / 2;
    placed.title = QRect(left, top, width, title.height());
    placed.detail = QRect(left, top + title.height() + lineGap, width, caption.height());
    return placed;
}

QSize MeetingRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height depends on the fonts and one fixed badge, not on the row, as a list with uniform
    // item sizes requires.
    const int lines = QFontMetrics(QApplication::font()).height() + lineGap + QFontMetrics(DS::Font::caption()).height();
    // No width of its own: a row is as wide as the list, whatever its title.
    return {0, std::max(lines, LanguageBadge::sizeFor(MeetingLanguage::bangla).height()) + 2 * verticalPadding};
}

void MeetingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model.rowCount())
        return;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption fills in the title as the item's text; only the panel behind the row is
    // wanted from the style, since the text is drawn below.
    background.text.clear();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, option.widget);

    const int row = index.row();
    const Look shown = look(row);
    const Parts placed = parts(option.rect, row);
    const QPalette& palette = option.palette;
    const QFont caption = DS::Font::caption();
    const QFontMetrics captionMetrics(caption);

    painter->save();
    // Titles are the user's text: drawn as they are, in one line.
    painter->setFont(QApplication::font());
    painter->setPen(DS::Colour::primary(palette));
    painter->drawText(placed.title, Qt::AlignLeft | Qt::AlignVCenter,
                      PlainText::oneLine(shown.title, QFontMetrics(QApplication::font()), placed.title.width()));
    painter->setFont(caption);
    painter->setPen(DS::Colour::secondary(palette));
    painter->drawText(placed.detail, Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(shown.detail, Qt::ElideRight, placed.detail.width()));

    if (shown.badge == Look::Badge::summarizing) {
        // A small indeterminate spinner: an arc that turns with the clock.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(DS::Colour::secondary(palette), 2, Qt::SolidLine, Qt::RoundCap));
        // Four milliseconds make a degree, so a full turn takes 1440 ms; 1000 ms into the day
        // gives 250. No angle is stored, so the spinner moves only when something repaints the
        // row.
        const int turn = (QTime::currentTime().msecsSinceStartOfDay() / 4) % 360;
        // drawArc counts in sixteenths of a degree, and negative angles run clockwise: the start
        // moves on while the arc stays 270 degrees long. The inset of 2 keeps the stroke inside
        // the box.
        painter->drawArc(QRectF(placed.review).adjusted(2, 2, -2, -2), -turn * 16, 270 * 16);
    } else if (shown.badge == Look::Badge::review) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(DS::Colour::withOpacity(DS::Colour::orange(), 0.18));
        const QRectF capsule(placed.review);
        painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter->setPen(DS::Colour::primary(palette));
        painter->drawText(placed.review, Qt::AlignCenter, shown.review);
    }
    if (shown.state == Look::State::live) {
        const QRect icon(placed.state.left(), placed.state.top() + (placed.state.height() - iconSize) / 2, iconSize,
                         iconSize);
        Icons::icon(QStringLiteral("waveform"), DS::Colour::red(), iconSize).paint(painter, icon);
        painter->setPen(DS::Colour::red());
        painter->drawText(placed.state.adjusted(iconSize + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QStringLiteral("Live"));
    } else if (shown.state == Look::State::interrupted) {
        painter->setPen(DS::Colour::orange());
        painter->drawText(placed.state, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Interrupted"));
    }
    // Drops the font, pen, brush and antialiasing set above, so the language badge starts from the
    // painter as the view passed it.
    painter->restore();
    LanguageBadge::paint(painter, placed.language, shown.language, palette);
    painter->save();
    painter->setFont(caption);
    painter->setPen(DS::Colour::tertiary(palette));
    painter->drawText(placed.chevron, Qt::AlignCenter, QStringLiteral("›"));
    painter->restore();
}

QString MeetingRowDelegate::toolTipAt(const QRect& row, int index, const QPoint& point) const
{
    if (index < 0 || index >= m_model.rowCount())
        return {};
    const Parts placed = parts(row, index);
    const Look shown = look(index);
    // A rectangle that parts left empty contains no point, so a row without a badge or state falls
    // through to the next test.
    if (placed.review.contains(point))
        return shown.badge == Look::Badge::summarizing ? QStringLiteral("Summarizing…") : reviewHelp;
    if (placed.state.contains(point) && shown.state == Look::State::interrupted)
        return interruptedHelp;
    if (placed.language.contains(point))
        return DS::languageHelp(m_model.meeting(index).language);
    // A title cut short shows whole in the tooltip, as the text it is.
    const QString& title = m_model.meeting(index).title;
    if (placed.title.contains(point) && QFontMetrics(QApplication::font()).horizontalAdvance(title) > placed.title.width())
        return PlainText::toolTip(title);
    return {};
}

bool MeetingRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (!event || event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(option.rect, index.row(), event->pos());
    if (text.isEmpty()) {
        // Nothing to tell at this point: a tooltip still up from another part is hidden, and the
        // event is left unhandled.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
    return true;
}
