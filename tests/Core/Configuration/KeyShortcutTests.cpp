/*
 * Checks how a shortcut is stored, shown and built from Qt's modifier flags, and what each action
 * gets by default. The tests are table driven: a row pairs an input with its expected result, and
 * SCOPED_TRACE names the row that failed. The stored form is a key code, a modifier mask and a key
 * text. The display text is derived from the mask and the key text, while the JSON form has to
 * give back an equal shortcut when it is read again.
 */
#include "Core/Configuration/KeyShortcut.h"
#include "Core/Configuration/ShortcutAction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

constexpr quint32 shiftOption = KeyShortcut::shift | KeyShortcut::option;

// Parses one JSON value of any kind. QJsonDocument takes only an array or object at the top level,
// so the text is wrapped in brackets and the first element taken; this lets a bare string such as
// "M" reach fromJson(). Text that does not parse gives an empty array, and so an undefined value.
QJsonValue json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

TEST(ShortcutAction, DefaultsAreShiftOptionWithTheActionsLetter)
{
    struct Case {
        ShortcutAction action;
        const char* raw;
        quint32 keyCode;
        const char* display;
    };
    const Case cases[] = {
        {ShortcutAction::toggleCaptions, "toggleCaptions", 46, "Shift+Alt+M"},
        {ShortcutAction::pauseResume, "pauseResume", 35, "Shift+Alt+P"},
        {ShortcutAction::copyLatest, "copyLatest", 8, "Shift+Alt+C"},
        {ShortcutAction::explain, "explain", 14, "Shift+Alt+E"},
        {ShortcutAction::suggestReply, "suggestReply", 15, "Shift+Alt+R"},
        {ShortcutAction::openSummary, "openSummary", 1, "Shift+Alt+S"},
    };
    const auto all = allCases<ShortcutAction>();
    // Has to stop the test on a mismatch, since the loop indexes cases by the position in all. A
    // new action therefore fails here until it gets a row.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        // The rows are matched by position, so reordering the enum fails even when every default
        // is still right.
        EXPECT_EQ(all[i], c.action) << "declaration order";
        EXPECT_EQ(toRaw(c.action), c.raw);
        EXPECT_EQ(fromRaw<ShortcutAction>(QString::fromLatin1(c.raw)), c.action);
        const KeyShortcut shortcut = defaultShortcut(c.action);
        EXPECT_EQ(shortcut.keyCode, c.keyCode);
        // 2560 is 0xA00, the Shift bit 0x200 plus the Option bit 0x800.
        EXPECT_EQ(shortcut.carbonModifiers, 2560u);
        EXPECT_EQ(shortcut.key.size(), 1);
        EXPECT_EQ(shortcut.displayString(), QString::fromUtf8(c.display));
    }
    // Raw names are matched with their case, so a capital T finds no action.
    EXPECT_FALSE(fromRaw<ShortcutAction>(u"ToggleCaptions").has_value());
}

