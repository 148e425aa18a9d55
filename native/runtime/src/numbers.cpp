#include "fqt/numbers.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "fqt/call.hpp"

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

Ref capture_builtin_round(const RuntimeState* st) {
  PyObject* found = dict_get(st->builtins, check(PyUnicode_InternFromString("round")).get());
  // Only the builtins module's own C function counts: one replaced before the import is not it.
  if (found && PyCFunction_Check(found)) {
    PyObject* owner = PyCFunction_GET_SELF(found);
    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(found)->m_ml;
    if (owner && PyModule_Check(owner) && def && std::strcmp(def->ml_name, "round") == 0) {
      const char* module_name = PyModule_GetName(owner);
      if (!module_name) throw_py();
      if (std::strcmp(module_name, "builtins") == 0) return Ref::borrow(found);
    }
  }
  return Ref::borrow(Py_None);
}

GlobalRound lookup_round(const RuntimeState* st, PyObject* round_name, PyObject* builtin_round) {
  Ref round = global(st, round_name);
  const bool builtin = round.get() == builtin_round;
  return {std::move(round), builtin};
}

Ref round_with(const GlobalRound& r, PyObject* x, PyObject* ndigits) {
  if (r.builtin && PyLong_CheckExact(ndigits)) {
    int overflow = 0;
    const long digits = PyLong_AsLongAndOverflow(ndigits, &overflow);
    if (digits == -1 && PyErr_Occurred()) throw_py();
    const bool non_negative = overflow > 0 || (!overflow && digits >= 0);
    double rounded = 0.0;
    if (PyFloat_CheckExact(x) && !overflow && digits <= 8 && non_negative &&
        round_float_fast(PyFloat_AS_DOUBLE(x), static_cast<int>(digits), &rounded)) {
      return new_float(rounded);
    }
    // int.__round__ with ndigits >= 0 gives the int itself.
    if (PyLong_CheckExact(x) && non_negative) return Ref::borrow(x);
  }
  return call(r.round.get(), {x, ndigits});
}

}  // namespace fqt
