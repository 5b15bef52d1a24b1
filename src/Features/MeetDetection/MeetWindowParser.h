#pragma once

#include "Features/MeetDetection/MeetScan.h"

#include <QRegularExpression>

// Reads Google Meet meetings out of browser window titles. The patterns are
// compiled once; `\b`, `\d` and `\s` follow Unicode (as in ICU).
class MeetWindowParser {
public:
    // The meeting a title shows, if any; `owner` becomes its `app`.
    static std::optional<DetectedMeeting> meeting(const QString& owner, const QString& title);
    // Whether the title says that a screen is being shared.
    static bool isSharing(const QString& title);

    static const QRegularExpression& code();
    static const QRegularExpression& titled();
    static const QRegularExpression& browserSuffix();
    static const QRegularExpression& tabStatus();
    static const QRegularExpression& sharing();
};
