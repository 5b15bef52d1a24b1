#include "Features/Decisions/RecordRowDelegate.h"

#include "UI/DesignSystem/DS.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using Action = RecordRowDelegate::Action;

namespace {

constexpr int inset = 4;         // left and right, room for the focus outline
constexpr int padding = 4;       // above and below a row
constexpr int textSpacing = 3;   // between the lines of a record's text
constexpr int actionSpacing = 4; // between the action buttons
constexpr int iconTopPadding = 2;
constexpr int headingTopPadding = 4;
constexpr int headingBottomPadding = 2;
constexpr int quoteLines = 2;

QFont titleFont(bool struck)
{
    QFont font = QApplication::font();
    font.setStrikeOut(struck);
    return font;
}
QFont quoteFont()
{
    QFont font = DS::Font::caption();
    font.setItalic(true);
    return font;
}
QFont headingFont()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

int buttonSize()
{
    return QFontMetrics(QApplication::font()).height() + 8;
}

// Line breaks in the text the model or the user wrote break the line (a text
// layout would otherwise draw them as spaces).
QString withLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    text.replace(u'\r', QChar::LineSeparator);
    return text;
}

// Lays `text` out at `width`, breaking between words where it can and anywhere
// else (a long address or a word without spaces never runs past the edge).
int layOut(QTextLayout& layout, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return layout.lineCount();
}

// The height of `text` wrapped at `width`, at most `maxLines` lines (0: all).
int wrappedHeight(const QString& text, const QFont& font, int width, int maxLines = 0)
{
    QTextLayout layout(withLineBreaks(text), font);
    const int lines = layOut(layout, std::max(1, width));
    if (lines == 0)
        return 0;
    const int shown = maxLines > 0 ? std::min(lines, maxLines) : lines;
    const QTextLine last = layout.lineAt(shown - 1);
    return int(std::ceil(last.position().y() + last.height()));
}

// The width `text` takes unwrapped, as the layout measures it (an italic's
// overhang included).
int naturalWidth(const QString& text, const QFont& font)
{
    QTextLayout layout(withLineBreaks(text), font);
    layOut(layout, 1 << 20);
    qreal widest = 0;
    for (int at = 0; at < layout.lineCount(); ++at)
        widest = std::max(widest, layout.lineAt(at).naturalTextWidth());
    return int(std::ceil(widest)) + 2;
}

// Draws `text` wrapped in `rect`; past `maxLines` the last line shown ends in "…".
void drawWrapped(QPainter* painter, const QRect& rect, const QString& text, const QFont& font, int maxLines = 0)
{
    const QString laidOut = withLineBreaks(text);
    QTextLayout layout(laidOut, font);
    const int lines = layOut(layout, std::max(1, rect.width()));
    const bool cut = maxLines > 0 && lines > maxLines;
    const int whole = cut ? maxLines - 1 : lines;
    for (int at = 0; at < whole; ++at)
        layout.lineAt(at).draw(painter, rect.topLeft());
    if (cut) {
        const QTextLine line = layout.lineAt(maxLines - 1);
        QString rest = laidOut.mid(line.textStart());
        rest.replace(QChar::LineSeparator, u' ');
        const QFontMetrics metrics(font);
        painter->save();
        painter->setFont(font);
        painter->drawText(QPointF(rect.left(), rect.top() + line.position().y() + line.ascent()),
                          metrics.elidedText(rest, Qt::ElideRight, rect.width()));
        painter->restore();
    }
}

QColor tintColour(RecordReviewText::ApprovalLook::Tint tint, const QPalette& palette)
{
    switch (tint) {
    case RecordReviewText::ApprovalLook::Tint::orange:
        return DS::Colour::orange();
    case RecordReviewText::ApprovalLook::Tint::green:
        return DS::Colour::green();
    case RecordReviewText::ApprovalLook::Tint::secondary:
        return DS::Colour::secondary(palette);
    }
    return DS::Colour::secondary(palette);
}

QString glyphOf(Action action)
{
    switch (action) {
    case Action::approve:
        return QStringLiteral("✓");
    case Action::reject:
        return QStringLiteral("✕");
    case Action::more:
        return QStringLiteral("⋯");
    case Action::showSource:
        break;
    }
    return {};
}

bool contains(const std::vector<Action>& actions, Action action)
{
    return std::find(actions.begin(), actions.end(), action) != actions.end();
}

} // namespace

QRect RecordRowDelegate::Parts::of(Action action) const
{
    switch (action) {
    case Action::showSource:
        return jump;
    case Action::approve:
        return approve;
    case Action::reject:
        return reject;
    case Action::more:
        return more;
    }
    return {};
}

