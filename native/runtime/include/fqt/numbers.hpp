// Number helpers that give exactly what the interpreter's own operations give, faster.
#pragma once

#include "fqt/module.hpp"
#include "fqt/ref.hpp"

namespace fqt {

// round(x, ndigits) for an exact float, as the builtin computes it (the correctly rounded
// decimal, ties to even, judged on the exact stored value), without its decimal conversion.
// Returns false where that cannot be decided cheaply (near a tie, very large, not finite, or
// ndigits outside 0..8): the caller then calls the builtin itself.
bool round_float_fast(double x, int ndigits, double* out) noexcept;

// The builtin `round` as it is when a module is imported, for its state: the one object whose
// result round_global may compute itself. None when builtins.round was already something else
// then, so that the shortcut is never taken.
Ref capture_builtin_round(const RuntimeState* st);

// `round` as a line of the module finds it at this use (module namespace, then builtins), and
// whether it is `builtin_round`, the builtin that capture_builtin_round gave at import. Any other
// `round`, the module global or builtins.round replaced, is honoured as it is.
struct GlobalRound {
  Ref round;
  bool builtin;
};
GlobalRound lookup_round(const RuntimeState* st, PyObject* round_name, PyObject* builtin_round);

// round(x, ndigits) by `r`: for the builtin, an exact float is rounded by round_float_fast where
// that decides and an exact int is given back as it is, as the builtin does; everything else is
// a call of r.round. `ndigits` is an int object.
Ref round_with(const GlobalRound& r, PyObject* x, PyObject* ndigits);

// `round(x, ndigits)` as a line of the module computes it: the two steps above.
// `round_name` is the interned "round".
inline Ref round_global(const RuntimeState* st, PyObject* round_name, PyObject* builtin_round, PyObject* x,
                        PyObject* ndigits) {
  return round_with(lookup_round(st, round_name, builtin_round), x, ndigits);
}

}  // namespace fqt
