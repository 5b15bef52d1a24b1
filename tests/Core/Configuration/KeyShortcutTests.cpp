#include "Core/Configuration/KeyShortcut.h"
#include "Core/Configuration/ShortcutAction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

constexpr quint32 shiftOption = KeyShortcut::shift | KeyShortcut::option;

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
        {ShortcutAction::toggleCaptions, "toggleCaptions", 46, "⌥⇧M"},
        {ShortcutAction::pauseResume, "pauseResume", 35, "⌥⇧P"},
        {ShortcutAction::copyLatest, "copyLatest", 8, "⌥⇧C"},
        {ShortcutAction::explain, "explain", 14, "⌥⇧E"},
        {ShortcutAction::suggestReply, "suggestReply", 15, "⌥⇧R"},
        {ShortcutAction::openSummary, "openSummary", 1, "⌥⇧S"},
    };
    const auto all = allCases<ShortcutAction>();
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(all[i], c.action) << "declaration order";
        EXPECT_EQ(toRaw(c.action), c.raw);
        EXPECT_EQ(fromRaw<ShortcutAction>(QString::fromLatin1(c.raw)), c.action);
        const KeyShortcut shortcut = defaultShortcut(c.action);
        EXPECT_EQ(shortcut.keyCode, c.keyCode);
        EXPECT_EQ(shortcut.carbonModifiers, 2560u);
        EXPECT_EQ(shortcut.key.size(), 1);
        EXPECT_EQ(shortcut.displayString(), QString::fromUtf8(c.display));
    }
    EXPECT_FALSE(fromRaw<ShortcutAction>(u"ToggleCaptions").has_value());
}

TEST(KeyShortcut, DisplayStringOrdersTheGlyphsControlOptionShiftCommand)
{
    const std::pair<KeyShortcut, const char*> cases[] = {
        {{49, KeyShortcut::control | KeyShortcut::command, "Space"}, "⌃⌘Space"},
        {{0, 0, "A"}, "A"},
        {{0, 0x1F00, "A"}, "⌃⌥⇧⌘A"},
        {{36, KeyShortcut::command | KeyShortcut::shift, "↩"}, "⇧⌘↩"},
        {{0, 0x00FF, "A"}, "A"}, // bits outside the four show nothing
    };
    for (const auto& [shortcut, display] : cases)
        EXPECT_EQ(shortcut.displayString(), QString::fromUtf8(display));
}

TEST(KeyShortcut, JsonNeedsAllThreeMembersWithTheirTypes)
{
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

TEST(KeyShortcut, RecordsAKeyPressFromItsX11KeyCode)
{
    // X11 key codes: 38 A, 58 M, 36 Return, 65 space, 113 Left, 67 F1, 10 digit 1,
    // 50 left Shift (not in the key map), 255 (no key).
    struct Case {
        const char* name;
        QEvent::Type type;
        int key;
        quint32 x11;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<KeyShortcut> expected;
    };
    const Case cases[] = {
        {"shift option a", QEvent::KeyPress, Qt::Key_A, 38, Qt::ShiftModifier | Qt::AltModifier, "A", KeyShortcut{0, 2560, "A"}},
        {"control m", QEvent::KeyPress, Qt::Key_M, 58, Qt::ControlModifier, "\x0d", KeyShortcut{46, 4096, "M"}},
        {"super return", QEvent::KeyPress, Qt::Key_Return, 36, Qt::MetaModifier, "\r", KeyShortcut{36, 256, "↩"}},
        {"space", QEvent::KeyPress, Qt::Key_Space, 65, Qt::ControlModifier | Qt::MetaModifier, " ",
         KeyShortcut{49, 4352, "Space"}},
        {"left arrow", QEvent::KeyPress, Qt::Key_Left, 113, Qt::AltModifier | Qt::KeypadModifier, "",
         KeyShortcut{123, 2048, "←"}},
        {"function key", QEvent::KeyPress, Qt::Key_F1, 67, Qt::AltModifier, "", KeyShortcut{122, 2048, "F1"}},
        {"shifted digit", QEvent::KeyPress, Qt::Key_Exclam, 10, Qt::ShiftModifier | Qt::AltModifier, "!",
         KeyShortcut{18, 2560, "!"}},
        {"bangla letter", QEvent::KeyPress, 0x0995, 38, Qt::AltModifier, "ক", KeyShortcut{0, 2048, "ক"}},
        {"key release", QEvent::KeyRelease, Qt::Key_A, 38, Qt::AltModifier, "a", std::nullopt},
        {"modifier alone", QEvent::KeyPress, Qt::Key_Shift, 50, Qt::ShiftModifier, "", std::nullopt},
        {"unknown key code", QEvent::KeyPress, Qt::Key_A, 255, Qt::AltModifier, "a", std::nullopt},
        {"no label", QEvent::KeyPress, Qt::Key_unknown, 38, Qt::AltModifier, "", std::nullopt},
        {"no scan code", QEvent::KeyPress, Qt::Key_A, 0, Qt::AltModifier, "a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(c.type, c.key, c.modifiers, c.x11, 0, 0, c.text);
        EXPECT_EQ(KeyShortcut::fromKeyEvent(event), c.expected);
    }
}
