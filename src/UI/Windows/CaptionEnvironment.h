#pragma once

#include "Core/Configuration/AppPreferences.h"
#include "Core/Models/Project.h"
#include "Features/Projects/ProjectStore.h"
#include "Features/Transcription/MeetingSessionController.h"

#include <QPointer>

#include <functional>
#include <optional>

// What the caption panel's content reads and calls: the stores the composition
// root owns, and its two operations the panel needs.
struct CaptionEnvironment {
    QPointer<MeetingSessionController> session;
    QPointer<AppPreferences> preferences;
    QPointer<ProjectStore> projects;
    // The project whose id the session holds, else the selected project.
    std::function<std::optional<Project>()> activeProject;
    // Starts a meeting when none is in progress, else stops it.
    std::function<void()> toggleMeeting;
};
