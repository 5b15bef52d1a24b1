#include "UI/Windows/TranscriptView.h"

#include "UI/DesignSystem/DS.h"
#include "UI/Windows/TranscriptListModel.h"
#include "UI/Windows/TranscriptListView.h"
#include "UI/Windows/TranscriptRowDelegate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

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
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_placeholder->palette();
    palette.setColor(QPalette::WindowText, DS::Colour::tertiary(palette));
    m_placeholder->setPalette(palette);

    connect(m_list, &TranscriptListView::contextMenuRequested, this,
            [this](const QModelIndex& index, const QPoint& position) {
                if (std::unique_ptr<QMenu> menu = rowMenu(index.row()))
                    menu->exec(position);
            });
    afterChange();
}

TranscriptView::~TranscriptView() = default;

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

void TranscriptView::transcriptChanged(const MeetingSessionController::TranscriptUpdate& update)
{
    if (update.replaced)
        m_model->reload();
    else
        m_model->update(update.change);
    afterChange();
}

void TranscriptView::setSessionState(const MeetingSessionController::State& state)
{
    m_state = state;
    afterChange();
}

void TranscriptView::setFontSize(double points)
{
    if (points == m_delegate->fontSize())
        return;
    m_delegate->setFontSize(points);
    m_list->relayout();
}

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
    return m_placeholder->isHidden() ? QString() : m_placeholder->text();
}

TranscriptView::ScrollMarks TranscriptView::currentMarks() const
{
    ScrollMarks marks;
    if (!m_transcript)
        return marks;
    // The full transcript, not only the shown lines: a compact list scrolls too.
    marks.lineCount = qsizetype(m_transcript->lines().size());
    if (!m_transcript->lines().empty())
        marks.lastText = m_transcript->lines().back().text;
    marks.interim = m_transcript->interim;
    marks.myInterim = m_transcript->myInterim;
    return marks;
}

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
    const TranscriptLine line = *found;
    auto menu = std::make_unique<QMenu>(this);
    if (m_lineActions) {
        const std::vector<LineAction> actions = m_lineActions(line);
        for (const LineAction& action : actions) {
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
