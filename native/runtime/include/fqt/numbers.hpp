// Number helpers that give exactly what the interpreter's own operations give, faster.
#pragma once

#include "fqt/ref.hpp"

namespace fqt {

// round(x, ndigits) for an exact float, as the builtin computes it (the correctly rounded
// decimal, ties to even, judged on the exact stored value), without its decimal conversion.
// Returns false where that cannot be decided cheaply (near a tie, very large, not finite, or
// ndigits outside 0..8): the caller then calls the builtin itself.
bool round_float_fast(double x, int ndigits, double* out) noexcept;

}  // namespace fqt
