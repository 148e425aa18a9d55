// Module state (PEP 489 multi-phase init, PEP 630 state) and module-level helpers.
//
// A module's state is a struct made only of `PyObject*` fields that starts with
// `RuntimeState`; the runtime traverses and clears it as an array of object pointers.
#pragma once

#include <cstddef>

#include "fqt/ref.hpp"

namespace fqt {

struct RuntimeState {
  PyObject* function_type;   // heap type of native functions
  PyObject* coroutine_type;  // heap type of native coroutines
  PyObject* globals;         // the module's namespace
  PyObject* builtins;        // builtins namespace, for names not in globals
  PyObject* str_close;       // interned names the coroutine type needs
  PyObject* str_throw;
  PyObject* coroutine_wrapper_type;  // what a coroutine's __await__ gives (made with the coroutine type)
  PyObject* coro_suspended;          // the interpreter's coroutine.cr_suspended descriptor
};

inline RuntimeState* runtime_state(PyObject* module) {
  return static_cast<RuntimeState*>(PyModule_GetState(module));
}

template <class State>
State* state_of(PyObject* module) {
  return static_cast<State*>(PyModule_GetState(module));
}

// Generic slots of PyModuleDef for a state made of object pointers.
int module_traverse(PyObject* module, visitproc visit, void* arg);
int module_clear(PyObject* module);
void module_free(void* module);

// First step of every module's exec slot: types, globals, builtins.
void init_runtime(PyObject* module);

// Interns `count` names into `slots`.
void intern_names(PyObject** slots, const char* const* texts, std::size_t count);

// The first steps of every module's exec slot: init_runtime, then the module's interned names,
// one per text of FQT_NAMES, into `State::names`. Gives the state.
template <class State, std::size_t Count>
State* init_module_state(PyObject* module, const char* const (&texts)[Count]) {
  static_assert(sizeof(State::names) == Count * sizeof(PyObject*), "one name slot per text");
  init_runtime(module);
  State* s = state_of<State>(module);
  intern_names(s->names, texts, Count);
  return s;
}

// A global name as the interpreter finds it: module namespace, then builtins, else NameError.
Ref global(const RuntimeState* st, PyObject* name);

// module.name = value (in the module's namespace).
void set_global(const RuntimeState* st, const char* name, PyObject* value);
void set_global(const RuntimeState* st, PyObject* name, PyObject* value);

// `from module import name` bound to the same name in the module's namespace.
void import_into(const RuntimeState* st, const char* module, const char* name, const char* as = nullptr);
// `import module [as alias]`.
void import_module_into(const RuntimeState* st, const char* module, const char* as = nullptr);

// Names a class-private member the way the compiler mangles `__name` inside class `cls`.
Ref mangle(const char* cls, const char* name);

}  // namespace fqt

// Defines the module's PEP 489 definition and its exported `PyInit_<name>`: one exec slot, the
// module state `StateType` (object pointers only) and the runtime's generic traverse and clear.
// Use at namespace scope, outside any namespace.
#define FQT_DEFINE_MODULE(name, StateType, exec_function)                                   \
  namespace {                                                                               \
  PyModuleDef_Slot fqt_slots_##name[] = {                                                   \
      {Py_mod_exec, reinterpret_cast<void*>(exec_function)},                                \
      {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},           \
      {0, nullptr},                                                                         \
  };                                                                                        \
  PyModuleDef fqt_definition_##name = {                                                     \
      PyModuleDef_HEAD_INIT, #name, nullptr, sizeof(StateType), nullptr, fqt_slots_##name,  \
      fqt::module_traverse,  fqt::module_clear, fqt::module_free,                           \
  };                                                                                        \
  }                                                                                         \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name() {             \
    return PyModuleDef_Init(&fqt_definition_##name);                                        \
  }
