#pragma once

#include "Core/Configuration/KeyShortcut.h"
#include "Core/Utilities/RawEnum.h"

// What a global shortcut does. The declaration order is the order in which the
// actions are listed and registered; hot-key ids derive from it.
enum class ShortcutAction {
    toggleCaptions,
    pauseResume,
    copyLatest,
    explain,
    suggestReply,
    openSummary,
};

template <>
struct RawEnumTraits<ShortcutAction> {
    static constexpr std::array cases{
        std::pair{ShortcutAction::toggleCaptions, "toggleCaptions"},
        std::pair{ShortcutAction::pauseResume, "pauseResume"},
        std::pair{ShortcutAction::copyLatest, "copyLatest"},
        std::pair{ShortcutAction::explain, "explain"},
        std::pair{ShortcutAction::suggestReply, "suggestReply"},
        std::pair{ShortcutAction::openSummary, "openSummary"},
    };
};

// Shift+Option (Shift+Alt) with the action's letter: M, P, C, E, R, S.
KeyShortcut defaultShortcut(ShortcutAction action);
