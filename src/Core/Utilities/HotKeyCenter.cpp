#include "Core/Utilities/HotKeyCenter.h"

#include "Core/Configuration/ShortcutKeyMap.h"
#include "Core/Utilities/Xcb.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>
// The keyboard extension's C header names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcHotKeys, "com.brennovale.app.HotKeys", QtInfoMsg)

constexpr xcb_keysym_t numLockKeysym = 0xff7f;
constexpr xcb_keysym_t scrollLockKeysym = 0xff14;

// Modifier bits a combination can hold (ShortcutKeyMap's four); a lock key bound
// to one of them is not treated as a lock.
constexpr quint16 combinationModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// The eight modifier bits of a key event's state (the rest are buttons and group).
constexpr quint16 modifierBits = 0xFF;

using Xcb::adopt;

} // namespace

HotKeyCenter& HotKeyCenter::shared()
{
    static HotKeyCenter* center = new HotKeyCenter({}, QCoreApplication::instance());
    return *center;
}

HotKeyCenter::HotKeyCenter(QByteArray displayName, QObject* parent)
    : QObject(parent)
    , m_displayName(std::move(displayName))
{
}

HotKeyCenter::~HotKeyCenter()
{
    // Closing the connection releases every grab it made.
    dropConnection();
}

bool HotKeyCenter::registerHotKey(quint32 id, const KeyShortcut& shortcut, Handler handler)
{
    Q_ASSERT(QThread::currentThread() == thread());
    unregister(id);

    int status = 0;
    const auto key = ShortcutKeyMap::x11Key(shortcut);
    Grab grab;
    if (!connectToDisplay()) {
        status = statusNoDisplay;
    } else if (!key) {
        status = statusUnknownKey;
    } else {
        grab.keycode = key->keycode;
        grab.modifiers = key->modifiers;
        const bool used = std::any_of(m_grabs.begin(), m_grabs.end(), [&](const auto& entry) {
            return entry.second.keycode == grab.keycode && entry.second.modifiers == grab.modifiers;
        });
        if (used) {
            status = statusAlreadyUsed;
        } else {
            for (quint16 mix : lockMixes())
                grab.masks.push_back(grab.modifiers | mix);
            status = grabAll(grab);
        }
    }

    // Round trips above may have queued events inside xcb, where the socket
    // notifier cannot see them.
    readEvents();
    if (status == 0 && !m_connection)
        status = statusNoDisplay; // the connection broke meanwhile

    if (status != 0) {
        qCCritical(lcHotKeys).noquote()
            << QStringLiteral("Hot key %1 unavailable (status %2)").arg(shortcut.displayString()).arg(status);
        return false;
    }
    m_grabs.emplace(id, std::move(grab));
    m_handlers.emplace(id, std::move(handler));
    return true;
}

void HotKeyCenter::unregister(quint32 id)
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (auto node = m_grabs.extract(id))
        ungrab(node.mapped());
    m_handlers.erase(id);
}

void HotKeyCenter::unregisterAll()
{
    Q_ASSERT(QThread::currentThread() == thread());
    for (const auto& [id, grab] : m_grabs)
        ungrab(grab);
    m_grabs.clear();
    m_handlers.clear();
}

bool HotKeyCenter::isRegistered(quint32 id) const
{
    return m_grabs.contains(id);
}

bool HotKeyCenter::hasDisplay()
{
    const bool connected = connectToDisplay();
    readEvents();
    return connected;
}

