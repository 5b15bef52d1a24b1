#pragma once

#include "Core/Models/DocumentKind.h"
#include "Knowledge/Extraction/ExtractedText.h"
#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Turns the bytes of one file into cleaned plain text: PDF page by page, Word,
// OpenDocument and RTF files through their readers, every other kind as plain text
// in whatever encoding it is written in. Stateless; runs on the caller's thread.
namespace DocumentExtractor {

// The pages of the file's text, never empty. `url` serves only to tell the rich
// text format by its extension. Every reader stops at `limit`. Throws
// ExtractionError and nothing else.
ExtractedText extract(const QByteArray& data, DocumentKind kind, const QUrl& url, const TextLimit& limit = {});

// Plain-text decoding: UTF-8 when the bytes are valid UTF-8 (a leading byte-order
// mark dropped), else the encoding the detector names, else Latin-1. Throws
// ExtractionError::binary when one of the first 8192 bytes is NUL.
QString decodeText(const QByteArray& data);

} // namespace DocumentExtractor
