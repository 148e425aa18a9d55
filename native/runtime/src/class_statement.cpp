/*
 * Carries out a Python class statement through the C API. The constructor picks the metaclass and
 * gets the namespace from its `__prepare__`; set, annotate and method then fill that namespace in
 * call order. Last, finish calls the metaclass with the name, bases and namespace, which creates
 * the class.
 */
#include "fqt/class_statement.hpp"

#include <cstring>

#include "fqt/call.hpp"
#include "fqt/function.hpp"

namespace fqt {

namespace {

// What the compiler mangles inside a class: `__x`, but not a dunder `__x__`.
bool is_private_name(const char* name) {
  const std::size_t n = std::strlen(name);
  // `__` fails the length test and `___` ends in two underscores, so neither is private.
  return n > 2 && name[0] == '_' && name[1] == '_' && !(name[n - 1] == '_' && name[n - 2] == '_');
}

}  // namespace

ClassStatement::ClassStatement(const RuntimeState* st, const char* name, PyObject* bases) {
  name_ = new_str(name);
  bases_ = bases ? Ref::borrow(bases) : check(PyTuple_New(0));
  if (!PyTuple_Check(bases_.get()) || PyTuple_GET_SIZE(bases_.get()) > 1) {
    raise(PyExc_SystemError, "fqt::ClassStatement takes a tuple of at most one base");
  }
  PyObject* meta = reinterpret_cast<PyObject*>(&PyType_Type);
  // With a single base its type is the metaclass, so no most-derived metaclass has to be worked
  // out among several.
  if (PyTuple_GET_SIZE(bases_.get()) == 1) meta = reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(bases_.get(), 0)));
  meta_ = Ref::borrow(meta);
  Ref prepare = getattr(meta, "__prepare__");
  ns_ = call(prepare.get(), {name_.get(), bases_.get()});
  Ref dunder_name = new_str("__name__");
  PyObject* module_name = dict_get(st->globals, dunder_name.get());
  if (module_name) set("__module__", module_name);
  set("__qualname__", name_.get());
}

void ClassStatement::setup_annotations() {
  annotations_ = new_dict();
  set("__annotations__", annotations_.get());
}

void ClassStatement::set(const char* name, PyObject* value) {
  Ref key = check(PyUnicode_InternFromString(name));
  set(key.get(), value);
}

// Not PyDict_SetItem: `__prepare__` may return another mapping, or a dict subclass whose
// `__setitem__` must run.
void ClassStatement::set(PyObject* name, PyObject* value) { check_status(PyObject_SetItem(ns_.get(), name, value)); }

void ClassStatement::annotate(const char* name, const char* text) {
  // Without annotations or an explicit setup_annotations, the class body gets no
  // `__annotations__`.
  if (!annotations_) setup_annotations();
  Ref value = new_str(text);
  check_status(PyDict_SetItemString(annotations_.get(), name, value.get()));
}

void ClassStatement::method(PyObject* module, const FunctionDef& def, PyObject* defaults) {
  Ref fn = make_function(module, &def, defaults);
  Ref key;
  if (is_private_name(def.name)) {
    // The UTF-8 buffer belongs to name_, so it is not freed here.
    const char* class_name = PyUnicode_AsUTF8(name_.get());
    if (!class_name) throw_py();
    key = mangle(class_name, def.name);
  } else {
    key = check(PyUnicode_InternFromString(def.name));
  }
  set(key.get(), fn.get());
}

void ClassStatement::methods(PyObject* module, std::initializer_list<const FunctionDef*> defs) {
  for (const FunctionDef* def : defs) method(module, *def);
}

Ref ClassStatement::finish(PyObject* class_keywords) {
  Ref args = check(PyTuple_Pack(3, name_.get(), bases_.get(), ns_.get()));
  // The keywords reach only this call; `__prepare__` has already run without them.
  return check(PyObject_Call(meta_.get(), args.get(), class_keywords));
}

Ref finish_pydantic_model(ClassStatement& body) {
  Ref keywords = new_dict();
  // Keeps pydantic from capturing the locals of whichever Python frame happens to be calling.
  check_status(PyDict_SetItemString(keywords.get(), "__pydantic_reset_parent_namespace__", Py_False));
  Ref cls = body.finish(keywords.get());
  setattr(cls.get(), check(PyUnicode_InternFromString("__pydantic_parent_namespace__")).get(), Py_None);
  return cls;
}

}  // namespace fqt
