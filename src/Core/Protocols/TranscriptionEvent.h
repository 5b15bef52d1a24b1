#pragma once

#include "Core/Models/AudioChannel.h"
#include "Core/Models/MeetingLanguage.h"

#include <QString>

#include <optional>

// One recognised piece of speech, interim or final. Times count from the start of
// the connection's audio; the session shifts them onto the meeting's timeline.
struct TranscriptionEvent {
    QString text; // trimmed of white space and line breaks; may be empty
    double startTime = 0; // seconds
    double endTime = 0;   // seconds
    // Where the first word begins (seconds, as `startTime`), when the service timed
    // its words: a result may begin in quiet audio before its speech.
    std::optional<double> speechStart;
    std::optional<int> speaker; // dominant speaker of the words; none without diarization
    bool isFinal = false;
    std::optional<double> confidence;
    MeetingLanguage language = MeetingLanguage::english;
    bool isEndOfUtterance = false;
    AudioChannel channel = AudioChannel::remote; // the session sets the lane's channel

    bool operator==(const TranscriptionEvent&) const = default;
};
