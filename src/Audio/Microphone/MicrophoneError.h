#pragma once

#include "Core/Utilities/DescribedError.h"

// The error of microphone capture.
class MicrophoneError : public DescribedError {
public:
    enum class Kind {
        noAudio,          // gave up; the last trouble was a device that delivered nothing
        failed,           // the recording could not start, or capture gave up for another reason
        permissionDenied, // the audio server cannot be reached
        noInputDevice,    // the input reports no sample rate or no channels
    };

    static MicrophoneError noAudio(const QString& device);
    static MicrophoneError failed(const QString& reason);
    static MicrophoneError permissionDenied();
    static MicrophoneError noInputDevice();

    Kind kind() const { return m_kind; }
    // The device name of `noAudio`, the reason of `failed`; empty otherwise.
    const QString& detail() const { return m_detail; }

private:
    MicrophoneError(Kind kind, QString detail, QString description);
    Kind m_kind;
    QString m_detail;
};
