/*
 * Ties each shortcut action to a hot key whose id follows from the action's place in allCases, so
 * an action keeps its id from one registration to the next.
 */
#include "Core/Utilities/ShortcutRegistration.h"

#include "Core/Utilities/HotKeyCenter.h"

namespace ShortcutRegistration {

quint32 hotKeyId(ShortcutAction action)
{
    const auto actions = allCases<ShortcutAction>();
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == action)
            return quint32(i + 1);
    }
    // Ids of listed actions start at 1, so 0 means the action is not in allCases.
    return 0;
}

std::set<ShortcutAction> registerActions(HotKeyCenter& center, const std::map<ShortcutAction, KeyShortcut>& stored,
                                         const std::function<void(ShortcutAction)>& perform)
{
    center.unregisterAll();
    std::set<ShortcutAction> unavailable;
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        const auto found = stored.find(action);
        const KeyShortcut shortcut = found != stored.end() ? found->second : defaultShortcut(action);
        // The handler holds its own copy of `perform`, so the caller's function object may go away
        // afterwards. A failure is noted and the remaining actions are still tried.
        if (!center.registerHotKey(hotKeyId(action), shortcut, [perform, action] { perform(action); }))
            unavailable.insert(action);
    }
    return unavailable;
}

} // namespace ShortcutRegistration
