#pragma once

#include "Audio/AudioBuffer/AudioFormat.h"

#include <QByteArray>

// A block of captured PCM: interleaved frames in `format`.
struct AudioBuffer {
    AudioFormat format;
    QByteArray data;

    // Whole frames held; a trailing partial frame does not count.
    qsizetype frameLength() const
    {
        const int frameBytes = format.bytesPerFrame();
        return frameBytes > 0 ? data.size() / frameBytes : 0;
    }
};
