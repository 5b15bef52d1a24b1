#pragma once

#include "Core/Protocols/TranscriptionEvent.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// Keeps the loudspeaker echo of the other participants out of the user's own
// transcript. Every final of the microphone channel is held for `hold` seconds and
// dropped when its words repeat a recent remote final close to it in time. Remote
// finals are never held; they only feed the gate's memory. All times are on the
// meeting's timeline. A plain value used on the GUI thread only.
class EchoGate {
public:
    struct Heard {
        QStringList words;
        double start = 0;
        double end = 0;
    };
    struct Pending {
        TranscriptionEvent event;
        QDateTime arrived;
        QStringList words; // of the event's text, split once for every later re-check
    };

    double hold = 1.5;          // seconds a microphone final is held
    double timeTolerance = 4.0; // time slack for microphone finals of three or more words
    double threshold = 0.6;     // share of words that must occur in nearby remote speech
    int droppedCount = 0;       // microphone finals dropped as echoes
    std::vector<Heard> remote;  // recent remote finals, oldest first
    std::vector<Pending> pending; // held microphone finals, oldest first

    // Lower-cased words, split at everything that is not a letter, mark or digit (so
    // Bangla vowel signs stay inside their word), in canonical composed form so
    // composed and decomposed spellings compare equal. Order and repeats are kept.
    static QStringList words(const QString& text);

    bool isEcho(const TranscriptionEvent& event) const;

    void remoteFinal(const TranscriptionEvent& event);
    void myFinal(const TranscriptionEvent& event, const QDateTime& now);

    // Releases the held finals that are at least `hold` old, oldest first.
    std::vector<TranscriptionEvent> due(const QDateTime& now);

    // Releases every held final, oldest first.
    std::vector<TranscriptionEvent> drain();

    // The held finals' texts joined by one blank.
    QString pendingText() const;

private:
    bool isEcho(const QStringList& heard, double start, double end) const;
};
