#pragma once

#include <QString>

// One schema step: the script that brings a file from version-1 to version.
struct Migration {
    int version = 0;
    QString sql;
};
