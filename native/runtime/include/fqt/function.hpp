// The native function type: vectorcall-based, binds as a method in a class, and introspects like
// a Python function (__name__, __qualname__, __module__, __doc__, __defaults__, __kwdefaults__,
// __annotations__, __dict__, inspect.signature). Coroutine functions are marked for
// inspect.iscoroutinefunction and return native coroutines (coroutine.hpp).
#pragma once

#include "fqt/args.hpp"
#include "fqt/module.hpp"

namespace fqt {

class Coro;
class CoroPromise;

// What an implementation receives. Everything is borrowed for the duration of the call.
struct CallArgs {
  PyObject* function;
  PyObject* module;
  RuntimeState* state;
  PyObject* const* args;  // one per declared parameter, defaults filled in
  PyObject* kwargs;       // further keywords (a dict) or nullptr when the signature has none
  CoroPromise* frame = nullptr;  // a coroutine body's own frame (fqt/held.hpp); null elsewhere

  template <class State>
  State* st() const {
    return reinterpret_cast<State*>(state);
  }
};

using Impl = Ref (*)(const CallArgs&);
// A coroutine body. `CallArgs` stays valid while the coroutine exists: the coroutine object owns
// the bound arguments and the module.
using CoroBody = Coro (*)(CallArgs);

struct FunctionDef {
  const char* name;
  const char* qualname;  // nullptr: same as name
  const char* doc;       // nullptr: None
  Signature sig;
  Impl impl = nullptr;
  CoroBody coro = nullptr;  // set for coroutine functions instead of impl
};

// Makes a function object of `module` from `def` (which must outlive the module).
// `defaults` is the tuple of defaults of the last parameters, or nullptr.
Ref make_function(PyObject* module, const FunctionDef* def, PyObject* defaults = nullptr);

// make_function and bind it in the module namespace under its name.
void add_function(PyObject* module, const FunctionDef* def, PyObject* defaults = nullptr);

// Creates the function type for a module (called by init_runtime).
Ref create_function_type(PyObject* module);

}  // namespace fqt
