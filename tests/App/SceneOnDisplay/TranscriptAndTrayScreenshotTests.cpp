// Two pictures for scripts/screenshot (BRENNOVALE_SCREENSHOT_FOLDER names the
// folder; otherwise a temporary one): a meeting's transcript sheet holding
// 20,000 lines, scrolled to a line in the middle (long-transcript.png), and the
// tray icon docked in a black panel (tray-dark-panel.png), beside the icons of the
// meeting's other two states. The panel is a freedesktop system tray of its own
// (the XEmbed protocol that the program's tray icon docks into on an X11 desktop
// without a D-Bus tray), drawn on the test display.
#include "App/AppEnvironment.h"
#include "App/BrennovaleApp.h"
#include "Core/Models/DateCoding.h"
#include "Core/Utilities/Xcb.h"
#include "Features/Meetings/TranscriptSheet.h"

#include "App/AppFixture.h"
#include "support/SampleRows.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <vector>

namespace {

QString screenshotFolder(QTemporaryDir& temporary)
{
    const QString folder = qEnvironmentVariable("BRENNOVALE_SCREENSHOT_FOLDER");
    return folder.isEmpty() ? temporary.path() : folder;
}

// A system tray on its own X connection: a black panel along the top of the
// screen that owns the tray selection and takes in every icon that asks to dock.
class TrayHost {
public:
    static constexpr int height = 30;
    static constexpr int iconSize = 22;

    TrayHost()
    {
        m_connection = xcb_connect(nullptr, &m_screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&screens);
        const xcb_screen_t* screen = screens.data;
        m_width = screen->width_in_pixels;
        m_panel = xcb_generate_id(m_connection);
        const quint32 values[] = {screen->black_pixel, 1,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_panel, screen->root, 0, 0, quint16(m_width), height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_connection, m_panel);
        m_opcode = Xcb::internAtom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(m_screenNumber);
        const xcb_atom_t selection = Xcb::internAtom(m_connection, name.constData());
        const quint32 horizontal = 0;
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_panel,
                            Xcb::internAtom(m_connection, "_NET_SYSTEM_TRAY_ORIENTATION"), XCB_ATOM_CARDINAL, 32, 1,
                            &horizontal);
        xcb_set_selection_owner(m_connection, m_panel, selection, XCB_CURRENT_TIME);
        // Tells the clients that a tray is there.
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = Xcb::internAtom(m_connection, "MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = m_panel;
        xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(m_connection);
    }

    ~TrayHost()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isConnected() const { return m_connection && !xcb_connection_has_error(m_connection); }
    int width() const { return m_width; }

    // Takes in the icons that asked to dock since the last call.
    void serve()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == m_opcode && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
                    dock(message->data.data32[2]);
            }
            std::free(event);
        }
    }

    std::size_t docked() const { return m_icons.size(); }

private:
    void dock(xcb_window_t icon)
    {
        const int x = 8 + int(m_icons.size()) * (iconSize + 8);
        xcb_reparent_window(m_connection, icon, m_panel, qint16(x), (height - iconSize) / 2);
        const quint32 size[] = {iconSize, iconSize};
        xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(m_connection, icon);
        xcb_flush(m_connection);
        m_icons.push_back(icon);
    }

    xcb_connection_t* m_connection = nullptr;
    int m_screenNumber = 0;
    int m_width = 0;
    xcb_window_t m_panel = 0;
    xcb_atom_t m_opcode = 0;
    std::vector<xcb_window_t> m_icons;
};

class TranscriptAndTrayScreenshot : public AppFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X display of the test services";
        AppFixture::SetUp();
    }
};

TEST_F(TranscriptAndTrayScreenshot, TheTrayIconOnADarkPanel)
{
    TrayHost host;
    ASSERT_TRUE(host.isConnected());
    spinFor(std::chrono::milliseconds{200});
    makeRoot();
    BrennovaleApp scene(*env, true);
    // The other two states, as more icons in the same tray.
    QSystemTrayIcon recording(QIcon(QPixmap::fromImage(BrennovaleApp::trayImage(BrennovaleApp::TrayLook::recording, 22))));
    QSystemTrayIcon paused(QIcon(QPixmap::fromImage(BrennovaleApp::trayImage(BrennovaleApp::TrayLook::paused, 22))));
    recording.show();
    paused.show();
    ASSERT_TRUE(spinUntil([&] {
        host.serve();
        return host.docked() == 3;
    }, 20000)) << host.docked() << " icons docked";
    spinFor(std::chrono::milliseconds{800});

    QTemporaryDir temporary;
    const QImage panel =
        QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 8 + 3 * (TrayHost::iconSize + 8), TrayHost::height).toImage();
    // Something other than the black panel is drawn where the icons are.
    int drawn = 0;
    for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x)
            drawn += panel.pixelColor(x, y).lightness() > 40;
    EXPECT_GT(drawn, 3 * 22 * 22 / 4);
    EXPECT_TRUE(panel.scaled(panel.size() * 4).save(screenshotFolder(temporary) + QStringLiteral("/tray-dark-panel.png")));
}

TEST_F(TranscriptAndTrayScreenshot, ATwentyThousandLineTranscript)
{
    QString meetingID;
    prepareDatabase([&](Database& db) {
        const QString projectID = SampleRows::project(db, QStringLiteral("Atlas Payments"));
        meetingID = SampleRows::meeting(db, projectID, QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
        await(db.execute(QStringLiteral("UPDATE meetings SET title = 'All-day migration workshop' WHERE id = ?"),
                         {meetingID}));
        // Two speakers taking turns, lines of every length: short ones, ones that
        // only just need a second line, and long ones.
        await(db.execute(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)\n"
                "INSERT INTO transcript_segments (id, meeting_id, speaker_id, text, language, start_time_ms, "
                "end_time_ms, created_at) SELECT 'S' || i, ?, CAST(i % 2 AS TEXT), "
                "CASE i % 4 WHEN 0 THEN 'Line ' || i || ': agreed.' "
                "WHEN 1 THEN 'Line ' || i || ': we move the invoice mailer onto the new queue after the ledger freeze "
                "and keep the dashboard because.' "
                "WHEN 2 THEN 'Line ' || i || ': the portal team wants the unpaid invoices first, the ledger team wants "
                "the totals first, and the mailer must not send anything twice while both queues run side by side "
                "for the two weeks of the migration.' "
                "ELSE 'Line ' || i || ': yes.' END, 'en', i * 2000, i * 2000 + 1500, ? FROM n"),
            {meetingID, DateCoding::string(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC))}));
    });
    makeRoot();
    const std::optional<Meeting> meeting = await(env->meetings().find(meetingID));
    ASSERT_TRUE(meeting);
    TranscriptSheet sheet(*meeting, env->meetings(), TranscriptSheet::Tab::transcript);
    sheet.move(40, 40);
    sheet.resize(720, 560);
    sheet.show();
    ASSERT_TRUE(spinUntil([&] { return !sheet.isLoading(); }, 120000));
    ASSERT_EQ(sheet.lines().size(), 20000u);
    sheet.showTranscriptAt(qint64(10001) * 2000);
    spinFor(std::chrono::milliseconds{1000});
    // The line jumped to is on screen, once every row has its height.
    auto* list = sheet.findChild<QListView*>(QStringLiteral("transcript"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->model()->index(10001, 0))))
        << list->visualRect(list->model()->index(10001, 0)).y();

    QTemporaryDir temporary;
    const QRect frame = sheet.frameGeometry();
    const QImage picture =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    EXPECT_TRUE(picture.save(screenshotFolder(temporary) + QStringLiteral("/long-transcript.png")));
}

} // namespace
