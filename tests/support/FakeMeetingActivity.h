/*
 * Keeps a snapshot and a language in plain fields and records the calls that views make on it. The
 * setters store the new value before they emit, so a slot that reads back sees it. Starting or
 * stopping only records the call: `current` stays as it is until a test calls set.
 */
#pragma once

#include "Features/Projects/MeetingActivity.h"

#include <vector>

// A scripted live meeting for the project views: tests set the snapshot and read
// back what the views asked for.
class FakeMeetingActivity : public MeetingActivity {
public:
    using MeetingActivity::MeetingActivity;

    Snapshot snapshot() const override { return current; }
    MeetingLanguage language() const override { return spoken; }
    void setLanguage(MeetingLanguage language) override
    {
        spoken = language;
        emit changed();
    }
    void startMeeting(const Project& project, MeetingLanguage language) override
    {
        // Both lists grow together, so the same index in each describes one start.
        started.push_back(project);
        startLanguages.push_back(language);
    }
    void stop() override { ++stops; }
    void showCaptions() override { ++captionRequests; }

    void set(Snapshot snapshot)
    {
        current = std::move(snapshot);
        emit changed();
    }
    void finishMeeting() { emit meetingsChanged(); }

    Snapshot current;
    MeetingLanguage spoken = MeetingLanguage::english;
    std::vector<Project> started;
    std::vector<MeetingLanguage> startLanguages;
    int stops = 0;
    int captionRequests = 0;
};
