#pragma once

#include "Core/Models/AudioChannel.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One caption line: the joined finals of one speaker on one channel. Made by the
// transcript assembler; the assistant's prompts read it, so it lives with the
// shared records.
struct TranscriptLine {
    QString id;
    QString text;
    std::optional<int> speaker; // of the first final; none for the user's microphone
    double startTime = 0;       // of the first final, seconds on the meeting's timeline
    QDateTime receivedAt;       // when the line was made
    bool isOpen = true;         // may still take more text
    AudioChannel channel = AudioChannel::remote;

    bool operator==(const TranscriptLine&) const = default;
};
