#pragma once

#include "Core/Utilities/RawEnum.h"

#include <QSettings>
#include <QString>

#include <memory>
#include <vector>

// The pages of the settings window, in sidebar order. The raw value is what
// "settings.page" stores.
enum class SettingsPage {
    general,
    shortcuts,
    transcription,
    ai,
    knowledge,
    usage,
    privacy,
};

template <>
struct RawEnumTraits<SettingsPage> {
    static constexpr std::array cases{
        std::pair{SettingsPage::general, "general"},
        std::pair{SettingsPage::shortcuts, "shortcuts"},
        std::pair{SettingsPage::transcription, "transcription"},
        std::pair{SettingsPage::ai, "ai"},
        std::pair{SettingsPage::knowledge, "knowledge"},
        std::pair{SettingsPage::usage, "usage"},
        std::pair{SettingsPage::privacy, "privacy"},
    };
};

namespace SettingsPages {

struct Group {
    QString title;
    std::vector<SettingsPage> pages;
};

// The sidebar's sections, in order; every page is in exactly one.
const std::vector<Group>& groups();

// The sidebar title, which is also the window's title while the page is shown.
QString title(SettingsPage page);
// A freedesktop icon name for the sidebar row.
QString iconName(SettingsPage page);

// The settings file of the standard suite (never the demo one): the remembered
// page lives there whatever data folder the program runs on.
std::unique_ptr<QSettings> standardSettings();

// "settings.page": the stored page, or General when the key is absent or names
// no page.
SettingsPage remembered(const QSettings& settings);
void remember(QSettings& settings, SettingsPage page);

} // namespace SettingsPages
