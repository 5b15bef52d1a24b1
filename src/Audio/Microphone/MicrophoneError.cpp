/*
 * Builds the errors of microphone capture, each from two texts: a bare detail that code can read
 * back, and a full sentence for the user, which the constructor passes on to DescribedError. The
 * constructor is private, so other code gets its errors from the factories.
 */
#include "Audio/Microphone/MicrophoneError.h"

MicrophoneError::MicrophoneError(Kind kind, QString detail, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_detail(std::move(detail))
{
}

MicrophoneError MicrophoneError::noAudio(const QString& device)
{
    // The bare device name is the detail; only the sentence wraps it in quotation marks.
    return {Kind::noAudio, device,
            QStringLiteral("“") + device
                + QStringLiteral("” delivered no audio. Choose another input in Settings → Sound → Input, "
                                 "then start the meeting again.")};
}

MicrophoneError MicrophoneError::failed(const QString& reason)
{
    return {Kind::failed, reason, QStringLiteral("Microphone capture failed: ") + reason};
}

MicrophoneError MicrophoneError::permissionDenied()
{
    return {Kind::permissionDenied, {},
            QStringLiteral("The audio server cannot be reached for the microphone. "
                           "No PulseAudio or PipeWire server answered; start your desktop's sound service.")};
}

MicrophoneError MicrophoneError::noInputDevice()
{
    return {Kind::noInputDevice, {}, QStringLiteral("No microphone is available.")};
}
