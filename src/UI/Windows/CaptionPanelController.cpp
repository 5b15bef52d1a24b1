#include "UI/Windows/CaptionPanelController.h"

#include "Core/Configuration/AppPreferences.h"
#include "UI/Windows/CaptionPanel.h"
#include "UI/Windows/FloatingCaptionView.h"
#include "UI/Windows/WindowPrivacy.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

CaptionPanelController::CaptionPanelController(AppPreferences& preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(&preferences)
{
}

CaptionPanelController::~CaptionPanelController()
{
    delete m_panel;
}

void CaptionPanelController::attach(CaptionEnvironment environment)
{
    if (m_attached || !m_preferences)
        return;
    m_attached = true;
    m_environment = std::move(environment);
    // Each value, the current one included, reaches an existing panel at once.
    connect(m_preferences, &AppPreferences::captionsAlwaysOnTopChanged, this, [this](bool onTop) {
        if (m_panel)
            m_panel->setAlwaysOnTop(onTop);
    });
    connect(m_preferences, &AppPreferences::captionsOpacityChanged, this, [this](double opacity) {
        if (m_panel)
            m_panel->setWindowOpacity(opacity);
    });
    connect(m_preferences, &AppPreferences::captionModeChanged, this, &CaptionPanelController::scheduleFit);
    if (m_panel) {
        m_panel->setAlwaysOnTop(m_preferences->captionsAlwaysOnTop());
        m_panel->setWindowOpacity(m_preferences->captionsOpacity());
    }
}

void CaptionPanelController::toggle()
{
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        return;
    }
    show();
}

void CaptionPanelController::show()
{
    CaptionPanel* panel = m_panel ? m_panel.data() : makePanel();
    panel->orderFront();
}

CaptionPanel* CaptionPanelController::makePanel()
{
    auto* panel = new CaptionPanel();
    if (m_environment.session && m_environment.preferences) {
        auto* content = new FloatingCaptionView(panel);
        content->bind(m_environment);
        content->setLineSelected(m_lineSelected);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        m_content = content;
    }
    if (m_preferences) {
        panel->setAlwaysOnTop(m_preferences->captionsAlwaysOnTop());
        // Excluded from screen sharing from its first frame where the platform can.
        WindowPrivacy::applyPreference(panel, m_preferences->hideFromScreenSharing());
        panel->setWindowOpacity(m_preferences->captionsOpacity());
    }
    if (!restoreFrame(panel))
        positionTopRight(panel);
    connect(panel, &CaptionPanel::frameChanged, this, &CaptionPanelController::saveFrame);
    m_panel = panel;
    emit panelCreated(panel);
    return panel;
}

void CaptionPanelController::positionTopRight(CaptionPanel* panel)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return; // the window manager places it
    }
    const QRect area = screen->availableGeometry();
    panel->move(area.x() + area.width() - panel->width() - cornerInset, area.y() + cornerInset);
}

bool CaptionPanelController::restoreFrame(CaptionPanel* panel)
{
    if (!m_preferences)
        return false;
    const QRect frame = m_preferences->settings().value(QLatin1String(frameKey)).toRect();
    if (!frame.isValid())
        return false;
    // A frame saved on a screen that is gone would put the panel out of reach.
    bool onScreen = false;
    for (QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(frame);
    if (!onScreen)
        return false;
    panel->setGeometry(frame.x(), frame.y(), std::max(frame.width(), panel->minimumWidth()),
                       std::max(frame.height(), panel->minimumHeight()));
    return true;
}

void CaptionPanelController::saveFrame()
{
    if (!m_panel || !m_preferences || !m_panel->isVisible())
        return;
    m_preferences->settings().setValue(QLatin1String(frameKey), m_panel->geometry());
}

void CaptionPanelController::setLineSelected(bool selected)
{
    m_lineSelected = selected;
    if (m_content)
        m_content->setLineSelected(selected);
    scheduleFit();
}

void CaptionPanelController::scheduleFit()
{
    if (m_fitQueued)
        return;
    m_fitQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_fitQueued = false;
            const bool open = m_lineSelected && m_preferences
                && m_preferences->captionMode() == AppPreferences::CaptionMode::expanded;
            if (m_fitted == open)
                return;
            m_fitted = open;
            fitAnswerColumn(open);
        },
        Qt::QueuedConnection);
}

std::optional<CaptionPanelController::ColumnFit> CaptionPanelController::answerColumnFit(
    bool open, const QRect& frame, const std::optional<QRect>& screen, int widenedBy, int shiftedBy, int minimumWidth)
{
    QRect next = frame;
    if (open) {
        if (widenedBy != 0)
            return std::nullopt; // already widened
        const int needed = captionsMinWidth + answerColumnWidth - frame.width();
        if (needed <= 0)
            return std::nullopt;
        if (!screen) {
            next.setX(frame.x() - needed); // keeps the right edge
            return ColumnFit{next, needed, needed};
        }
        const int amount = std::min(screen->width() - frame.width(), needed);
        if (amount <= 0)
            return std::nullopt;
        // A panel on the right half grows to the left.
        int x = screen->center().x() < frame.center().x() ? frame.x() - amount : frame.x();
        const int width = frame.width() + amount;
        x = std::max(screen->left(), std::min(screen->left() + screen->width() - width, x));
        return ColumnFit{QRect(x, frame.y(), width, frame.height()), amount, frame.x() - x};
    }
    if (widenedBy <= 0)
        return std::nullopt;
    // The left edge goes back by what the opening moved it: judging the side by the
    // widened frame would move a left-half panel whose widened frame crosses the
    // middle of the screen over to the right.
    const int width = std::max(minimumWidth, frame.width() - widenedBy);
    return ColumnFit{QRect(frame.x() + shiftedBy, frame.y(), width, frame.height()), 0, 0};
}

void CaptionPanelController::fitAnswerColumn(bool open)
{
    // A hidden panel keeps its frame.
    if (!m_panel || !m_panel->isVisible())
        return;
    QScreen* screen = m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    std::optional<QRect> area;
    if (screen) {
        // The window manager keeps the whole window, its frame included, on the
        // screen: a client area placed against the edge would be pushed inwards,
        // and the closing would not find the panel where the opening put it.
        const QRect client = m_panel->geometry();
        const QRect frame = m_panel->frameGeometry();
        area = screen->availableGeometry().adjusted(client.left() - frame.left(), client.top() - frame.top(),
                                                   client.right() - frame.right(), client.bottom() - frame.bottom());
    }
    const auto fit =
        answerColumnFit(open, m_panel->geometry(), area, m_widenedBy, m_shiftedBy, m_panel->minimumWidth());
    if (!fit)
        return;
    m_widenedBy = fit->widenedBy;
    m_shiftedBy = fit->shiftedBy;
    m_panel->setGeometry(fit->frame);
}
