/*
 * Lists every shortcut action with a recorder button and a warning icon, and keeps both in step
 * with the program's state. Nothing is updated directly by a recording: the recorder hands the new
 * combination to the preferences, whose shortcutsChanged signal leads to showShortcuts, which
 * passes the stored values back to the recorders. Warnings come the same way from the environment
 * through showWarnings. Both methods refresh all rows, using the two maps the constructor fills.
 */
#include "Features/Settings/ShortcutSettings.h"

#include "Core/Configuration/AppPreferences.h"
#include "Features/Settings/SettingsEnvironment.h"
#include "Features/Settings/SettingsForm.h"
#include "Features/Settings/ShortcutRecorder.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

ShortcutSettings::ShortcutSettings(AppPreferences& preferences, SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_environment(environment)
{
    auto* column = SettingsForm::makePage(this);
    auto* rows = SettingsForm::addSection(
        column, QString(),
        QStringLiteral("Shortcuts work system-wide, even while Google Meet is in front. They must include "
                       "Ctrl, Alt or Super."));
    // The style's own icon stands in when the icon theme has no warning icon.
    const QIcon warningIcon = QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                               style()->standardIcon(QStyle::SP_MessageBoxWarning));
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        auto* content = new QWidget(this);
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        auto* warning = new QLabel(content);
        warning->setObjectName(QStringLiteral("warning.") + toRaw(action));
        warning->setPixmap(warningIcon.pixmap(16, 16));
        warning->setToolTip(unavailableHelp());
        layout->addWidget(warning);
        // Runs while the recorder is still recording, since it stops only after this returns. The
        // action is captured by value because the loop variable is gone by then.
        auto onChange = [&preferences, action](const KeyShortcut& shortcut) {
            preferences.setShortcut(action, shortcut);
        };
        // The default is only a placeholder: showShortcuts puts in the stored combination before
        // the constructor ends.
        auto* recorder = new ShortcutRecorder(defaultShortcut(action), std::move(onChange), environment, content);
        recorder->setObjectName(QStringLiteral("recorder.") + toRaw(action));
        layout->addWidget(recorder);
        rows->addRow(title(action), content);
        // The maps only point to the widgets; Qt's parent chain owns and deletes them.
        m_recorders[action] = recorder;
        m_warnings[action] = warning;
    }

    auto* restoreSection = SettingsForm::addSection(column);
    auto* restore = new QPushButton(QStringLiteral("Restore Defaults"), this);
    restore->setObjectName(QStringLiteral("restoreDefaults"));
    connect(restore, &QPushButton::clicked, this, [&preferences] { preferences.resetShortcuts(); });
    restoreSection->addRow(restore);

    connect(&preferences, &AppPreferences::shortcutsChanged, this, &ShortcutSettings::showShortcuts);
    connect(&environment, &SettingsEnvironment::unavailableShortcutsChanged, this, &ShortcutSettings::showWarnings);
    // The signals report later changes only, so the first state is fetched by hand, once both maps
    // are full.
    showShortcuts();
    showWarnings();
}

// The recorders are child widgets, deleted by QWidget's destructor after this body has run and the
// maps are destroyed. A slot called at that point would walk a map that no longer exists.
ShortcutSettings::~ShortcutSettings()
{
    // A recorder that is recording registers the hot keys again as it goes, which
    // announces the new warnings: this page must no longer take them.
    disconnect(&m_environment, nullptr, this, nullptr);
    disconnect(&m_preferences, nullptr, this, nullptr);
}

QString ShortcutSettings::title(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::toggleCaptions:
        return QStringLiteral("Show/hide captions window");
    case ShortcutAction::pauseResume:
        return QStringLiteral("Pause/resume transcription");
    case ShortcutAction::copyLatest:
        return QStringLiteral("Copy latest finalized line");
    case ShortcutAction::explain:
        return QStringLiteral("Explain selected (or latest) line");
    case ShortcutAction::suggestReply:
        return QStringLiteral("Suggest reply to selected (or latest) line");
    case ShortcutAction::openSummary:
        return QStringLiteral("Open latest meeting summary");
    }
    return {};
}

// An action without a stored entry shows its default. A recorder that is recording takes the new
// value but keeps its prompt until the recording ends.
void ShortcutSettings::showShortcuts()
{
    const auto& stored = m_preferences.shortcuts();
    for (auto& [action, recorder] : m_recorders) {
        const auto found = stored.find(action);
        recorder->setShortcut(found != stored.end() ? found->second : defaultShortcut(action));
    }
}

// Sets every label both ways, so a warning also disappears once its combination is free. A hidden
// label takes no room, and the stretch before it keeps the recorder at the right edge.
void ShortcutSettings::showWarnings()
{
    const auto unavailable = m_environment.unavailableShortcuts();
    for (auto& [action, warning] : m_warnings)
        warning->setVisible(unavailable.contains(action));
}
