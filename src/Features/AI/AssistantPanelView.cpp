/*
 * Builds the panel's fixed frame once and redraws the changing parts from the controller when it
 * signals. A press on a segment only asks the controller for another tab; its tabChanged signal
 * comes back through the event loop, and the panel then rebuilds the segments, replaces the
 * content and calls that tab's operation. The statement and the stats line have update methods of
 * their own and leave the content alone. The controller is held by reference, so it has to outlive
 * the panel. Widgets that may still be handling a click are hidden at once and deleted later.
 */
#include "Features/AI/AssistantPanelView.h"

#include "Features/AI/AssistantLook.h"
#include "Features/AI/AssistantPanelParts.h"
#include "Features/AI/ExplainContent.h"
#include "Features/AI/ProjectContextContent.h"
#include "Features/AI/ReplyContent.h"
#include "UI/DesignSystem/DS.h"
#include "UI/DesignSystem/Icons.h"
#include "UI/DesignSystem/PlainText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

AssistantPanelView::AssistantPanelView(AssistantController& assistant, SourceOpener::Opener opener, QWidget* parent)
    : QWidget(parent)
    , m_assistant(assistant)
    , m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("assistantPanel"));
    setMinimumHeight(140);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("assistantHeader"));
    auto* headerRows = new QVBoxLayout(header);
    headerRows->setContentsMargins(DS::Spacing::m, DS::Spacing::s, DS::Spacing::m, DS::Spacing::s);
    headerRows->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(DS::Spacing::s);
    m_segmentRow = new QWidget(header);
    m_segmentRow->setObjectName(QStringLiteral("tabs"));
    m_segmentRow->setMaximumWidth(250);
    auto* segmentLayout = new QHBoxLayout(m_segmentRow);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    top->addWidget(m_segmentRow);
    top->addStretch(1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("close"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setToolTip(QStringLiteral("Close AI panel"));
    close->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), DS::Colour::secondary(palette())));
    // Captures the controller's address and not the view, so the handler uses no member of the
    // panel once close has run.
    connect(close, &QToolButton::clicked, this, [a = &m_assistant] { a->close(); });
    top->addWidget(close);
    headerRows->addLayout(top);
    // Starts empty with a limit of two lines; updateStatement supplies the text at the end of the
    // constructor.
    m_statement = new LineLimitedLabel(QString(), 2, header);
    m_statement->setObjectName(QStringLiteral("statement"));
    QFont italic = DS::Font::callout();
    italic.setItalic(true);
    m_statement->setFont(italic);
    QPalette secondary = m_statement->palette();
    secondary.setColor(QPalette::WindowText, DS::Colour::secondary(secondary));
    m_statement->setPalette(secondary);
    headerRows->addWidget(m_statement);
    column->addWidget(header);

    column->addWidget(DS::divider(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("assistantScroll"));
    // The content follows the width of the scroll area. With the horizontal bar switched off as
    // well, it has to wrap or shorten what does not fit.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);

    // The line names the model the service says it used: the service's text, so plain.
    m_stats = PlainText::label(QString(), this);
    m_stats->setObjectName(QStringLiteral("stats"));
    QFont digits = DS::Font::smallCaption();
    digits.setStyleHint(QFont::Monospace);
    m_stats->setFont(digits);
    m_stats->setContentsMargins(DS::Spacing::m, 0, DS::Spacing::m, 4);
    QPalette tertiary = m_stats->palette();
    tertiary.setColor(QPalette::WindowText, DS::Colour::tertiary(tertiary));
    m_stats->setPalette(tertiary);
    column->addWidget(m_stats);

    connect(&assistant, &AssistantController::selectedChanged, this, &AssistantPanelView::updateStatement);
    connect(&assistant, &AssistantController::lastStatsChanged, this, &AssistantPanelView::updateStats);
    // A language change alters which segments exist, so the whole row is rebuilt. The open tab and
    // its content stay as they are.
    connect(&assistant.session(), &AssistantSession::languageChanged, this, &AssistantPanelView::rebuildSegments);
    // The reaction runs after the change that caused it has finished, so a tab
    // the controller set itself finds its run already started.
    connect(&assistant, &AssistantController::tabChanged, this, &AssistantPanelView::tabChanged, Qt::QueuedConnection);
    // Signals report only later changes, so the present state is drawn once here. These calls do
    // not go through tabChanged, which is where the panel asks for an explanation, replies or
    // context.
    rebuildSegments();
    showTab();
    updateStatement();
    updateStats();
}

