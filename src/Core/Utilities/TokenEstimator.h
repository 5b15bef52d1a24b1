#pragma once

#include <QStringView>

// The one token estimate of the program (the language-model service reports its
// own counts): a quarter token per scalar up to U+007F, half a token per other
// scalar, rounded up, at least 1. One pass, no allocation.
namespace TokenEstimator {

int estimate(QStringView text) noexcept;

} // namespace TokenEstimator
