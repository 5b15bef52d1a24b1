#pragma once

#include "Core/Models/MeetingLanguage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

struct Project {
    enum class Status { active, archived };

    QString id;
    QString name;
    QString description;
    QString instructions;
    std::optional<QString> clientName;
    MeetingLanguage defaultLanguage = MeetingLanguage::english;
    QString keyterms; // as entered: terms separated by commas or line breaks
    Status status = Status::active;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The key terms for the speech service: split at commas and every kind of line
    // break ("\n", "\r\n", "\r", U+2028, U+2029, U+0085, VT, FF), blanks
    // and tabs trimmed, case-insensitive duplicates dropped (first kept), at most
    // 50 terms of at most 60 user-perceived characters.
    QStringList keytermList() const;

    bool operator==(const Project&) const = default;
};

template <>
struct RawEnumTraits<Project::Status> {
    static constexpr std::array cases{
        std::pair{Project::Status::active, "active"},
        std::pair{Project::Status::archived, "archived"},
    };
};
