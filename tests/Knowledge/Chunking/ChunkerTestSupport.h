/*
 * Gives GoogleTest the PrintTo overloads it looks up by argument type when a comparison of drafts
 * or units fails. Each value starts on a new line and stays on it, so the elements of two vectors
 * can be compared by eye. Optional fields appear only when set, as in {content: "a", tokens: 1,
 * page: 2}.
 */
#pragma once

#include "Knowledge/Chunking/Chunker.h"
#include "support/QtPrinters.h"

#include <optional>
#include <ostream>

// Readable output of chunk drafts and units in failure messages.
namespace chunker_printing {

inline void printOptional(std::ostream* os, const char* name, const std::optional<QString>& value)
{
    if (value)
        *os << ", " << name << ": \"" << value->toStdString() << '"';
}

inline void printOptional(std::ostream* os, const char* name, const std::optional<int>& value)
{
    if (value)
        *os << ", " << name << ": " << *value;
}

inline void printQuoted(std::ostream* os, const QString& text)
{
    *os << '"' << text.toStdString() << '"';
}

} // namespace chunker_printing

inline void PrintTo(const ChunkDraft& draft, std::ostream* os)
{
    using namespace chunker_printing;
    *os << "\n  {content: ";
    // Works on a copy, since replace() edits in place and the draft is const. A line feed is shown
    // as the two characters \n, which keeps the draft on one line.
    printQuoted(os, QString(draft.content).replace(u'\n', QStringLiteral("\\n")));
    *os << ", tokens: " << draft.tokenCount;
    printOptional(os, "section", draft.sectionTitle);
    printOptional(os, "page", draft.pageNumber);
    printOptional(os, "start", draft.startLine);
    printOptional(os, "end", draft.endLine);
    *os << '}';
}

inline void PrintTo(const Chunker::Unit& unit, std::ostream* os)
{
    using namespace chunker_printing;
    *os << "\n  {text: ";
    printQuoted(os, QString(unit.text).replace(u'\n', QStringLiteral("\\n")));
    *os << ", tokens: " << unit.tokens;
    printOptional(os, "section", unit.section);
    printOptional(os, "page", unit.page);
    printOptional(os, "start", unit.startLine);
    printOptional(os, "end", unit.endLine);
    *os << '}';
}
