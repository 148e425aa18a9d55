// Accessors by interned name for a module whose state keeps its names as `names[]`, indexed by
// the scoped enum of FQT_NAMES, after the runtime's own part `rt`:
//
//   struct State { fqt::RuntimeState rt; PyObject* names[N_count]; ... };
//   FQT_MODULE_NAMES(State, N)
//
// defines, in the enclosing namespace:
//   st(a)                  the state of the module a function call belongs to
//   nm(s, N::x)            the interned name (borrowed)
//   global(s, N::x)        the module global x as the interpreter finds it (fqt::global)
//   attr(s, obj, N::x)     obj.x (obj a PyObject* or a Ref)
//   set_attr(s, obj, N::x, value)
//   call_on(s, obj, N::x, {args...})   obj.x(*args), looked up on the object at each call
// A macro rather than a template: each module's state and enum stay plain, and nothing is
// instantiated per call site.
#pragma once

#include <initializer_list>

#include "fqt/call.hpp"
#include "fqt/function.hpp"
#include "fqt/module.hpp"

#define FQT_MODULE_NAMES(State, N)                                                                         \
  [[maybe_unused]] inline const State* st(const ::fqt::CallArgs& a) { return a.st<State>(); }             \
  [[maybe_unused]] inline PyObject* nm(const State* s, N n) { return s->names[static_cast<int>(n)]; }      \
  [[maybe_unused]] inline ::fqt::Ref global(const State* s, N n) { return ::fqt::global(&s->rt, nm(s, n)); } \
  [[maybe_unused]] inline ::fqt::Ref attr(const State* s, PyObject* obj, N n) {                            \
    return ::fqt::getattr(obj, nm(s, n));                                                                  \
  }                                                                                                        \
  [[maybe_unused]] inline ::fqt::Ref attr(const State* s, const ::fqt::Ref& obj, N n) {                    \
    return ::fqt::getattr(obj.get(), nm(s, n));                                                            \
  }                                                                                                        \
  [[maybe_unused]] inline void set_attr(const State* s, PyObject* obj, N n, PyObject* value) {             \
    ::fqt::setattr(obj, nm(s, n), value);                                                                  \
  }                                                                                                        \
  [[maybe_unused]] inline ::fqt::Ref call_on(const State* s, PyObject* obj, N n,                           \
                                             std::initializer_list<PyObject*> args = {}) {                 \
    return ::fqt::call_method(obj, nm(s, n), args);                                                        \
  }
