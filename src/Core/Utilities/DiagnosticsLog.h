#pragma once

#include "Core/Utilities/SerialExecutor.h"

#include <QLoggingCategory>
#include <QString>

#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcDiagnostics)

// The plain-text diagnostics file: "Logs/diagnostics.log" beside the database file,
// one line per message ("2026-03-14T09:26:53Z message"), each also sent to the
// "com.brennovale.app.Diagnostics" logging category. An actor: `write` and `clear`
// return at once from any thread and run on the log's own writer thread in the
// order they were called, so a `clear` can never be overtaken by an earlier write.
// File-system failures are ignored; nothing is reported to the caller.
//
// The program's one log is owned by the composition root, which hands it to whoever
// writes and destroys it last, after every writer has stopped (no static instance:
// one destroyed during exit could still be written by a capture or network thread).
class DiagnosticsLog {
public:
    static constexpr qint64 maxBytes = 1000000; // rotated once the file is larger

    // With a folder, the file lives in it; without one, in "Logs" beside the
    // database file. The folder is created when missing (a failure is ignored).
    // Destroying the log writes what is queued, then stops the writer thread.
    explicit DiagnosticsLog(std::optional<QString> directory = std::nullopt);

    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    // The log file; absent when no folder could be determined (then no file is written).
    const std::optional<QString>& url() const { return m_url; }
    // The rotated file: the log file's name plus ".1".
    std::optional<QString> rotatedURL() const;

    void write(QString message);
    // Deletes the log file and the rotated file.
    void clear();

    // Blocks until every call made before it has run (tests, shutdown).
    void drain();

private:
    void append(const QString& message);
    void removeFile();
    void rotateIfNeeded();

    std::optional<QString> m_url;
    // Last, so it is destroyed first: its queued writes still see the members above.
    SerialExecutor m_writer;
};
