#pragma once

#include <QString>

#include <optional>
#include <vector>

// One meeting found in a browser window's title.
struct DetectedMeeting {
    // The meeting code when the title holds one, else "title:" and the name.
    QString key;
    // The meeting's name as the tab shows it; none when the title shows only the code.
    std::optional<QString> name;
    // "abc-defg-hij"; none when the title holds no code.
    std::optional<QString> code;
    // The application that owns the window.
    QString app;

    bool operator==(const DetectedMeeting&) const = default;
};

// The result of one look at the windows.
struct MeetScan {
    // In window-list order, at most one per key (the first window wins).
    std::vector<DetectedMeeting> meetings;
    // A browser window says that a whole screen is being shared.
    bool isSharingEntireScreen = false;

    bool operator==(const MeetScan&) const = default;
};

// A window the detector reads: its owner's name and its title.
struct CandidateWindow {
    QString owner;
    QString title;
};
