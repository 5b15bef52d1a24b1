#pragma once

#include "Core/Utilities/DescribedError.h"

// The error of system-audio capture.
class AudioCaptureError : public DescribedError {
public:
    enum class Kind {
        stopped,          // the stream ended by itself (or the session gave up reconnecting)
        permissionDenied, // the audio server cannot be reached
        noDisplay,        // the server has no output whose sound could be recorded
    };

    static AudioCaptureError stopped(const QString& reason);
    static AudioCaptureError permissionDenied();
    static AudioCaptureError noDisplay();

    Kind kind() const { return m_kind; }
    // The reason of `stopped`; empty for the other kinds.
    const QString& reason() const { return m_reason; }

private:
    AudioCaptureError(Kind kind, QString reason, QString description);
    Kind m_kind;
    QString m_reason;
};
