/*
 * Makes Python calls through the vectorcall protocol and provides attribute, import and unpacking
 * helpers, most of which throw when the C API fails. The free functions call and call_method serve
 * short positional calls, while Call gathers self, positional values and keywords on one stack,
 * with the keyword names kept beside it. What a Call is given stays borrowed, except the items of
 * a kwargs dict, which owned_ holds until the builder is destroyed.
 */
#include "fqt/call.hpp"

#include <cstring>

namespace fqt {

// Nine slots are one free slot plus at most eight arguments. The arguments are borrowed, so the
// caller keeps them alive during the call.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
  // Copy behind a free slot so the callee may borrow it (PY_VECTORCALL_ARGUMENTS_OFFSET).
  PyObject* stack[9];
  const std::size_t n = args.size();
  if (n > 8) raise(PyExc_SystemError, "too many arguments for fqt::call");
  std::size_t i = 1;
  for (PyObject* a : args) stack[i++] = a;
  return check(PyObject_Vectorcall(callable, stack + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// No extra free slot is needed: when the lookup gives a callable that does not take obj as its
// first argument, the arguments start at stack[1] and stack[0] becomes the slot the callee may
// borrow.
Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args) {
  PyObject* stack[9];
  const std::size_t n = args.size();
  if (n > 8) raise(PyExc_SystemError, "too many arguments for fqt::call_method");
  stack[0] = obj;
  std::size_t i = 1;
  for (PyObject* a : args) stack[i++] = a;
  return check(PyObject_VectorcallMethod(name, stack, (n + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

namespace detail {

// Doubles the capacity. If the allocation fails, the old block and *capacity are unchanged, so the
// owner can still clean up.
PyObject** grow_slots(PyObject** items, PyObject* const* inline_items, std::size_t size, std::size_t* capacity) {
  const std::size_t cap = *capacity * 2;
  auto* grown = static_cast<PyObject**>(PyMem_Malloc(cap * sizeof(PyObject*)));
  if (!grown) {
    PyErr_NoMemory();
    throw_py();
  }
  std::memcpy(grown, items, size * sizeof(PyObject*));
  // The inline array is part of its owner and must not be freed; only a block from an earlier
  // growth is.
  if (items != inline_items) PyMem_Free(items);
  *capacity = cap;
  return grown;
}

}  // namespace detail

Call::~Call() {
  for (std::size_t i = 0; i < owned_.size; ++i) Py_DECREF(owned_.items[i]);
}

// A stack size of 1 means that only the free slot is there, so obj becomes the first argument.
Call& Call::self(PyObject* obj) {
  if (stack_.size != 1) raise(PyExc_SystemError, "fqt::Call: self must come first");
  stack_.push(obj);
  ++npos_;
  has_self_ = true;
  return *this;
}

// Vectorcall expects keyword values after all positional ones, so a positional value can no longer
// be added once a name is present.
Call& Call::arg(PyObject* value) {
  if (names_.size) raise(PyExc_SystemError, "fqt::Call: positional argument after keywords");
  stack_.push(value);
  ++npos_;
  return *this;
}

// The value goes on the shared stack without raising npos_: after arg(a) and kw(n, v) the stack is
// free slot, a, v, with npos_ 1 and one name. Duplicate names are not looked for here.
Call& Call::kw(PyObject* name, PyObject* value) {
  stack_.push(value);
  names_.push(name);
  return *this;
}

Call& Call::kws(PyObject* names, std::initializer_list<PyObject*> values) {
  const Py_ssize_t n = PyTuple_GET_SIZE(names);
  if (static_cast<std::size_t>(n) != values.size()) raise(PyExc_SystemError, "fqt::Call: one value per fixed name");
  // Remembers the caller's tuple, borrowed, only when these are the first keywords, so that
  // kwnames may reuse it.
  if (names_.size == 0 && !fixed_names_) fixed_names_ = names;
  Py_ssize_t i = 0;
  for (PyObject* value : values) kw(PyTuple_GET_ITEM(names, i++), value);
  return *this;
}

Call& Call::kwargs(PyObject* given) {
  if (!PyDict_Check(given)) {
    raise_format(PyExc_TypeError, "%s() argument after ** must be a dict, not %.200s", "function",
                 Py_TYPE(given)->tp_name);
  }
  if (PyDict_GET_SIZE(given) == 0) return *this;
  // Nothing below runs Python code, so the dict stays as it is while it is walked.
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(given, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "keywords must be strings");
    // Checks against every name so far, including those from kw and kws. The pointer test spares a
    // text comparison when both are the same object.
    for (std::size_t i = 0; i < names_.size; ++i) {
      if (names_.items[i] == key || PyUnicode_Compare(names_.items[i], key) == 0) {
        raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", "function",
                     key);
      }
    }
    owned_.push(key);  // a reference is taken only once it has a slot
    Py_INCREF(key);
    owned_.push(value);
    Py_INCREF(value);
    kw(key, value);
  }
  return *this;
}

// Names come in the order of their values on the stack; without keywords the result is null, which
// vectorcall accepts.
Ref Call::kwnames() const {
  if (!names_.size) return Ref();
  // Equal sizes mean nothing was added after the fixed names. Two fixed names and one more from kw
  // give 3 against 2, so a new tuple is built.
  if (fixed_names_ && names_.size == static_cast<std::size_t>(PyTuple_GET_SIZE(fixed_names_))) {
    return Ref::borrow(fixed_names_);
  }
  Ref names = check(PyTuple_New(static_cast<Py_ssize_t>(names_.size)));
  for (std::size_t i = 0; i < names_.size; ++i) {
    PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), Py_NewRef(names_.items[i]));
  }
  return names;
}

// npos_ counts self and the positional values only; the callee learns the number of keywords from
// the names tuple.
Ref Call::call(PyObject* callable) {
  Ref names = kwnames();
  return check(PyObject_Vectorcall(callable, stack_.items + 1, npos_ | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

Ref Call::call_method(PyObject* name) {
  // The first stack entry is the object the method is looked up on, so without self an ordinary
  // argument would take its place.
  if (!has_self_) raise(PyExc_SystemError, "fqt::Call: method call without self");
  Ref names = kwnames();
  return check(PyObject_VectorcallMethod(name, stack_.items + 1, npos_ | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

Ref new_tuple(std::initializer_list<PyObject*> items) {
  Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  // PyTuple_SET_ITEM takes over a reference, and the items are borrowed, so each gets a new one.
  for (PyObject* item : items) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(item));
  return tuple;
}

Ref getattr(PyObject* obj, const char* name) { return check(PyObject_GetAttrString(obj, name)); }

// Gives 1 with a new reference in *out, 0 when the attribute is missing and no error is left set,
// or -1 with any other error still set.
int lookup_attr(PyObject* obj, PyObject* name, PyObject** out) noexcept {
  *out = PyObject_GetAttr(obj, name);
  if (*out) return 1;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  PyErr_Clear();
  return 0;
}

Ref getattr_optional(PyObject* obj, PyObject* name) {
  PyObject* value = nullptr;
  if (lookup_attr(obj, name, &value) < 0) throw_py();
  return Ref::steal(value);
}

// For a dotted name such as "a.b" this gives the submodule b, not the package a.
Ref import(const char* module) { return check(PyImport_ImportModule(module)); }

namespace {

// The interpreter's error for a name that `from module import name` cannot find: the module's
// file (or "unknown location") in the text, and `name`, `path` and `name_from` set.
// `module_name` is null when the module has no text for a name.
[[noreturn]] void raise_cannot_import(PyObject* mod, PyObject* module_name, PyObject* name) {
  Ref shown = module_name ? Ref::borrow(module_name) : new_str("<unknown module name>");
  Ref path = Ref::steal(PyModule_GetFilenameObject(mod));
  Ref message;
  if (!path || !PyUnicode_Check(path.get())) {
    // A module without a usable file name is not an error here; the empty path also goes to
    // PyErr_SetImportError below.
    PyErr_Clear();
    path.reset();
    message = check(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", name, shown.get()));
  } else {
    // A module whose body is still running is named so, as the interpreter names it.
    bool initializing = false;
    if (Ref spec = Ref::steal(PyObject_GetAttrString(mod, "__spec__"))) {
      Ref flag = Ref::steal(PyObject_GetAttrString(spec.get(), "_initializing"));
      initializing = flag && PyObject_IsTrue(flag.get()) > 0;
    }
    // A failed lookup of __spec__ or _initializing just counts as not initializing, and its error
    // is dropped here before the message is made.
    PyErr_Clear();
    message = check(PyUnicode_FromFormat(initializing ? "cannot import name %R from partially initialized module %R "
                                                        "(most likely due to a circular import) (%S)"
                                                      : "cannot import name %R from %R (%S)",
                                         name, shown.get(), path.get()));
  }
  PyErr_SetImportError(message.get(), module_name, path.get());
  // The error is taken out of the interpreter so that name_from can be set with no exception
  // pending, then raised again.
  Ref error = Ref::steal(PyErr_GetRaisedException());
  if (!error) throw_py();
  if (PyObject_SetAttrString(error.get(), "name_from", name) < 0) throw_py();
  PyErr_SetRaisedException(error.release());
  throw_py();
}

}  // namespace

Ref import_from(const char* module, const char* name) {
  // Like `from module import name`: a submodule not yet imported is imported too.
  Ref mod_name = new_str(module);
  Ref fromlist = check(Py_BuildValue("(s)", name));
  // The non-empty fromlist makes this return the named module itself rather than its top-level
  // package; level 0 means an absolute import.
  Ref mod = check(PyImport_ImportModuleLevelObject(mod_name.get(), nullptr, nullptr, fromlist.get(), 0));
  Ref attr_name = new_str(name);
  PyObject* value = nullptr;
  if (lookup_attr(mod.get(), attr_name.get(), &value) < 0) throw_py();
  if (value) return Ref::steal(value);
  // As the interpreter does for a circular import: the submodule may be in sys.modules already.
  Ref package = Ref::steal(PyObject_GetAttrString(mod.get(), "__name__"));
  if (package && PyUnicode_Check(package.get())) {
    Ref full_name = check(PyUnicode_FromFormat("%U.%U", package.get(), attr_name.get()));
    PyObject* found = PyImport_GetModule(full_name.get());
    if (!found && PyErr_Occurred()) throw_py();
    if (found) return Ref::steal(found);
  } else {
    // Without a text __name__ no full name can be formed, so sys.modules is not searched and the
    // error names an unknown module.
    PyErr_Clear();
    package.reset();
  }
  raise_cannot_import(mod.get(), package.get(), attr_name.get());
}

// out needs room for n entries, and each one filled owns its reference. Entries filled before a
// failure stay filled.
void unpack(PyObject* iterable, Ref* out, Py_ssize_t n) {
  // An exact tuple of the right size is taken apart directly, as the interpreter's own fast path does.
  if (PyTuple_CheckExact(iterable) && PyTuple_GET_SIZE(iterable) == n) {
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(iterable, i));
    return;
  }
  PyTypeObject* tp = Py_TYPE(iterable);
  // A type without tp_iter can still be iterated through the sequence protocol, so only an object
  // with neither is refused here.
  if (!tp->tp_iter && !PySequence_Check(iterable)) {
    raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", tp->tp_name);
  }
  Iter it(iterable);
  for (Py_ssize_t i = 0; i < n; ++i) {
    out[i] = it.next();
    if (!out[i]) {
      // i is the number of values already received: expecting 3 from an iterable of two fails at i
      // = 2 and reads "expected 3, got 2".
      raise_format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
    }
  }
  // 3.12 words it without the count it got, whatever the iterable.
  if (Ref extra = it.next()) raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
}

}  // namespace fqt
