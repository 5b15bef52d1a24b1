#include "App/BrennovaleApp.h"

#include "App/AppEnvironment.h"
#include "App/MeetingCommands.h"
#include "App/SessionMeetingActivity.h"
#include "Features/Projects/MainView.h"
#include "Features/Projects/ProjectDetailView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoroSignal>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {

// Asked at quit while an edit cannot be written (a full disk). Closing the box
// is no answer to lose the edit by: it tries again.
QCoro::Task<ProjectStore::UnsavedEditsAnswer> askAboutUnsavedEdits(QString error)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Brennovale"),
                                                QStringLiteral("Your latest project edits could not be saved: ") + error);
    box->setObjectName(QStringLiteral("unsavedEditsQuestion"));
    box->setTextFormat(Qt::PlainText); // the error's text is the database's
    box->setInformativeText(QStringLiteral("Free some disk space and choose Retry, or quit without saving them."));
    QPushButton* retry = box->addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("retry"));
    QPushButton* discard = box->addButton(QStringLiteral("Quit Without Saving"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("quitWithoutSaving"));
    box->setDefaultButton(retry);
    box->setEscapeButton(retry);
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    const bool letGo = box && box->clickedButton() == discard;
    delete box;
    co_return letGo ? ProjectStore::UnsavedEditsAnswer::quitWithoutSaving : ProjectStore::UnsavedEditsAnswer::retry;
}

} // namespace

BrennovaleApp::BrennovaleApp(AppEnvironment& root, std::optional<bool> trayAvailable, QObject* parent)
    : QObject(parent)
    , m_root(&root)
    , m_activity(new SessionMeetingActivity(root, this))
    , m_commands(new MeetingCommands(root, this))
    , m_trayMenu(new QMenu())
    , m_tray(new QSystemTrayIcon(this))
    , m_trayAvailable(trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable()))
{
    // The caption panel, the hot keys and the tray keep working without it.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* window = new QMainWindow();
    window->setObjectName(QStringLiteral("main"));
    window->setWindowTitle(QStringLiteral("Brennovale"));
    auto* view = new MainView(&root.projects(), root.meetings(), m_activity, window);
    view->setStartupError(root.startupError());
    view->setMeetingReview({&root.intelligence(), &root.summaryRequest()});
    {
        const QPointer<AppEnvironment> knowledgeRoot(&root);
        view->setKnowledge({&root.knowledge(), [knowledgeRoot](QString projectID) -> QCoro::Task<> {
                                if (knowledgeRoot)
                                    return knowledgeRoot->deleteProjectKnowledge(std::move(projectID));
                                return []() -> QCoro::Task<> { co_return; }();
                            }});
    }
    connect(&root, &AppEnvironment::startupErrorChanged, view, &MainView::setStartupError);
    window->setCentralWidget(view);
    window->resize(900, 600);
    window->installEventFilter(this);
    m_window = window;
    m_view = view;

    // The program's own menu, as a desktop application's first menu has it.
    m_appMenu = window->menuBar()->addMenu(QStringLiteral("Brennovale"));
    m_appMenu->setObjectName(QStringLiteral("appMenu"));
    const QPointer<AppEnvironment> rootRef(&root);
    const auto openSettings = [rootRef] {
        if (rootRef)
            rootRef->openSettings();
    };
    QAction* settings = m_appMenu->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, openSettings);
    m_appMenu->addSeparator();
    QAction* quitFromMenu = m_appMenu->addAction(QStringLiteral("Quit"));
    quitFromMenu->setObjectName(QStringLiteral("quit"));
    quitFromMenu->setShortcut(QKeySequence::Quit);
    connect(quitFromMenu, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_meetingMenu = window->menuBar()->addMenu(QStringLiteral("Meeting"));
    m_meetingMenu->setObjectName(QStringLiteral("meetingMenu"));
    m_commands->addTo(m_meetingMenu);

    // Linux desktops have no application menu once the window is closed: the
    // tray keeps the program reachable.
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    m_commands->addTo(m_trayMenu);
    m_trayMenu->addSeparator();
    QAction* open = m_trayMenu->addAction(QStringLiteral("Open Brennovale"));
    open->setObjectName(QStringLiteral("openBrennovale"));
    connect(open, &QAction::triggered, this, &BrennovaleApp::openMainWindow);
    QAction* traySettings = m_trayMenu->addAction(QStringLiteral("Settings…"));
    traySettings->setObjectName(QStringLiteral("settings"));
    connect(traySettings, &QAction::triggered, this, openSettings);
    m_trayMenu->addSeparator();
    QAction* quit = m_trayMenu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    // Through the root's orderly quit, like every other quit request.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    m_tray->setContextMenu(m_trayMenu);
    m_tray->setToolTip(QStringLiteral("Brennovale"));
    updateTrayIcon();
    connect(&root.session(), &MeetingSessionController::stateChanged, this, &BrennovaleApp::updateTrayIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            openMainWindow();
    });
    if (m_trayAvailable)
        m_tray->show();

    const QPointer<BrennovaleApp> self(this);
    root.setOpenMainWindow([self] {
        if (self)
            self->openMainWindow();
    });
    connect(&root, &AppEnvironment::shutdownStarted, this, &BrennovaleApp::closeWindows);
    root.projects().setUnsavedEditsQuestion(askAboutUnsavedEdits);
}

