#pragma once

#include <QString>

// What a live meeting is doing, as the meeting session publishes it and the
// status badges, menus and caption panel show it.
struct SessionState {
    enum class Kind { idle, starting, running, paused, reconnecting, stopping, failed };
    Kind kind = Kind::idle;
    int attempt = 0;  // reconnecting: counts from 1
    QString message;  // failed: the error's user-facing description

    static SessionState idle() { return {}; }
    static SessionState starting() { return {Kind::starting, 0, {}}; }
    static SessionState running() { return {Kind::running, 0, {}}; }
    static SessionState paused() { return {Kind::paused, 0, {}}; }
    static SessionState reconnecting(int attempt) { return {Kind::reconnecting, attempt, {}}; }
    static SessionState stopping() { return {Kind::stopping, 0, {}}; }
    static SessionState failed(QString message) { return {Kind::failed, 0, std::move(message)}; }

    // A meeting is active in every state but idle and failed.
    bool isActive() const { return kind != Kind::idle && kind != Kind::failed; }
    bool operator==(const SessionState&) const = default;
};

// The microphone lane of a live meeting.
struct MicrophoneStatus {
    enum class Kind { off, starting, live, reconnecting, failed };
    Kind kind = Kind::off;
    bool echoCancellation = false; // live: voice processing really runs on the microphone
    QString message;               // failed

    static MicrophoneStatus off() { return {}; }
    static MicrophoneStatus starting() { return {Kind::starting, false, {}}; }
    static MicrophoneStatus live(bool echoCancellation) { return {Kind::live, echoCancellation, {}}; }
    static MicrophoneStatus reconnecting() { return {Kind::reconnecting, false, {}}; }
    static MicrophoneStatus failed(QString message) { return {Kind::failed, false, std::move(message)}; }

    bool operator==(const MicrophoneStatus&) const = default;
};
