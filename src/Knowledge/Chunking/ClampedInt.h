#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

// A count or line number of a huge text held in an int: clamped to its range.
inline int clampedInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
