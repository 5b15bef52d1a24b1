#pragma once

#include <QByteArray>
#include <QVarLengthArray>

// Cuts a stream of PCM bytes into chunks of a fixed size. The remainder of a call
// stays for the next one, also across a pause of the capture. Used by one audio
// callback at a time; no lock.
class AudioChunker {
public:
    // A capture buffer seldom yields more than a few chunks: they are returned
    // without a heap allocation beyond the chunks themselves.
    using Chunks = QVarLengthArray<QByteArray, 4>;

    // `chunkDuration` seconds at `sampleRate` samples per second of 16-bit audio:
    // 0.1 s at 16000 gives 3200 bytes. The size must come out positive.
    AudioChunker(double chunkDuration, int sampleRate);

    int chunkBytes() const { return m_chunkBytes; }
    qsizetype pendingBytes() const { return m_pending.size(); }

    // Whole chunks now complete, oldest first; each is its own copy.
    Chunks append(const QByteArray& bytes);

private:
    int m_chunkBytes;
    QByteArray m_pending;
};
