#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QString>
#include <QStringList>

// The settings of one streaming speech connection.
struct SpeechConfiguration {
    MeetingLanguage language = MeetingLanguage::english;
    QString model;
    int sampleRate = 16000;
    int channels = 1;
    int endpointingMs = 300;
    bool interimResults = true;
    bool diarize = false;
    QStringList keyterms; // at most 50 terms of at most 60 characters

    bool operator==(const SpeechConfiguration&) const = default;
};
