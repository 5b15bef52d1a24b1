#pragma once

#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QString>

// The text of a Word document (.docx, Office Open XML): the main document part,
// one line per paragraph. Deleted text of tracked changes, field instructions and
// the fallback copies of text boxes are left out. Throws ExtractionError.
namespace WordXmlReader {
QString text(const QByteArray& data, const TextLimit& limit = {});
}
