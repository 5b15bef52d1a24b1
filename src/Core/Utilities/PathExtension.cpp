/*
 * Takes a file name's extension from its last dot.
 */
#include "Core/Utilities/PathExtension.h"

QString pathExtension(QStringView fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // No dot gives -1, which also ends here.
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot + 1).toString();
}
