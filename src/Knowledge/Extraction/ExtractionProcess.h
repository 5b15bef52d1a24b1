#pragma once

#include "Core/Models/DocumentKind.h"
#include "Core/Utilities/CancellationToken.h"
#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// Reads a document's text in a child process of our own, the helper
// "brennovale-extract" beside the running program, for every format whose
// reader decompresses or follows offsets the file sets (PDF, Word, OpenDocument,
// RTF): a small hostile file can keep a reader busy for minutes and take
// gigabytes, and no reader can be stopped half-way. The child runs under a memory
// limit (address space) and a processor-time limit, within the same time on the
// wall clock, and dies with this process; cancelling kills it at once.
namespace ExtractionProcess {

struct Limits {
    qint64 memoryBytes = qint64(1024) * 1024 * 1024;
    std::chrono::seconds processorTime{60};
    // The wall-clock bound; none means the processor time's, so a helper that uses
    // its processor time slowly (on a busy machine) still stops within the time its
    // message names.
    std::optional<std::chrono::seconds> wallTime;
    TextLimit text;
};

// Whether `kind` is read in the helper (the rest is plain text, decoded in-process).
bool isolates(DocumentKind kind);

// "brennovale-extract" in the folder of the running program.
QString helperPath();

// The helper's message for the file's bytes (decode it with
// ExtractionMessage::decode, on a thread that may take a while). The bytes and
// the message pass through in-memory files written and read on Qt's global pool,
// so the calling thread never copies them; it only starts and ends the helper,
// and needs an event loop meanwhile. `extension`
// tells the rich-text formats apart. Throws ExtractionError::unreadable naming the
// limit the helper hit, or saying it failed; OperationCancelled when `token` is
// cancelled (the helper is killed at once).
QCoro::Task<QByteArray> run(QByteArray data, DocumentKind kind, QString extension, CancellationToken token,
                            Limits limits = {});

} // namespace ExtractionProcess