QString RecordRowDelegate::actionName(Action action)
{
    switch (action) {
    case Action::showSource:
        return QStringLiteral("Show in transcript");
    case Action::approve:
        return QStringLiteral("Approve");
    case Action::reject:
        return QStringLiteral("Reject");
    case Action::more:
        return QStringLiteral("More actions");
    }
    return {};
}

QString RecordRowDelegate::actionDescription(Action action, const MeetingRecord& record)
{
    const QString title = QStringLiteral("“") + record.title + QStringLiteral("”");
    switch (action) {
    case Action::showSource:
        return QStringLiteral("Shows where %1 was said, at %2")
            .arg(title, record.sourceTimeMs ? RecordReviewText::sourceTimeLabel(*record.sourceTimeMs) : QString());
    case Action::approve:
        return QStringLiteral("Approve %1: becomes project knowledge").arg(title);
    case Action::reject:
        return QStringLiteral("Reject %1: never used").arg(title);
    case Action::more:
        return QStringLiteral("More actions for %1").arg(title);
    }
    return {};
}

std::vector<Action> RecordRowDelegate::actionsOf(const MeetingRecord& record, bool hasJump)
{
    std::vector<Action> actions;
    if (hasJump && record.quote && record.sourceTimeMs)
        actions.push_back(Action::showSource);
    if (record.approval == RecordApproval::pending) {
        actions.push_back(Action::approve);
        actions.push_back(Action::reject);
    }
    actions.push_back(Action::more);
    return actions;
}

RecordRowDelegate::Look RecordRowDelegate::look(const RecordListItem& item, const RowState& state) const
{
    Look shown;
    if (item.isHeading()) {
        shown.title = RecordReviewText::groupTitle(*item.heading);
        return shown;
    }
    const MeetingRecord& record = item.record;
    const auto approval = RecordReviewText::approvalLook(record.approval);
    shown.glyph = approval.glyph;
    shown.tint = approval.tint;
    shown.help = approval.help;
    shown.title = record.title;
    shown.struck = RecordReviewText::isStruckThrough(record);
    shown.description = record.description;
    shown.meta = RecordReviewText::meta(record, m_showsMeeting);
    if (record.quote)
        shown.quote = RecordReviewText::quoted(*record.quote);
    if (state.hasJump && record.quote && record.sourceTimeMs)
        shown.jumpLabel = RecordReviewText::sourceTimeLabel(*record.sourceTimeMs);
    if (state.formHeight < 0)
        shown.actions = actionsOf(record, state.hasJump);
    shown.opacity = record.approval == RecordApproval::rejected ? 0.55 : 1.0;
    return shown;
}

