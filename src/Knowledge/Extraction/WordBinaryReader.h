#pragma once

#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QString>

// The text of a Word 97–2003 document (.doc): the main text, assembled from the
// pieces its piece table lists, one line per paragraph and table cell. Deleted
// text of tracked changes and field instructions are left out. Encrypted files and
// files of Word versions before 97 are refused with a text that says so. Throws
// ExtractionError.
namespace WordBinaryReader {
QString text(const QByteArray& data, const TextLimit& limit = {});

// True when the bytes are an OLE2 compound file (the container of .doc files and
// of encrypted Office Open XML documents).
bool isCompoundFile(const QByteArray& data);
}
