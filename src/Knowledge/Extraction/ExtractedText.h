#pragma once

#include <QString>

#include <optional>
#include <vector>

// The plain text of one file, page by page, ready for chunking.
struct ExtractedText {
    struct Page {
        std::optional<int> number; // 1-based page number of a PDF page; absent for every other source
        QString text;              // cleaned, never empty when returned by DocumentExtractor::extract

        bool operator==(const Page&) const = default;
    };

    std::vector<Page> pages; // in document order

    // The pages' texts joined with a blank line.
    QString fullText() const;

    bool operator==(const ExtractedText&) const = default;
};
