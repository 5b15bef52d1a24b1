#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct Meeting {
    enum class Status {
        active,    // capturing now, or cut off by the end of the process
        completed,
        interrupted,
    };

    QString id;
    QString projectID;
    QString title;
    MeetingLanguage language = MeetingLanguage::english;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    Status status = Status::active;
    QString transcriptionProvider;
    qint64 segmentCount = 0;

    // Seconds from start to end; absent while the meeting has no end.
    std::optional<double> duration() const;

    bool operator==(const Meeting&) const = default;
};

template <>
struct RawEnumTraits<Meeting::Status> {
    static constexpr std::array cases{
        std::pair{Meeting::Status::active, "active"},
        std::pair{Meeting::Status::completed, "completed"},
        std::pair{Meeting::Status::interrupted, "interrupted"},
    };
};
