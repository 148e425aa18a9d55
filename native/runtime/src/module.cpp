/*
 * Fills and releases the runtime state kept in each module and resolves global names through it.
 * init_runtime must run before functions are made or names looked up, since both read the
 * namespaces and types it stores. The import helpers write to the same globals dict that `global`
 * reads, and the collector hooks walk the whole state as an array of owned pointers.
 */
#include "fqt/module.hpp"

#include <cstring>

#include "fqt/call.hpp"
#include "fqt/coroutine.hpp"
#include "fqt/function.hpp"

namespace fqt {

namespace {

// The state as an array of object pointers.
PyObject** state_slots(PyObject* module, Py_ssize_t* count) {
  // The count comes from the state's byte size: 80 bytes with 8-byte pointers give 10 slots. A
  // state struct may therefore hold nothing but object pointers, each owned or null.
  PyModuleDef* def = PyModule_GetDef(module);
  *count = def ? def->m_size / static_cast<Py_ssize_t>(sizeof(PyObject*)) : 0;
  return static_cast<PyObject**>(PyModule_GetState(module));
}

}  // namespace

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  Py_ssize_t n = 0;
  PyObject** slots = state_slots(module, &n);
  // The state can still be null when the collector visits a module that has not been executed.
  if (!slots) return 0;
  for (Py_ssize_t i = 0; i < n; ++i) Py_VISIT(slots[i]);
  return 0;
}

int module_clear(PyObject* module) {
  Py_ssize_t n = 0;
  PyObject** slots = state_slots(module, &n);
  if (!slots) return 0;
  // Each slot becomes null, so module_free can repeat this after a collection without releasing
  // twice.
  for (Py_ssize_t i = 0; i < n; ++i) Py_CLEAR(slots[i]);
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

void init_runtime(PyObject* module) {
  RuntimeState* st = runtime_state(module);
  // The module's dict is a borrowed reference, so the state takes its own.
  st->globals = Py_NewRef(PyModule_GetDict(module));
  PyObject* builtins = PyEval_GetBuiltins();
  if (!builtins) throw_py();
  st->builtins = Py_NewRef(builtins);
  // As in a Python module's namespace; it also keeps eval() of an annotation text with these
  // globals (typing.get_type_hints) from adding it.
  if (!PyDict_SetDefault(st->globals, check(PyUnicode_InternFromString("__builtins__")).get(), builtins)) throw_py();
  st->str_close = check(PyUnicode_InternFromString("close")).release();
  st->str_throw = check(PyUnicode_InternFromString("throw")).release();
  st->function_type = create_function_type(module).release();
  st->coroutine_type = create_coroutine_type(module).release();
}

void intern_names(PyObject** slots, const char* const* texts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Py_XSETREF(slots[i], check(PyUnicode_InternFromString(texts[i])).release());
  }
}

Ref global(const RuntimeState* st, PyObject* name) {
  PyObject* v = PyDict_GetItemWithError(st->globals, name);
  if (!v) {
    // Null means either a missing name or a failed lookup; only a missing one may go on to the
    // builtins.
    if (PyErr_Occurred()) throw_py();
    v = PyDict_GetItemWithError(st->builtins, name);
    if (!v) {
      if (PyErr_Occurred()) throw_py();
      raise_format(PyExc_NameError, "name '%U' is not defined", name);
    }
  }
  return Ref::borrow(v);
}

void set_global(const RuntimeState* st, const char* name, PyObject* value) {
  check_status(PyDict_SetItemString(st->globals, name, value));
}

void set_global(const RuntimeState* st, PyObject* name, PyObject* value) {
  check_status(PyDict_SetItem(st->globals, name, value));
}

void import_into(const RuntimeState* st, const char* module, const char* name, const char* as) {
  Ref value = import_from(module, name);
  set_global(st, as ? as : name, value.get());
}

void import_module_into(const RuntimeState* st, const char* module, const char* as) {
  Ref value = import(module);
  set_global(st, as ? as : module, value.get());
}

// Builds a private name from the class name without its leading underscores: `_Probe` and
// `__hidden` give `_Probe__hidden`. Whether `name` needs mangling is left to the caller.
Ref mangle(const char* cls, const char* name) {
  while (*cls == '_') ++cls;
  return check(PyUnicode_FromFormat("_%s%s", cls, name));
}

}  // namespace fqt
