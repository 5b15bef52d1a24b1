/*
 * Joins the caption model, row delegate and list into one widget, with a placeholder and a group
 * of hover buttons laid over the list's viewport. Changes of transcript, state or limit reach the
 * model or the stored state first and then pass through one common step, which refreshes the
 * placeholder and decides whether to scroll. Font and header changes go to the delegate and make
 * the list measure again. The hover buttons hold no line: the line is looked up from the hovered
 * row when one is clicked.
 */
#include "UI/Windows/TranscriptView.h"

#include "UI/DesignSystem/DS.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QClipboard>
#include <QHBoxLayout>
#include <QPushButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

// Members are built in the order the header declares them, and the placeholder's parent is the
// list's viewport, so `m_list` must stay declared before `m_placeholder`.
TranscriptView::TranscriptView(std::optional<int> limit, bool showsSpeakerHeaders, QWidget* parent)
    : QWidget(parent)
    , m_model(new TranscriptListModel(this))
    , m_delegate(new TranscriptRowDelegate(this))
    , m_list(new TranscriptListView(this))
    , m_placeholder(new QLabel(m_list->viewport()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_model->setLimit(limit);
    m_delegate->setShowsHeaders(showsSpeakerHeaders);
    m_list->setRowSpacing(showsSpeakerHeaders ? 10 : 6);
    m_list->setModel(m_model);
    m_list->setRowDelegate(m_delegate);

    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_placeholder->setFont(DS::Font::callout());
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setWordWrap(true);
    // The label covers the viewport, so pointer events have to pass through it to the list.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::WindowText, DS::Colour::tertiary(palette));
    m_placeholder->setPalette(palette);

    // `rowMenu` gives null for a row that is not a line. `exec` blocks until the menu closes, and
    // the menu is then destroyed with the pointer.
    connect(m_list, &TranscriptListView::contextMenuRequested, this,
            [this](const QModelIndex& index, const QPoint& position) {
                if (std::unique_ptr<QMenu> menu = rowMenu(index.row()))
                    menu->exec(position);
            });

    // A child of the viewport, so its position uses the same coordinates as the list's
    // `visualRect`.
    m_hoverActions = new QWidget(m_list->viewport());
    m_hoverActions->setObjectName(QStringLiteral("hoverActions"));
    m_hoverActions->setAutoFillBackground(true);
    auto* hoverLayout = new QHBoxLayout(m_hoverActions);
    hoverLayout->setContentsMargins(4, 4, 4, 4);
    hoverLayout->setSpacing(4);
    m_hoverActions->hide();
    // The list keeps the row under the pointer, also when the rows move under a
    // still pointer (a scroll, a line added or dropped in compact mode); the
    // buttons go with it.
    m_list->setRowOverlay(m_hoverActions);
    // Both signals are needed: the first when another row is hovered, the second when the same row
    // has moved and the buttons must follow.
    connect(m_list, &TranscriptListView::hoverRowChanged, this, [this] { showHoverActions(); });
    connect(m_list, &TranscriptListView::rowsMoved, this, [this] { showHoverActions(); });
    afterChange();
}

TranscriptView::~TranscriptView() = default;

// Current values are taken over first, then the signals keep them up to date. The view keeps a
// plain pointer to the session's transcript, which must therefore outlive its use here.
void TranscriptView::bind(MeetingSessionController& session, AppPreferences& preferences)
{
    setTranscript(&session.transcript());
    setSessionState(session.state());
    setFontSize(preferences.captionFontSize());
    connect(&session, &MeetingSessionController::transcriptChanged, this,
            [this](const MeetingSessionController::TranscriptUpdate& update) { transcriptChanged(update); });
    connect(&session, &MeetingSessionController::stateChanged, this,
            [this](const MeetingSessionController::State& state) { setSessionState(state); });
    connect(&preferences, &AppPreferences::captionFontSizeChanged, this,
            [this](double points) { setFontSize(points); });
}

void TranscriptView::setTranscript(const TranscriptAssembler* transcript)
{
    m_transcript = transcript;
    m_model->setSource(transcript);
    afterChange();
}

// The model is brought up to date before `afterChange`, which asks it whether anything is shown.
void TranscriptView::transcriptChanged(const MeetingSessionController::TranscriptUpdate& update)
{
    if (update.replaced)
        m_model->reload();
    else
        m_model->update(update.change);
    afterChange();
}

// The state affects only the placeholder; it is not among the scroll marks, so a new state alone
// does not scroll.
void TranscriptView::setSessionState(const MeetingSessionController::State& state)
{
    m_state = state;
    afterChange();
}

void TranscriptView::setFontSize(double points)
{
    if (points == m_delegate->fontSize())
        return;
    // The delegate must have the new size before the list measures its rows with it.
    m_delegate->setFontSize(points);
    m_list->relayout();
}

// The scroll marks count the full transcript, so a new limit alone does not scroll.
void TranscriptView::setLimit(std::optional<int> limit)
{
    m_model->setLimit(limit);
    afterChange();
}

void TranscriptView::setShowsSpeakerHeaders(bool shows)
{
    if (shows == m_delegate->showsHeaders())
        return;
    m_delegate->setShowsHeaders(shows);
    // The same spacings as in the constructor; keep the two places in step.
    m_list->setRowSpacing(shows ? 10 : 6);
    m_list->relayout();
}

void TranscriptView::setSelectedLineID(const std::optional<QString>& id)
{
    m_model->setSelectedLineID(id);
}

QString TranscriptView::placeholder(const MeetingSessionController::State& state)
{
    using Kind = MeetingSessionController::State::Kind;
    switch (state.kind) {
    case Kind::starting:
        return QStringLiteral("Connecting\u2026");
    case Kind::running:
        return QStringLiteral("Listening\u2026");
    case Kind::paused:
        return QStringLiteral("Paused \u2014 nothing is being captured.");
    case Kind::idle:
    case Kind::reconnecting:
    case Kind::stopping:
    case Kind::failed:
        break;
    }
    return QStringLiteral("Press Start when your meeting begins.");
}

QString TranscriptView::shownPlaceholder() const
{
    // `isHidden` tells whether the label itself was hidden, so the answer is right even before the
    // window is shown, when `isVisible` would be false.
    return m_placeholder->isHidden() ? QString() : m_placeholder->text();
}

TranscriptView::ScrollMarks TranscriptView::currentMarks() const
{
    ScrollMarks marks;
    if (!m_transcript)
        return marks;
    // The full transcript, not only the shown lines: a compact list scrolls too.
    marks.lineCount = qsizetype(m_transcript->lines().size());
    // `lastText` stays unset without lines, which keeps an empty transcript distinct from one
    // whose last line is empty.
    if (!m_transcript->lines().empty())
        marks.lastText = m_transcript->lines().back().text;
    marks.interim = m_transcript->interim;
    marks.myInterim = m_transcript->myInterim;
    return marks;
}

// Scrolls once per real difference: a last line growing from "Hel" to "Hello" scrolls, a repeated
// call with equal marks does not. Marks are stored before the first show too, so that text does
// not count as a change later.
void TranscriptView::afterChange()
{
    const bool empty = m_model->showsNothing();
    m_placeholder->setText(empty ? placeholder(m_state) : QString());
    m_placeholder->setVisible(empty);
    const ScrollMarks marks = currentMarks();
    if (marks != m_marks) {
        m_marks = marks;
        if (m_shownOnce) {
            ++m_scrolls;
            m_list->scrollToBottom(true);
        }
    }
}

void TranscriptView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placePlaceholder();
    // The first show jumps to the newest line without animation; later shows leave the scroll
    // position alone.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_list->scrollToBottom(false);
    }
}

