/*
 * Describes the settings pages to the sidebar and keeps the last shown one between runs. The
 * groups, titles and icon names are plain lookups by SettingsPage, with no state but one list
 * built on demand. The memory works on a QSettings the caller passes in: remember writes the
 * page's raw name, and remembered turns it back into a page.
 */
#include "Features/Settings/SettingsPage.h"

#include "Core/Configuration/AppPreferences.h"

namespace {
const QString pageKey = QStringLiteral("settings.page");
}

namespace SettingsPages {

const std::vector<Group>& groups()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<Group> all{
        {QStringLiteral("App"), {SettingsPage::general, SettingsPage::shortcuts}},
        {QStringLiteral("Meetings"), {SettingsPage::transcription}},
        {QStringLiteral("Assistant"), {SettingsPage::ai, SettingsPage::knowledge}},
        {QStringLiteral("Data"), {SettingsPage::usage, SettingsPage::privacy}},
    };
    return all;
}

QString title(SettingsPage page)
{
    switch (page) {
    case SettingsPage::general:
        return QStringLiteral("General");
    case SettingsPage::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingsPage::transcription:
        return QStringLiteral("Transcription");
    case SettingsPage::ai:
        return QStringLiteral("AI");
    case SettingsPage::knowledge:
        return QStringLiteral("Knowledge");
    case SettingsPage::usage:
        return QStringLiteral("Usage");
    case SettingsPage::privacy:
        return QStringLiteral("Privacy");
    }
    // Reached only by a value cast from outside the enum. Without a default case the compiler can
    // warn when a new page has no title.
    return {};
}

QString iconName(SettingsPage page)
{
    switch (page) {
    case SettingsPage::general:
        return QStringLiteral("preferences-system");
    case SettingsPage::shortcuts:
        return QStringLiteral("input-keyboard");
    case SettingsPage::transcription:
        return QStringLiteral("audio-x-generic"); // a waveform
    case SettingsPage::ai:
        return QStringLiteral("starred");
    case SettingsPage::knowledge:
        return QStringLiteral("accessories-dictionary");
    case SettingsPage::usage:
        return QStringLiteral("x-office-spreadsheet"); // a chart
    case SettingsPage::privacy:
        return QStringLiteral("security-high");
    }
    return {};
}

std::unique_ptr<QSettings> standardSettings()
{
    return AppPreferences::openSettings(QStringList{});
}

SettingsPage remembered(const QSettings& settings)
{
    // An absent key gives an invalid variant, and an unquoted comma in an INI file gives a string
    // list; neither passes the type test below.
    const QVariant stored = settings.value(pageKey);
    if (stored.typeId() != QMetaType::QString)
        return SettingsPage::general;
    return fromRaw<SettingsPage>(stored.toString()).value_or(SettingsPage::general);
}

void remember(QSettings& settings, SettingsPage page)
{
    // The name is stored, not the number, so reordering the enum leaves existing files readable.
    settings.setValue(pageKey, toRaw(page));
}

} // namespace SettingsPages