RecordRowDelegate::RecordRowDelegate(bool showsMeeting, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_showsMeeting(showsMeeting)
{
}

RecordRowDelegate::Parts RecordRowDelegate::place(const QRect& row, const RecordListItem& item,
                                                  const RowState& state) const
{
    Parts placed;
    const auto height = [](const QString& text, const QFont& font, int width, int maxLines = 0) {
        return wrappedHeight(text, font, width, maxLines);
    };
    const int left = row.left() + inset;
    const int right = row.left() + row.width() - inset;
    if (item.isHeading()) {
        const int lineHeight = QFontMetrics(headingFont()).height();
        placed.heading = QRect(left, row.top() + headingTopPadding, std::max(0, right - left), lineHeight);
        placed.height = headingTopPadding + lineHeight + headingBottomPadding;
        return placed;
    }
    const MeetingRecord& record = item.record;
    const Look shown = look(item, state);
    const int top = row.top() + padding;
    const QFontMetrics titleMetrics(titleFont(false));
    placed.icon = QRect(left, top + iconTopPadding, titleMetrics.height(), titleMetrics.height());
    const int textLeft = placed.icon.right() + 1 + DS::Spacing::s;
    int bottom = placed.icon.bottom() + 1;

    if (state.formHeight >= 0) {
        placed.form = QRect(textLeft, top, std::max(0, right - textLeft), state.formHeight);
        bottom = std::max(bottom, placed.form.bottom() + 1);
        placed.height = bottom + padding - row.top();
        return placed;
    }

    // The actions, from the right edge.
    const int button = buttonSize();
    int actionsLeft = right;
    for (const Action action : {Action::more, Action::reject, Action::approve}) {
        if (!contains(shown.actions, action))
            continue;
        const QRect at(actionsLeft - button, top, button, button);
        (action == Action::more ? placed.more : action == Action::reject ? placed.reject : placed.approve) = at;
        actionsLeft = at.left() - actionSpacing;
        bottom = std::max(bottom, at.bottom() + 1);
    }
    const int textWidth = std::max(1, actionsLeft + actionSpacing - DS::Spacing::s - textLeft);

    int y = top;
    const int titleHeight = height(shown.title, titleFont(shown.struck), textWidth);
    placed.title = QRect(textLeft, y, textWidth, titleHeight);
    y += titleHeight;
    if (!shown.description.isEmpty()) {
        y += textSpacing;
        const int descriptionHeight = height(shown.description, DS::Font::callout(), textWidth);
        placed.description = QRect(textLeft, y, textWidth, descriptionHeight);
        y += descriptionHeight;
    }
    y += textSpacing;
    const int metaHeight = height(shown.meta, DS::Font::caption(), textWidth);
    placed.meta = QRect(textLeft, y, textWidth, metaHeight);
    y += metaHeight;
    if (record.quote) {
        y += textSpacing;
        const QFontMetrics caption(DS::Font::caption());
        const int jumpWidth = shown.jumpLabel.isEmpty() ? 0 : caption.horizontalAdvance(shown.jumpLabel) + 4;
        // The jump follows the quote, as close as the quote's own width allows.
        const int room = std::max(1, textWidth - (jumpWidth > 0 ? jumpWidth + 4 : 0));
        const int quoteWidth =
            jumpWidth > 0 ? std::min(room, naturalWidth(shown.quote, quoteFont())) : room;
        const int quoteHeight = height(shown.quote, quoteFont(), quoteWidth, quoteLines);
        const int rowHeight = std::max(quoteHeight, jumpWidth > 0 ? caption.height() : 0);
        placed.quote = QRect(textLeft, y + (rowHeight - quoteHeight) / 2, quoteWidth, quoteHeight);
        if (jumpWidth > 0)
            placed.jump = QRect(textLeft + quoteWidth + 4, y + (rowHeight - caption.height()) / 2, jumpWidth,
                                caption.height());
        y += rowHeight;
    }
    bottom = std::max(bottom, y);
    placed.height = bottom + padding - row.top();
    return placed;
}

RecordRowDelegate::Parts RecordRowDelegate::parts(const QRect& row, const RecordListItem& item,
                                                  const RowState& state) const
{
    return place(row, item, state);
}

int RecordRowDelegate::heightFor(const RecordListItem& item, const RowState& state, int width) const
{
    return place(QRect(0, 0, width, 0), item, state).height;
}

RecordRowDelegate::Metrics::Metrics()
    : font(QApplication::font())
{
    const auto measure = [](const QFont& of, int& line, double& character) {
        const QFontMetrics metrics(of);
        line = metrics.height();
        character = std::max(1, metrics.averageCharWidth());
    };
    measure(titleFont(false), titleLine, titleCharacter);
    measure(DS::Font::callout(), calloutLine, calloutCharacter);
    measure(DS::Font::caption(), captionLine, captionCharacter);
    measure(quoteFont(), quoteLine, quoteCharacter);
    headingLine = QFontMetrics(headingFont()).height();
    button = buttonSize();
}

int RecordRowDelegate::estimate(const RecordListItem& item, const RowState& state, int width) const
{
    // Arithmetic on the texts' lengths only: a long list guesses every row each
    // time it is laid out anew.
    if (!m_metrics || m_metrics->font != QApplication::font())
        m_metrics = Metrics();
    const Metrics& known = *m_metrics;
    if (item.isHeading())
        return headingTopPadding + known.headingLine + headingBottomPadding;
    if (state.formHeight >= 0)
        return std::max(known.titleLine + iconTopPadding, state.formHeight) + 2 * padding;
    const MeetingRecord& record = item.record;
    const bool pending = record.approval == RecordApproval::pending;
    const int buttons = pending ? 3 * known.button + 2 * actionSpacing : known.button;
    const int textWidth =
        std::max(1, width - 2 * inset - known.titleLine - DS::Spacing::s - buttons - actionSpacing - DS::Spacing::s + actionSpacing);
    const auto lines = [textWidth](qsizetype length, double character, int maxLines = 0) {
        const int perLine = std::max(1, int(textWidth / character));
        const int count = std::max(1, int((length + perLine - 1) / perLine));
        return maxLines > 0 ? std::min(count, maxLines) : count;
    };
    int height = lines(record.title.size(), known.titleCharacter) * known.titleLine;
    if (!record.description.isEmpty())
        height += textSpacing + lines(record.description.size(), known.calloutCharacter) * known.calloutLine;
    qsizetype meta = 40 + (record.supersedesID ? 30 : 0);
    if (m_showsMeeting && record.sourceTitle)
        meta += record.sourceTitle->size() + 3;
    height += textSpacing + lines(meta, known.captionCharacter) * known.captionLine;
    if (record.quote)
        height += textSpacing + lines(record.quote->size() + 2, known.quoteCharacter, quoteLines) * known.quoteLine;
    return std::max({height, known.titleLine + iconTopPadding, known.button}) + 2 * padding;
}

void RecordRowDelegate::paintRow(QPainter* painter, const QRect& row, const RecordListItem& item,
                                 const RowState& state, const QWidget* widget) const
{
    const Parts placed = parts(row, item, state);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    if (item.isHeading()) {
        painter->setFont(headingFont());
        painter->setPen(DS::Colour::primary(palette));
        painter->drawText(placed.heading, Qt::AlignLeft | Qt::AlignVCenter, RecordReviewText::groupTitle(*item.heading));
        painter->restore();
        return;
    }
    const Look shown = look(item, state);

    // Keyboard focus on the row itself: an outline around it.
    if (state.current && state.viewFocused && !state.focused) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(palette.color(QPalette::Highlight), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 4, 4);
    }
    painter->setOpacity(shown.opacity);

    painter->setFont(titleFont(false));
    painter->setPen(tintColour(shown.tint, palette));
    painter->drawText(placed.icon, Qt::AlignCenter, shown.glyph);
    if (!placed.form.isNull()) {
        painter->restore();
        return;
    }

    painter->setPen(shown.struck ? DS::Colour::secondary(palette) : DS::Colour::primary(palette));
    drawWrapped(painter, placed.title, shown.title, titleFont(shown.struck));
    painter->setPen(DS::Colour::secondary(palette));
    if (!placed.description.isNull())
        drawWrapped(painter, placed.description, shown.description, DS::Font::callout());
    drawWrapped(painter, placed.meta, shown.meta, DS::Font::caption());
    if (!placed.quote.isNull()) {
        painter->setPen(DS::Colour::tertiary(palette));
        drawWrapped(painter, placed.quote, shown.quote, quoteFont(), quoteLines);
    }
    if (!placed.jump.isNull()) {
        QFont link = DS::Font::caption();
        link.setUnderline(true);
        painter->setFont(link);
        painter->setPen(palette.color(QPalette::Link));
        painter->drawText(placed.jump, Qt::AlignCenter, shown.jumpLabel);
    }

    painter->setFont(titleFont(false));
    for (const Action action : shown.actions) {
        const QRect at = placed.of(action);
        const bool hovered = state.hovered == action;
        const bool pressed = state.pressed == action;
        const bool focused = state.viewFocused && state.current && state.focused == action;
        if (action != Action::showSource) {
            // Approve and reject are raised buttons; the menu shows its button
            // only under the pointer.
            if (action != Action::more || hovered || pressed) {
                QStyleOption button;
                button.rect = at;
                button.palette = palette;
                button.state = QStyle::State_Enabled | QStyle::State_Raised;
                if (hovered)
                    button.state |= QStyle::State_MouseOver;
                if (pressed)
                    button.state |= QStyle::State_Sunken;
                style->drawPrimitive(QStyle::PE_PanelButtonTool, &button, painter, widget);
            }
            painter->setPen(DS::Colour::primary(palette));
            painter->drawText(at, Qt::AlignCenter, glyphOf(action));
        }
        if (focused) {
            painter->save();
            painter->setOpacity(1);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(palette.color(QPalette::Highlight), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(at).adjusted(-1, -1, 1, 1), 3, 3);
            painter->restore();
        }
    }
    painter->restore();
}