void TranscriptView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePlaceholder();
}

void TranscriptView::placePlaceholder()
{
    m_placeholder->setGeometry(m_list->viewport()->rect().adjusted(DS::Spacing::m, 0, -DS::Spacing::m, 0));
}

std::unique_ptr<QMenu> TranscriptView::rowMenu(int row)
{
    const TranscriptLine* found = m_model->lineAt(row);
    if (!found)
        return nullptr;
    // A copy, because the transcript may change while the menu is open; the entries act on the
    // line as it was when the menu was made.
    const TranscriptLine line = *found;
    auto menu = std::make_unique<QMenu>(this);
    if (m_lineActions) {
        const std::vector<LineAction> actions = m_lineActions(line);
        for (const LineAction& action : actions) {
            // Copied out because the vector of actions is gone before an entry can be triggered.
            auto run = action.run;
            menu->addAction(action.title, this, [run, line] { run(line); });
        }
        if (!actions.empty())
            menu->addSeparator();
    }
    // Only the line's own text: never the interim drawn after it.
    menu->addAction(QStringLiteral("Copy Line"), this, [text = line.text] {
        QGuiApplication::clipboard()->setText(text);
    });
    return menu;
}

void TranscriptView::showHoverActions()
{
    const TranscriptLine* line = m_model->lineAt(m_list->hoveredRow());
    std::vector<LineAction> actions;
    if (line && m_lineActions)
        actions = m_lineActions(*line);
    if (actions.empty()) {
        m_hoverActions->hide();
        return;
    }
    QStringList titles;
    for (const LineAction& action : actions)
        titles << (action.buttonTitle.isEmpty() ? action.title : action.buttonTitle);
    // Moving between rows with the same actions keeps the buttons and only moves the group.
    if (titles != m_hoverTitles) {
        m_hoverTitles = titles;
        for (QPushButton* old : m_hoverActions->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            delete old;
        for (const QString& title : titles) {
            auto* button = new QPushButton(title, m_hoverActions);
            button->setObjectName(title);
            // A click on a button leaves the keyboard focus where it was.
            button->setFocusPolicy(Qt::NoFocus);
            QFont small = button->font();
            small.setPointSizeF(small.pointSizeF() * 0.8);
            button->setFont(small);
            connect(button, &QPushButton::clicked, this, [this, title] { runHoverAction(title); });
            m_hoverActions->layout()->addWidget(button);
            button->show(); // the group may be shown already
        }
        // The group's width is used to place it below, so it must fit the new buttons first.
        m_hoverActions->adjustSize();
    }
    const QRect row = m_list->visualRect(m_model->index(m_list->hoveredRow(), 0));
    // Aligned by its right edge: with the row's right at 399 and a group 90 wide, x is 307.
    m_hoverActions->move(row.right() - 2 - m_hoverActions->width(), row.top() + 2);
    m_hoverActions->show();
    m_hoverActions->raise();
}

void TranscriptView::runHoverAction(const QString& title)
{
    // The line of the row the buttons are on now, as it reads now: a line that
    // grew since the pointer arrived is taken whole.
    const TranscriptLine* found = m_model->lineAt(m_list->hoveredRow());
    if (!found || !m_lineActions)
        return;
    // Copied before running, since an action may change the transcript that `found` points into.
    const TranscriptLine line = *found;
    // The actions are asked for again with the current line and matched by the button's text. The
    // first match runs; if the title is no longer offered, nothing happens.
    for (const LineAction& action : m_lineActions(line)) {
        if ((action.buttonTitle.isEmpty() ? action.title : action.buttonTitle) == title) {
            action.run(line);
            return;
        }
    }
}
