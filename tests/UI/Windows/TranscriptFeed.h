/*
 * Turns short texts into transcription events, applies them to an assembler and hands each
 * resulting change to the list model, so that model tests can work with spoken words and row
 * numbers.
 */
#pragma once

#include "Transcription/TranscriptAssembler.h"
#include "UI/Windows/TranscriptListModel.h"

#include <QDateTime>
#include <QTimeZone>

// A transcript changed in place, as the session controller does, with the model
// told about every change.
struct TranscriptFeed {
    TranscriptAssembler transcript;
    TranscriptListModel model;

    // The model keeps using this address. `transcript` is declared before `model`, so it is
    // destroyed after it.
    TranscriptFeed() { model.setSource(&transcript); }

    void apply(const TranscriptionEvent& event)
    {
        // Each event gets the same fixed time, so the times shown in headers can be compared with
        // constants.
        const auto change = transcript.apply(event, QDateTime::fromSecsSinceEpoch(1800000000, QTimeZone::utc()));
        model.update(change);
    }
    void final(const QString& text, AudioChannel channel = AudioChannel::remote, std::optional<int> speaker = 0,
               bool endOfUtterance = false)
    {
        TranscriptionEvent event;
        event.text = text;
        event.isFinal = true;
        event.channel = channel;
        // The user's own channel carries no speaker number, even though the parameter defaults to
        // 0.
        event.speaker = channel == AudioChannel::me ? std::nullopt : speaker;
        event.isEndOfUtterance = endOfUtterance;
        apply(event);
    }
    void interim(const QString& text, AudioChannel channel = AudioChannel::remote)
    {
        TranscriptionEvent event;
        event.text = text;
        event.channel = channel;
        apply(event);
    }
    void closeLast() { model.update({.updatedLine = transcript.closeLastLine()}); }

    QString rowText(int row) const { return model.index(row).data().toString(); }
    TranscriptListModel::RowKind kind(int row) const
    {
        return TranscriptListModel::RowKind(model.index(row).data(TranscriptListModel::KindRole).toInt());
    }
    QString attached(int row) const
    {
        return model.index(row).data(TranscriptListModel::AttachedInterimRole).toString();
    }
};
