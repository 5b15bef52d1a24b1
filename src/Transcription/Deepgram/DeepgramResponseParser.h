#pragma once

#include "Core/Models/MeetingLanguage.h"
#include "Core/Protocols/TranscriptionEvent.h"

#include <QByteArray>
#include <QString>

// Turns one JSON message of the speech service into a transcript result, an error
// text or nothing. Pure: no state, no logging, never throws.
namespace DeepgramResponseParser {

struct Message {
    enum class Kind { transcript, error, ignored };

    Kind kind = Kind::ignored;
    TranscriptionEvent transcript; // Kind::transcript
    QString error;                 // Kind::error

    bool operator==(const Message&) const = default;
};

// A message that does not decode (invalid JSON, a present key of the wrong JSON
// type, a channel without "alternatives", an alternative without "transcript")
// is ignored whole. JSON null counts as absent.
Message parse(const QByteArray& bytes, MeetingLanguage language);

} // namespace DeepgramResponseParser
