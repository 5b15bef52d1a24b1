#pragma once

#include <QString>

class ExtractionError;

// The most characters of text one file may give. A small file can hold far more
// (a zip of repetitive markup, a compressed PDF stream, a Word piece table that
// lists one stretch of text over and over), so every reader checks while its
// text grows, never once it holds it all.
struct TextLimit {
    static constexpr qsizetype standardCharacters = 64'000'000;

    qsizetype maxCharacters = standardCharacters;

    // Throws tooLong() once `length` is past the limit.
    void check(qsizetype length) const;
    // ExtractionError::unreadable: "the text is longer than 64 million characters".
    ExtractionError tooLong() const;
};
