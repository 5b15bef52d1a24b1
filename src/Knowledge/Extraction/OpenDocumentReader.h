#pragma once

#include "Knowledge/Extraction/TextLimit.h"

#include <QByteArray>
#include <QString>

// The text of an OpenDocument text file (.odt): the body of its content part, one
// line per paragraph or heading. Deleted text of tracked changes, comments, notes
// and list labels are left out. A password-protected file is refused with a
// text that says so. Throws ExtractionError.
namespace OpenDocumentReader {
QString text(const QByteArray& data, const TextLimit& limit = {});
}