QString RecordRowDelegate::toolTipAt(const QRect& row, const RecordListItem& item, const RowState& state,
                                     const QPoint& point) const
{
    if (item.isHeading())
        return {};
    const Parts placed = parts(row, item, state);
    if (placed.icon.contains(point))
        return RecordReviewText::approvalLook(item.record.approval).help;
    if (const auto action = actionAt(row, item, state, point)) {
        switch (*action) {
        case Action::showSource:
            return QStringLiteral("Show in transcript");
        case Action::approve:
            return QStringLiteral("Approve: becomes project knowledge");
        case Action::reject:
            return QStringLiteral("Reject: never used");
        case Action::more:
            return actionName(Action::more);
        }
    }
    return {};
}

std::optional<Action> RecordRowDelegate::actionAt(const QRect& row, const RecordListItem& item, const RowState& state,
                                                  const QPoint& point) const
{
    if (item.isHeading() || state.formHeight >= 0)
        return std::nullopt;
    const Parts placed = parts(row, item, state);
    for (const Action action : actionsOf(item.record, state.hasJump))
        if (placed.of(action).contains(point))
            return action;
    return std::nullopt;
}

void RecordRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = dynamic_cast<const RecordListModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return;
    paintRow(painter, option.rect, model->at(index.row()), {}, option.widget);
}

QSize RecordRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = dynamic_cast<const RecordListModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return {};
    return {0, heightFor(model->at(index.row()), {}, std::max(1, option.rect.width()))};
}
