#pragma once

#include "Knowledge/Extraction/ExtractedText.h"
#include "Knowledge/Extraction/ExtractionError.h"

#include <QByteArray>

// What the extraction helper writes to its standard output: the document's text
// page by page, or the ExtractionError that stopped its reader. Both ends are
// this program on one machine; the decoder still trusts no length it reads.
namespace ExtractionMessage {

// How the helper ends when no message could be written.
enum Exit : int {
    written = 0,     // a message is on standard output
    badArguments = 2,
    memoryLimit = 3, // an allocation failed under the memory limit
    timeLimit = 4,   // the processor-time limit was reached
};

QByteArray encode(const ExtractedText& text);
QByteArray encode(const ExtractionError& error);

// The text the message carries; throws the ExtractionError it carries, or
// ExtractionError::unreadable(damagedReason()) for bytes that are no message.
ExtractedText decode(const QByteArray& message);

QString damagedReason();

} // namespace ExtractionMessage
