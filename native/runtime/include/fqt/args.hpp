// The argument binder: maps a vectorcall onto a function's declared parameters the way the
// interpreter binds a Python function (same error wording), then runs the exact-type checks.
#pragma once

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

// Positional-or-keyword parameters, then optionally a `**kwargs` collector.
struct Signature {
  const Param* params;
  int count;
  const char* var_keyword = nullptr;      // name of the collector, nullptr: none
  const char* return_annotation = nullptr;
};

inline constexpr int kMaxParams = 16;

// Result of binding one call: `slots` borrow from the caller's arguments or the defaults.
struct Bound {
  PyObject* slots[kMaxParams];
  Ref kwargs;  // new dict of further keywords when the signature collects them
};

// Binds `args`/`kwnames` (vectorcall convention) to `sig`. `defaults` is the function's current
// `__defaults__` (a tuple or None); `qualname` names the function in error messages.
void bind(const Signature& sig, PyObject* qualname, PyObject* defaults, PyObject* const* args,
          std::size_t nargs, PyObject* kwnames, Bound& out);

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
