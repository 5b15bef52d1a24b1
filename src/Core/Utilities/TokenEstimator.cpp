#include "Core/Utilities/TokenEstimator.h"

#include <algorithm>
#include <limits>

namespace TokenEstimator {

qint64 quarterTokens(QStringView text) noexcept
{
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    // Counted in quarter tokens: 1 per ASCII scalar, 2 per other scalar. A surrogate
    // pair is one scalar, so each high-low pair takes back one of its two units; a
    // lone surrogate counts as one other scalar, as the replacement character would.
    // Both counts read each unit independently of the last step, so the loop vectorises.
    qint64 ascii = size > 0 && units[0] < 0x80;
    qint64 pairs = 0;
    for (qsizetype i = 1; i < size; ++i) {
        ascii += units[i] < 0x80;
        pairs += (units[i - 1] & 0xFC00) == 0xD800 && (units[i] & 0xFC00) == 0xDC00;
    }
    return ascii + 2 * (size - ascii - pairs);
}

int fromQuarterTokens(qint64 quarters) noexcept
{
    const qint64 tokens = quarters / 4 + (quarters % 4 > 0);
    return int(std::clamp<qint64>(tokens, 1, std::numeric_limits<int>::max()));
}

int estimate(QStringView text) noexcept { return fromQuarterTokens(quarterTokens(text)); }

} // namespace TokenEstimator