bool HotKeyCenter::connectToDisplay()
{
    if (m_connectionTried)
        return m_connection != nullptr;
    m_connectionTried = true;

    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(m_displayName.isEmpty() ? nullptr : m_displayName.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qCWarning(lcHotKeys) << "No X11 display: global shortcuts need an X11 session";
        return false;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    m_connection = connection;
    m_root = screens.data->root;

    // A held key repeats; with detectable auto-repeat the repeats come as presses
    // without releases in between, which tells them from a new press. Without the
    // keyboard extension every repeat counts as a press.
    auto use = adopt(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (use && use->supported) {
        auto flags = adopt(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        if (!flags || !(flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT))
            qCWarning(lcHotKeys) << "No detectable auto-repeat: a held hot key fires repeatedly";
    }

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HotKeyCenter::readEvents);
    return true;
}

// Every on/off mix of the lock modifiers, read from the keyboard map now: Caps
// Lock is always the Lock bit, Num Lock and Scroll Lock are whichever Mod bits
// their keys are bound to (usually Num Lock on Mod2, Scroll Lock on none).
std::vector<quint16> HotKeyCenter::lockMixes() const
{
    quint16 locks = XCB_MOD_MASK_LOCK;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const auto keyboardCookie =
        xcb_get_keyboard_mapping(m_connection, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1);
    const auto modifierCookie = xcb_get_modifier_mapping(m_connection);
    auto keyboard = adopt(xcb_get_keyboard_mapping_reply(m_connection, keyboardCookie, nullptr));
    auto modifiers = adopt(xcb_get_modifier_mapping_reply(m_connection, modifierCookie, nullptr));
    if (keyboard && modifiers && keyboard->keysyms_per_keycode > 0) {
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyboard.get());
        const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard.get());
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        const int perModifier = modifiers->keycodes_per_modifier;
        auto isLockKey = [&](xcb_keycode_t keycode) {
            if (keycode < setup->min_keycode)
                return false;
            const int first = (keycode - setup->min_keycode) * keyboard->keysyms_per_keycode;
            for (int i = first; i < first + keyboard->keysyms_per_keycode && i < keysymCount; ++i) {
                if (keysyms[i] == numLockKeysym || keysyms[i] == scrollLockKeysym)
                    return true;
            }
            return false;
        };
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                if (isLockKey(keycodes[modifier * perModifier + k]))
                    locks |= quint16(1u << modifier);
            }
        }
    }
    locks &= ~combinationModifiers;

    // All subsets of the lock bits.
    std::vector<quint16> mixes{0};
    for (quint16 bit = 1; bit != 0 && bit <= locks; bit <<= 1) {
        if (!(locks & bit))
            continue;
        const std::size_t count = mixes.size();
        for (std::size_t i = 0; i < count; ++i)
            mixes.push_back(mixes[i] | bit);
    }
    return mixes;
}

// Grabs every mask of `grab`; the first X11 error code when one is refused (and
// then none of the masks stays grabbed), else 0.
int HotKeyCenter::grabAll(const Grab& grab)
{
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(grab.masks.size());
    for (quint16 mask : grab.masks) {
        cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, mask, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    int status = 0;
    for (const auto& cookie : cookies) {
        auto error = adopt(xcb_request_check(m_connection, cookie));
        if (error && status == 0)
            status = error->error_code;
    }
    if (status == 0 && xcb_connection_has_error(m_connection))
        status = statusNoDisplay;
    if (status != 0)
        ungrab(grab); // releases only what this connection holds, never the other client's grab
    return status;
}

void HotKeyCenter::ungrab(const Grab& grab)
{
    if (!m_connection)
        return;
    for (quint16 mask : grab.masks)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, mask);
    xcb_flush(m_connection);
}

void HotKeyCenter::readEvents()
{
    if (!m_connection)
        return;
    while (auto event = adopt(xcb_poll_for_event(m_connection))) {
        switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            keyPressed(press->detail, press->state);
            break;
        }
        case XCB_KEY_RELEASE:
            m_keysDown.erase(reinterpret_cast<const xcb_key_release_event_t*>(event.get())->detail);
            break;
        default:
            break; // mapping notices and the like: lock masks are read at each registration
        }
    }
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(lcHotKeys) << "Lost the X11 connection: global shortcuts stopped";
        dropConnection();
        m_grabs.clear();
        m_handlers.clear();
    }
}

void HotKeyCenter::keyPressed(quint8 keycode, quint16 state)
{
    if (!m_keysDown.insert(keycode).second)
        return; // auto-repeat of a held key
    const quint16 mask = state & modifierBits;
    for (const auto& [id, grab] : m_grabs) {
        if (grab.keycode == keycode && std::find(grab.masks.begin(), grab.masks.end(), mask) != grab.masks.end()) {
            QMetaObject::invokeMethod(this, [this, id = id] { fire(id); }, Qt::QueuedConnection);
            return;
        }
    }
}

void HotKeyCenter::fire(quint32 id)
{
    const auto found = m_handlers.find(id);
    if (found == m_handlers.end())
        return;
    // A copy: the handler may unregister its own id, which destroys the stored one.
    const Handler handler = found->second;
    handler();
}

void HotKeyCenter::dropConnection()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection)
        xcb_disconnect(m_connection);
    m_connection = nullptr;
    m_keysDown.clear();
}
