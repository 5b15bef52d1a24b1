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
