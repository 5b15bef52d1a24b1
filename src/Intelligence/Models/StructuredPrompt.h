#pragma once

#include <QString>

// One language-model request: a named prompt whose answer must match a JSON schema.
struct StructuredPrompt {
    QString name;       // names the answer schema; also the usage purpose ("explanation" …)
    QString system;     // fixed instructions
    QString user;       // the material to work on, already redacted by whoever built it
    QString schemaJSON; // a JSON Schema document whose top level is an object
    int maxOutputTokens = 0;

    bool operator==(const StructuredPrompt&) const = default;
};