BrennovaleApp::~BrennovaleApp()
{
    if (m_root)
        m_root->projects().setUnsavedEditsQuestion({});
    delete m_window;
    m_tray->hide();
    delete m_trayMenu;
}

BrennovaleApp::TrayLook BrennovaleApp::trayLookOf(const SessionState& state)
{
    switch (state.kind) {
    case SessionState::Kind::starting:
    case SessionState::Kind::running:
    case SessionState::Kind::reconnecting:
    case SessionState::Kind::stopping:
        return TrayLook::recording;
    case SessionState::Kind::paused:
        return TrayLook::paused;
    case SessionState::Kind::idle:
    case SessionState::Kind::failed:
        break;
    }
    return TrayLook::idle;
}

QImage BrennovaleApp::trayImage(TrayLook look, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The disc: its own colours, never the panel's palette. Its blue (luminance
    // about 0.23) stands off black, white and the greys of common panels alike.
    const qreal rim = std::max(1.0, s / 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2B, 0x7F, 0xFF));
    painter.drawEllipse(QRectF(0, 0, s, s));
    // The waveform: five white bars of the heights a voice makes.
    const qreal heights[] = {0.28, 0.52, 0.72, 0.46, 0.24};
    const qreal bar = s * 0.09;
    const qreal pitch = s * 0.14;
    const qreal left = s / 2 - 2 * pitch - bar / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int i = 0; i < 5; ++i) {
        const qreal h = heights[i] * s;
        painter.drawRoundedRect(QRectF(left + i * pitch, (s - h) / 2, bar, h), bar / 2, bar / 2);
    }
    // The meeting's state in the corner, ringed in white so it stands off the disc.
    if (look != TrayLook::idle) {
        const qreal d = s * 0.46;
        const QRectF dot(s - d, s - d, d, d);
        painter.setPen(QPen(Qt::white, std::max(1.0, s / 16)));
        painter.setBrush(look == TrayLook::recording ? QColor(0xE5, 0x39, 0x35) : QColor(0xB4, 0x53, 0x09));
        painter.drawEllipse(dot.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
        if (look == TrayLook::paused) {
            // Two dark bars: paused, also for a reader who cannot tell the colours apart.
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x3A, 0x22, 0x00));
            const qreal w = d * 0.14;
            const qreal h = d * 0.42;
            const QPointF c = dot.center();
            painter.drawRect(QRectF(c.x() - 1.5 * w, c.y() - h / 2, w, h));
            painter.drawRect(QRectF(c.x() + 0.5 * w, c.y() - h / 2, w, h));
        }
    }
    painter.end();
    return image;
}

void BrennovaleApp::updateTrayIcon()
{
    const TrayLook look = m_root ? trayLookOf(m_root->session().state()) : TrayLook::idle;
    if (look == m_trayLook && !m_tray->icon().isNull())
        return;
    m_trayLook = look;
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(trayImage(look, size)));
    m_tray->setIcon(icon);
}

QMainWindow* BrennovaleApp::mainWindow() const
{
    return m_window;
}

MainView* BrennovaleApp::mainView() const
{
    return m_view;
}

QMenu* BrennovaleApp::meetingMenu() const
{
    return m_meetingMenu;
}

QMenu* BrennovaleApp::appMenu() const
{
    return m_appMenu;
}

void BrennovaleApp::openMainWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->raise();
    m_window->activateWindow();
}

bool BrennovaleApp::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: while the window is being destroyed it is no QMainWindow any more.
    if (event->type() == QEvent::Close && !m_trayAvailable && watched == m_window) {
        // Hidden, the window could not be reached again: keep it in the taskbar.
        event->ignore();
        m_window->showMinimized();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void BrennovaleApp::closeWindows()
{
    // The view's editors send their unsaved edits to the project store as they go.
    delete m_window;
    m_tray->hide();
}
