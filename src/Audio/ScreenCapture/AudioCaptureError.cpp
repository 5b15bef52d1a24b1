/*
 * Builds the errors of system-audio capture: each factory pairs a kind with finished English text,
 * which the private constructor passes to DescribedError.
 */
#include "Audio/ScreenCapture/AudioCaptureError.h"

AudioCaptureError::AudioCaptureError(Kind kind, QString reason, QString description)
    : DescribedError(std::move(description))
    , m_kind(kind)
    , m_reason(std::move(reason))
{
}

AudioCaptureError AudioCaptureError::stopped(const QString& reason)
{
    // The bare reason is kept beside the prefixed description, so reason() can be quoted inside
    // another sentence.
    return {Kind::stopped, reason, QStringLiteral("System audio capture stopped: ") + reason};
}

AudioCaptureError AudioCaptureError::permissionDenied()
{
    return {Kind::permissionDenied, {},
            QStringLiteral("The audio server cannot be reached. No PulseAudio or PipeWire server answered; "
                           "start your desktop's sound service, then relaunch Brennovale.")};
}

AudioCaptureError AudioCaptureError::noDisplay()
{
    return {Kind::noDisplay, {}, QStringLiteral("No sound output available for PulseAudio.")};
}
