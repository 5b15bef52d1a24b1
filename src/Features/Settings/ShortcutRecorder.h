#pragma once

#include "Core/Configuration/KeyShortcut.h"

#include <QPushButton>

#include <functional>

class SettingsEnvironment;

// The button that records a new global shortcut for one action. A click starts
// recording: the program's hot keys are released (so the current combination
// reaches the recorder instead of firing), and every key press of the
// application comes here, through an application event filter, until one with
// Super, Alt or Ctrl is accepted. A second click, Escape, an accepted combination
// or the button leaving the screen ends recording; each way registers the hot
// keys again exactly once.
class ShortcutRecorder : public QPushButton {
    Q_OBJECT
public:
    using ChangeHandler = std::function<void(const KeyShortcut&)>;

    ShortcutRecorder(KeyShortcut shortcut, ChangeHandler onChange, SettingsEnvironment& environment,
                     QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    // What is shown while not recording; the page passes the stored value again
    // after every change.
    void setShortcut(const KeyShortcut& shortcut);
    const KeyShortcut& shortcut() const { return m_shortcut; }

    bool isRecording() const { return m_recording; }

    // Modifier bits of which a recorded shortcut needs at least one: Command
    // (Super), Option (Alt) or Control.
    static constexpr quint32 requiredModifiers = KeyShortcut::command | KeyShortcut::option | KeyShortcut::control;
    // The stored key code of Escape, which ends recording without a change.
    static constexpr quint32 escapeKeyCode = 53;

    // The combination of a key press while the user records one; nothing for a key
    // release, a key the key map does not know (modifier keys alone among them) or a
    // key without a label. No modifier is required here: `interpret` adds that rule.
    static std::optional<KeyShortcut> shortcutOf(const QKeyEvent& event);

    // What a key press while recording means: the shortcut to accept, Escape, or
    // a rejection (no required modifier, or a key without a label).
    struct Outcome {
        enum Kind { accept, cancel, reject } kind = reject;
        KeyShortcut shortcut{};
    };
    static Outcome interpret(const QKeyEvent& event);

    // The label while recording, before and after a rejected key, naming the keys
    // as the display strings do.
    static QString recordingText() { return QStringLiteral("Press shortcut…"); }
    static QString rejectedText() { return QStringLiteral("Add Ctrl, Alt or Super"); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void start();
    void stop();
    void updateLook();

    KeyShortcut m_shortcut;
    ChangeHandler m_onChange;
    SettingsEnvironment& m_environment;
    bool m_recording = false;
    bool m_monitoring = false;
    bool m_rejected = false;
};
