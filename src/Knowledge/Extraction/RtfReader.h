#pragma once

#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QString>

// The text of an RTF document. Bytes written as \'hh are decoded in the code page
// of the document or of the current font, \uN is taken with its fallback
// characters skipped (\ucN), and destinations that hold no text (font, colour and
// style tables, pictures, binary data, field instructions, headers and footers,
// notes, everything marked \*) are skipped. Deleted text of tracked changes is
// left out. Each table cell ends a line and each row an empty one, as in the
// other readers. Group nesting is bounded and read without recursion. Throws
// ExtractionError.
namespace RtfReader {
QString text(const QByteArray& data, const TextLimit& limit = {});
}
