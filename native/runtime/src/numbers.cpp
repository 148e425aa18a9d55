#include "fqt/numbers.hpp"

#include <cmath>

namespace fqt {

bool round_float_fast(double x, int ndigits, double* out) noexcept {
  static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  if (ndigits < 0 || ndigits > 8 || !std::isfinite(x)) return false;
  const double scale = kPowers[ndigits];
  const double y = x * scale;  // within half an ulp of the exact product
  const double magnitude = std::fabs(y);
  if (magnitude >= 4503599627370496.0) return false;  // 2**52: no fraction left to judge
  // The exact product rounds like y unless it may lie on the other side of a tie: keep a
  // margin of several ulps of y around every half.
  const double margin = magnitude * 8.881784197001252e-16 + 1e-300;  // 4 * 2**-52
  const double frac = magnitude - std::floor(magnitude);
  if (std::fabs(frac - 0.5) <= margin) return false;
  // The integer is exact and so is the power of ten: one correctly rounded division gives the
  // double nearest to the decimal, which is what the builtin's string conversion gives too.
  *out = std::nearbyint(y) / scale;
  return true;
}

}  // namespace fqt
