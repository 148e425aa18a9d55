// `f(..., **mapping)` from C++, refused exactly where and as the interpreter refuses it.
#pragma once

#include <initializer_list>

#include "fqt/ref.hpp"

namespace fqt {

// How the interpreter names a callable in call errors: "module.qualname()" ("qualname()" for
// builtins, str(callable) when it has no __qualname__).
Ref function_str(PyObject* callable);

// A new dict with the items of `mapping` (any mapping: keys() and [] are used, as for `**`),
// checked for a call of `callable` that already passes the keywords `given`: a non-mapping, a
// name given twice or a key that is not text raise the interpreter's TypeError, in its order. The dict owns
// what a `Call` borrows from it: keep it until the call is made.
Ref star_star_keywords(PyObject* callable, PyObject* mapping, std::initializer_list<PyObject*> given);

}  // namespace fqt
