#pragma once

#include "Core/Configuration/KeyShortcut.h"
#include "Core/Configuration/ShortcutAction.h"

#include <functional>
#include <map>
#include <set>

class HotKeyCenter;

namespace ShortcutRegistration {

// The hot-key id of an action: its position in the declaration order plus one (1 to 6).
quint32 hotKeyId(ShortcutAction action);

// Releases every hot key of `center`, then registers the six actions in their
// order, each with its stored combination or else its default, and a handler that
// calls `perform` with the action. Returns the actions whose registration failed
// (empty when all six work).
std::set<ShortcutAction> registerActions(HotKeyCenter& center, const std::map<ShortcutAction, KeyShortcut>& stored,
                                         const std::function<void(ShortcutAction)>& perform);

} // namespace ShortcutRegistration
