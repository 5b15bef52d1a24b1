/*
 * Joins new bytes to the remainder of earlier calls and cuts off every whole chunk.
 */
#include "Transcription/AudioChunker.h"

#include <cassert>
#include <cmath>

AudioChunker::AudioChunker(double chunkDuration, int sampleRate)
    : m_chunkBytes(int(std::floor(double(sampleRate) * chunkDuration)) * 2)
{
    assert(m_chunkBytes > 0);
    m_pending.reserve(2 * qsizetype(m_chunkBytes));
}

AudioChunker::Chunks AudioChunker::append(const QByteArray& bytes)
{
    Chunks chunks;
    m_pending.append(bytes);
    qsizetype offset = 0;
    // With 3200-byte chunks, 7000 pending bytes give two chunks and leave 600 for the next call.
    while (m_pending.size() - offset >= m_chunkBytes) {
        chunks.append(QByteArray(m_pending.constData() + offset, m_chunkBytes));
        offset += m_chunkBytes;
    }
    if (offset > 0)
        m_pending.remove(0, offset);
    return chunks;
}
