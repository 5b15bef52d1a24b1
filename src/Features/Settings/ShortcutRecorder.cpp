#include "Features/Settings/ShortcutRecorder.h"

#include "Core/Configuration/ShortcutKeyMap.h"
#include "Features/Settings/SettingsEnvironment.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QKeySequence>

namespace {

// Keys whose label is a glyph or a word rather than the character they type.
QString fixedLabel(quint32 keyCode)
{
    switch (keyCode) {
    case 36:
        return QStringLiteral("↩");
    case 48:
        return QStringLiteral("⇥");
    case 49:
        return QStringLiteral("Space");
    case 51:
        return QStringLiteral("⌫");
    case 123:
        return QStringLiteral("←");
    case 124:
        return QStringLiteral("→");
    case 125:
        return QStringLiteral("↓");
    case 126:
        return QStringLiteral("↑");
    default:
        return {};
    }
}

// The key's character without the effect of Control or Alt (Qt's key value already
// ignores them), upper-cased. Keys that type no character (F1, Home, Escape) have
// none on Linux, so they take Qt's short key name instead.
QString label(quint32 keyCode, const QKeyEvent& event)
{
    if (QString fixed = fixedLabel(keyCode); !fixed.isEmpty())
        return fixed;
    const int key = event.key();
    if (key <= 0 || key == Qt::Key_unknown)
        return {};
    if (key < Qt::Key_Escape) {
        const char32_t character = char32_t(key);
        return QString::fromUcs4(&character, 1).toUpper();
    }
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

} // namespace

ShortcutRecorder::ShortcutRecorder(KeyShortcut shortcut, ChangeHandler onChange, SettingsEnvironment& environment,
                                   QWidget* parent)
    : QPushButton(parent)
    , m_shortcut(std::move(shortcut))
    , m_onChange(std::move(onChange))
    , m_environment(environment)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setMinimumWidth(110);
    // A key press of the recording must never press the button again.
    setFocusPolicy(Qt::TabFocus);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_recording)
            stop();
        else
            start();
    });
    updateLook();
}

ShortcutRecorder::~ShortcutRecorder()
{
    stop();
}

void ShortcutRecorder::setShortcut(const KeyShortcut& shortcut)
{
    m_shortcut = shortcut;
    updateLook();
}

std::optional<KeyShortcut> ShortcutRecorder::shortcutOf(const QKeyEvent& event)
{
    if (event.type() != QEvent::KeyPress || event.nativeScanCode() > 0xFF)
        return std::nullopt;
    // On X11 the native scan code is the X11 key code.
    const auto keyCode = ShortcutKeyMap::keyCode(quint8(event.nativeScanCode()));
    if (!keyCode)
        return std::nullopt;
    QString text = label(*keyCode, event);
    if (text.isEmpty())
        return std::nullopt;
    return KeyShortcut{*keyCode, KeyShortcut::carbonModifiersFrom(event.modifiers()), std::move(text)};
}

ShortcutRecorder::Outcome ShortcutRecorder::interpret(const QKeyEvent& event)
{
    // The key comes from the key code, never from the event's text, which the
    // modifiers change.
    const quint32 scanCode = event.nativeScanCode();
    const auto keyCode = scanCode <= 0xFF ? ShortcutKeyMap::keyCode(quint8(scanCode)) : std::nullopt;
    if (keyCode == escapeKeyCode)
        return {Outcome::cancel, {}};
    const auto shortcut = shortcutOf(event);
    if (shortcut && (shortcut->carbonModifiers & requiredModifiers))
        return {Outcome::accept, *shortcut};
    return {Outcome::reject, {}};
}

void ShortcutRecorder::start()
{
    m_environment.releaseShortcuts();
    m_recording = true;
    m_rejected = false;
    if (!m_monitoring) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
    updateLook();
}

void ShortcutRecorder::stop()
{
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    if (!m_recording)
        return;
    m_recording = false;
    updateLook();
    m_environment.registerShortcuts();
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_recording)
        return QPushButton::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so that no menu or window shortcut takes the press first.
        event->accept();
        return true;
    case QEvent::KeyRelease:
        return true;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key repeats; only its first press counts.
        if (key->isAutoRepeat())
            return true;
        const Outcome outcome = interpret(*key);
        switch (outcome.kind) {
        case Outcome::cancel:
            stop();
            break;
        case Outcome::accept:
            // Stored before stop() registers the hot keys again.
            if (m_onChange)
                m_onChange(outcome.shortcut);
            stop();
            break;
        case Outcome::reject:
            m_rejected = true;
            updateLook();
            break;
        }
        return true;
    }
    default:
        return QPushButton::eventFilter(watched, event);
    }
}

void ShortcutRecorder::hideEvent(QHideEvent* event)
{
    stop();
    QPushButton::hideEvent(event);
}

void ShortcutRecorder::updateLook()
{
    if (!m_recording)
        setText(m_shortcut.displayString());
    else
        setText(m_rejected ? rejectedText() : recordingText());
    // Tinted with the accent colour while recording.
    setBackgroundRole(m_recording ? QPalette::Highlight : QPalette::Button);
    setForegroundRole(m_recording ? QPalette::HighlightedText : QPalette::ButtonText);
    setAutoFillBackground(m_recording);
}
