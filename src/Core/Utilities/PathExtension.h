#pragma once

#include <QString>
#include <QStringView>

// The extension of a file name: what follows its last dot, unless that dot is the
// name's first or last character (".gitignore" and "notes." have none). Case is
// kept; an empty text means no extension.
QString pathExtension(QStringView fileName);
