#pragma once

#include "Knowledge/Extraction/ExtractedText.h"
#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>

#include <vector>

// The text of a PDF document page by page (Poppler). Pages without text are left
// out, so a scanned document yields no page. Throws ExtractionError: unreadable
// "not a valid PDF", or passwordProtected.
namespace PdfReader {
std::vector<ExtractedText::Page> pages(const QByteArray& data, const TextLimit& limit = {});
}
