#pragma once

#include <QStringView>

// The one token estimate of the program (the language-model service reports its
// own counts): a quarter token per scalar up to U+007F, half a token per other
// scalar, rounded up, at least 1. One pass, no allocation.
namespace TokenEstimator {

int estimate(QStringView text) noexcept;

// The same estimate in two steps, for callers that grow a text piece by piece:
// the quarter tokens of two texts add up to those of the texts joined, as long
// as the join does not pair two surrogate halves (cuts at character boundaries
// never do), so a running sum replaces estimating the whole text again.
qint64 quarterTokens(QStringView text) noexcept;
int fromQuarterTokens(qint64 quarters) noexcept; // rounded up, at least 1

} // namespace TokenEstimator
