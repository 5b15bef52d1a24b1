#pragma once

#include "Core/Models/AudioChannel.h"
#include "Core/Models/MeetingLanguage.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One final transcript line as stored.
struct TranscriptSegment {
    QString id;
    QString meetingID;
    std::optional<int> speaker; // 0 for the first speaker; absent when the service gave none
    QString text;
    MeetingLanguage language = MeetingLanguage::english;
    qint64 startMs = 0; // from the meeting's start
    qint64 endMs = 0;
    std::optional<double> confidence;
    QDateTime createdAt;
    AudioChannel channel = AudioChannel::remote;

    bool operator==(const TranscriptSegment&) const = default;
};