TEST(KeyShortcut, DisplayStringNamesTheKeysAsTheLinuxDesktopDoes)
{
    // Stored form → shown text: modifiers in the order Shift, Ctrl, Alt, Super,
    // joined by "+"; keys stored as glyphs read as their names.
    const std::pair<KeyShortcut, const char*> cases[] = {
        {{46, 2560, "M"}, "Shift+Alt+M"},
        {{49, KeyShortcut::control | KeyShortcut::command, "Space"}, "Ctrl+Super+Space"},
        {{0, 0, "A"}, "A"},
        {{0, 0x1F00, "A"}, "Shift+Ctrl+Alt+Super+A"},
        {{40, KeyShortcut::control | KeyShortcut::shift, "K"}, "Shift+Ctrl+K"},
        {{36, KeyShortcut::command | KeyShortcut::shift, "↩"}, "Shift+Super+Return"},
        {{48, KeyShortcut::option, "⇥"}, "Alt+Tab"},
        {{51, KeyShortcut::control, "⌫"}, "Ctrl+Backspace"},
        {{123, KeyShortcut::option, "←"}, "Alt+Left"},
        {{124, KeyShortcut::option, "→"}, "Alt+Right"},
        {{125, KeyShortcut::option, "↓"}, "Alt+Down"},
        {{126, KeyShortcut::option, "↑"}, "Alt+Up"},
        {{122, KeyShortcut::control, "F1"}, "Ctrl+F1"},
        {{0, 0x00FF, "A"}, "A"}, // bits outside the four show nothing
        {{0, KeyShortcut::option, ""}, "Alt"}, // no dangling "+"
    };
    // The mask 0x1F00 holds the four known bits, 0x1B00 together, plus 0x400, which adds nothing
    // to the text.
    for (const auto& [shortcut, display] : cases) {
        SCOPED_TRACE(display);
        EXPECT_EQ(shortcut.displayString(), QString::fromUtf8(display));
        // The stored form is not touched by showing it.
        EXPECT_EQ(KeyShortcut::fromJson(QJsonDocument::fromJson(shortcut.toJson()).object()), shortcut);
    }
}

// Extra members and another member order are accepted. A missing member, a null, or a number given
// as a string makes the whole shortcut nullopt; no default is filled in.
TEST(KeyShortcut, JsonNeedsAllThreeMembersWithTheirTypes)
{
    // The two large key codes mark the edge of quint32: 4294967295 is the highest that fits, and
    // 4294967296 must be refused, not wrapped round to 0.
    const std::pair<const char*, std::optional<KeyShortcut>> cases[] = {
        {R"({"keyCode":46,"carbonModifiers":2560,"key":"M"})", defaultShortcut(ShortcutAction::toggleCaptions)},
        {R"({"key":"M","carbonModifiers":2560,"keyCode":46,"other":[1]})", defaultShortcut(ShortcutAction::toggleCaptions)},
        {R"({"keyCode":46,"carbonModifiers":2560})", std::nullopt},
        {R"({"keyCode":46,"key":"M"})", std::nullopt},
        {R"({"keyCode":"46","carbonModifiers":2560,"key":"M"})", std::nullopt},
        {R"({"keyCode":46,"carbonModifiers":2560,"key":7})", std::nullopt},
        {R"({"keyCode":46,"carbonModifiers":null,"key":"M"})", std::nullopt},
        {R"({"keyCode":4294967296,"carbonModifiers":0,"key":"M"})", std::nullopt},
        {R"({"keyCode":4294967295,"carbonModifiers":0,"key":"M"})", KeyShortcut{4294967295u, 0, "M"}},
        {R"("M")", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KeyShortcut::fromJson(json(text)), expected);
    }
}

TEST(KeyShortcut, JsonIsWrittenInMemberOrderAndReadsBack)
{
    const KeyShortcut shortcut{42, 4352, QStringLiteral("\"\\ক")};
    EXPECT_EQ(shortcut.toJson(), QByteArray(R"({"keyCode":42,"carbonModifiers":4352,"key":"\"\\)") + "ক\"}");
    EXPECT_EQ(KeyShortcut::fromJson(QJsonDocument::fromJson(shortcut.toJson()).object()), shortcut);
}

// Meta becomes command and Control stays control. Keypad and group switch have no bit in the mask,
// so on their own they give 0 and next to Shift they leave just Shift.
TEST(KeyShortcut, ModifierFlagsMapToTheMaskAndOthersAreIgnored)
{
    const std::pair<Qt::KeyboardModifiers, quint32> cases[] = {
        {Qt::ShiftModifier | Qt::AltModifier, 2560},
        {Qt::MetaModifier, KeyShortcut::command},
        {Qt::ControlModifier, KeyShortcut::control},
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
        {Qt::ShiftModifier | Qt::KeypadModifier, KeyShortcut::shift},
    };
    for (const auto& [flags, mask] : cases)
        EXPECT_EQ(KeyShortcut::carbonModifiersFrom(flags), mask) << flags.toInt();
}
