// The argument binder: maps a vectorcall onto a function's declared parameters the way the
// interpreter binds a Python function (same error wording), then runs the exact-type checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fqt/ref.hpp"

namespace fqt {

// Entry test of a parameter declared as text or as a list: exactly that type, no subclass.
enum class Check : std::uint8_t { any, str, list };

struct Param {
  const char* name;
  const char* annotation = nullptr;  // declared type as text; nullptr: none
  Check check = Check::any;
  bool none_ok = false;              // an optional text or list also takes None
};

inline constexpr int kMaxParams = 16;

namespace detail {
// Deliberately not constexpr: a constant evaluation that reaches it stops the build, naming the fault.
void signature_has_more_parameters_than_the_binder_holds();
}  // namespace detail

// Positional-or-keyword parameters, then optionally a `**kwargs` collector. Made only at compile
// time, so that a signature the binder cannot hold never builds:
//   {kParams, 3, "kwargs", "dict"} or {kParams, "kwargs"} (the count taken from the array).
struct Signature {
  const Param* params;
  int count;
  const char* var_keyword;        // name of the collector, nullptr: none
  const char* return_annotation;

  consteval Signature(const Param* p, int n, const char* var_kw = nullptr, const char* ret = nullptr)
      : params(p), count(n), var_keyword(var_kw), return_annotation(ret) {
    if (n < 0 || n > kMaxParams) detail::signature_has_more_parameters_than_the_binder_holds();
  }
  template <std::size_t N>
  consteval Signature(const Param (&p)[N], const char* var_kw = nullptr, const char* ret = nullptr)
      : Signature(p, static_cast<int>(N), var_kw, ret) {}
};

// Result of binding one call: `slots` borrow from the caller's arguments or from `defaults`,
// which the result owns, so that a default stays alive for the whole call even when
// `__defaults__` is replaced meanwhile.
struct Bound {
  PyObject* slots[kMaxParams];
  Ref defaults;  // the `__defaults__` tuple the slots were filled from
  Ref kwargs;    // new dict of further keywords when the signature collects them
};

// The function a call binds to. The binder reads these fields when the interpreter would (the
// defaults after the keywords, the name when it words an error), since binding may run Python
// code (a keyword name's `__hash__`) that replaces them, and owns what it read from then on.
struct BindTarget {
  PyObject* const* qualname;
  PyObject* const* defaults;  // a tuple or None
};

// Binds `args`/`kwnames` (vectorcall convention) to `sig`.
void bind(const Signature& sig, const BindTarget& target, PyObject* const* args, std::size_t nargs,
          PyObject* kwnames, Bound& out);

// Raises the entry-test TypeError for `value` given to `param`.
[[noreturn]] void raise_incorrect_type(const char* param, const char* expected, PyObject* value);

// The exact-type test by itself, for values that do not come through the binder.
inline void check_exact(const char* param, Check check, bool none_ok, PyObject* value) {
  if (check == Check::any) return;
  if (none_ok && value == Py_None) return;
  if (check == Check::str) {
    if (!PyUnicode_CheckExact(value)) raise_incorrect_type(param, "str", value);
  } else if (!PyList_CheckExact(value)) {
    raise_incorrect_type(param, "list", value);
  }
}

}  // namespace fqt
