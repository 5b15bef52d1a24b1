/*
 * Derives a meeting's length from its two timestamps, keeping milliseconds: 1500 ms gives 1.5.
 */
#include "Core/Models/Meeting.h"

std::optional<double> Meeting::duration() const
{
    if (!endedAt)
        return std::nullopt;
    return double(startedAt.msecsTo(*endedAt)) / 1000.0;
}
