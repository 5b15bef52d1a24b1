/*
 * Gives each action its built-in shortcut: a stored key code, the Shift and Option bits, and the
 * letter as label.
 */
#include "Core/Configuration/ShortcutAction.h"

KeyShortcut defaultShortcut(ShortcutAction action)
{
    auto make = [](quint32 keyCode, const char* letter) {
        return KeyShortcut{keyCode, KeyShortcut::shift | KeyShortcut::option, QString::fromLatin1(letter)};
    };
    switch (action) {
    case ShortcutAction::toggleCaptions:
        return make(46, "M");
    case ShortcutAction::pauseResume:
        return make(35, "P");
    case ShortcutAction::copyLatest:
        return make(8, "C");
    case ShortcutAction::explain:
        return make(14, "E");
    case ShortcutAction::suggestReply:
        return make(15, "R");
    case ShortcutAction::openSummary:
        return make(1, "S");
    }
    // Reached only by a value outside the enumerators, which gets the same shortcut as
    // toggleCaptions.
    return make(46, "M");
}
