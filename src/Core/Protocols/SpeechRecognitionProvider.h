#pragma once

#include "Core/Models/SpeechConfiguration.h"
#include "Core/Protocols/SpeechEvent.h"
#include "Core/Utilities/BoundedStream.h"

#include <QByteArray>
#include <QCoroTask>

// A streaming speech-to-text client: one object per connection, never reconnected.
// Calling order: connect once, any number of sendAudio while events() is read,
// then finish once.
//
// The operations can be awaited from any thread that runs an event loop (the GUI
// thread, or a sender thread); the coroutine resumes on the awaiting thread. A
// plain thread without an event loop can use QCoro::waitFor on the task.
class SpeechRecognitionProvider {
public:
    virtual ~SpeechRecognitionProvider() = default;

    // Opens the stream and returns once the connection is proven. Throws
    // SpeechProviderError, or a DescribedError with the transport's message.
    virtual QCoro::Task<> connect(SpeechConfiguration configuration) = 0;

    // Sends one chunk of audio bytes as it is. Throws SpeechProviderError::notConnected
    // without an open connection, or the transport's error.
    virtual QCoro::Task<> sendAudio(QByteArray chunk) = 0;

    // Closes the stream cleanly and ends events(); never throws.
    virtual QCoro::Task<> finish() = 0;

    // The events of this connection; the stream ends after its `disconnected`
    // event. Readable from any thread for the client's whole life.
    virtual BoundedStream<SpeechEvent>& events() = 0;
};