void AssistantPanelView::rebuildSegments()
{
    for (QToolButton* segment : m_segments) {
        // A rebuild can be reached while one of these buttons is still in its click handler, so
        // they are not deleted here. Hidden widgets take no room in the row until they are gone.
        segment->hide();
        segment->deleteLater();
    }
    // Cleared before the new buttons are added, so the click handler's loop never reaches a button
    // waiting for deletion and its indexes match the new list.
    m_segments.clear();
    const MeetingLanguage language = m_assistant.session().language();
    const std::optional<int> chosen = AssistantLook::chosenSegment(m_assistant.tab(), language);
    const std::vector<AssistantLook::Segment> segments = AssistantLook::segments(language);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto* button = new QToolButton(m_segmentRow);
        button->setObjectName(segments[i].title);
        button->setText(segments[i].title);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // An empty optional equals no index, so when the open tab has no segment, as with explain
        // in a Bangla meeting, no button is checked.
        button->setChecked(chosen == int(i));
        // Copied for the handler, because the segment list is local and gone when the press comes.
        const AssistantController::Tab tab = segments[i].tab;
        // A checkable button has already toggled itself by the time clicked arrives. With explain
        // open, a press on Reply first puts the mark back on Explain and then asks for the tab;
        // the rebuild after tabChanged moves the mark. A press on the open tab only restores its
        // mark.
        connect(button, &QToolButton::clicked, this, [this, tab] {
            // The switch shows the controller's tab, never its own state.
            const std::optional<int> shown = AssistantLook::chosenSegment(m_assistant.tab(), m_assistant.session().language());
            for (std::size_t j = 0; j < m_segments.size(); ++j)
                m_segments[j]->setChecked(shown == int(j));
            if (tab != m_assistant.tab())
                m_assistant.setTab(tab);
        });
        m_segmentRow->layout()->addWidget(button);
        m_segments.push_back(button);
    }
}

void AssistantPanelView::tabChanged(AssistantController::Tab tab)
{
    // The new content is in place before the operation below is called, so it is already there
    // when the run starts.
    rebuildSegments();
    showTab();
    switch (tab) {
    case AssistantController::Tab::explain:
        m_assistant.explain();
        break;
    case AssistantController::Tab::reply:
        m_assistant.suggestReply();
        break;
    case AssistantController::Tab::context:
        m_assistant.showContext();
        break;
    }
}

// Builds a new content widget for the controller's current tab on each call, so nothing held only
// in the old widget survives a switch. The old one is taken out before the new one is set, because
// setWidget would delete it on the spot.
void AssistantPanelView::showTab()
{
    QWidget* content = nullptr;
    switch (m_assistant.tab()) {
    case AssistantController::Tab::explain:
        content = new ExplainContent(m_assistant);
        break;
    case AssistantController::Tab::reply:
        content = new ReplyContent(m_assistant);
        break;
    case AssistantController::Tab::context:
        content = new ProjectContextContent(m_assistant, m_opener);
        break;
    }
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("assistantContent"));
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(DS::Spacing::m, DS::Spacing::m, DS::Spacing::m, DS::Spacing::m);
    // The content was created without a parent; adding it here gives it to the holder, which
    // setWidget in turn gives to the scroll area.
    layout->addWidget(content);
    // Takes up spare height, so short content stays at the top.
    layout->addStretch(1);
    // The old content may hold the button whose press switched the tab.
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(holder);
    // Points to the tab's own view, not to the holder around it. It is replaced on each switch, so
    // a pointer from content() must not be kept across one.
    m_content = content;
}

void AssistantPanelView::updateStatement()
{
    const std::optional<TranscriptLine>& line = m_assistant.selected();
    // Without a selection the label is hidden and keeps its old text, and the return below comes
    // before the empty optional would be read.
    m_statement->setVisible(line.has_value());
    if (!line)
        return;
    m_statement->setFullText(AssistantLook::quotedStatement(line->text));
    // The label may cut the statement after two lines, closing quote included, so the tooltip is
    // given the whole text, without the added quotes.
    m_statement->setToolTip(PlainText::toolTip(line->text));
}

void AssistantPanelView::updateStats()
{
    const std::optional<QString>& stats = m_assistant.lastStats();
    m_stats->setVisible(stats.has_value());
    // Without stats the line is hidden and an empty string is passed on, so no earlier answer's
    // figures are handed over again.
    PlainText::show(m_stats, stats.value_or(QString()));
}
