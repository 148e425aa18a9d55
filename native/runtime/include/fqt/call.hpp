// Calls through vectorcall (PEP 590), attribute access and a few object helpers.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "fqt/ref.hpp"

namespace fqt {

// f(*args)
Ref call(PyObject* callable, std::initializer_list<PyObject*> args = {});
// obj.name(*args), without creating a bound method where the type allows it.
Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args = {});

// Builds one call with positional and keyword arguments on a small stack, then makes it
// with a single vectorcall. Keyword names should be interned strings.
class Call {
 public:
  static constexpr std::size_t kInline = 12;

  Call() noexcept = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  // The object a method call is made on (first positional argument of `method`).
  Call& self(PyObject* obj);
  Call& arg(PyObject* value);
  Call& kw(PyObject* name, PyObject* value);
  // Adds every item of a dict of further keywords. A name that is already given fails with a
  // TypeError worded "function() got multiple values for keyword argument 'x'": the callee is
  // not known yet, and the engine's further keywords are refused in exactly these words. For
  // the interpreter's own wording (naming the callee), check the mapping with
  // `star_star_keywords` (keywords.hpp) first. The call passes a copy of the items, as `**`
  // does, so that the callee may change the dict while it uses them.
  Call& kwargs(PyObject* dict);

  Ref call(PyObject* callable);
  Ref call_method(PyObject* name);

 private:
  void push(PyObject* value);
  Ref kwnames() const;

  // slot 0 stays free so that callees may use PY_VECTORCALL_ARGUMENTS_OFFSET
  PyObject* inline_stack_[kInline + 1] = {};
  PyObject** stack_ = inline_stack_;
  std::size_t capacity_ = kInline + 1;
  std::size_t size_ = 1;       // used slots including slot 0
  std::size_t npos_ = 0;       // positional arguments (self included)
  PyObject* inline_names_[kInline] = {};
  PyObject** names_ = inline_names_;
  std::size_t nnames_ = 0;
  std::size_t names_capacity_ = kInline;
  bool has_self_ = false;
  Ref kept_;  // list of the dict copies that own the further keywords
};

// getattr(obj, name)
inline Ref getattr(PyObject* obj, PyObject* name) { return check(PyObject_GetAttr(obj, name)); }
Ref getattr(PyObject* obj, const char* name);
inline void setattr(PyObject* obj, PyObject* name, PyObject* value) {
  check_status(PyObject_SetAttr(obj, name, value));
}
// getattr(obj, name, None) for an absent attribute; other errors throw. Null when absent.
Ref getattr_optional(PyObject* obj, PyObject* name);
// The same without exceptions: 1 found (*out set), 0 absent, -1 error raised.
int lookup_attr(PyObject* obj, PyObject* name, PyObject** out) noexcept;

inline bool truthy(PyObject* obj) { return check_status(PyObject_IsTrue(obj)) != 0; }
inline bool equal(PyObject* a, PyObject* b) {
  return check_status(PyObject_RichCompareBool(a, b, Py_EQ)) != 0;
}
inline bool contains(PyObject* container, PyObject* item) {
  return check_status(PySequence_Contains(container, item)) != 0;
}
inline bool is_instance(PyObject* obj, PyObject* cls) {
  return check_status(PyObject_IsInstance(obj, cls)) != 0;
}

// Small constructors that throw on failure.
inline Ref new_list(Py_ssize_t size = 0) { return check(PyList_New(size)); }
inline Ref new_dict() { return check(PyDict_New()); }
inline Ref new_str(const char* text) { return check(PyUnicode_FromString(text)); }
inline Ref new_int(long value) { return check(PyLong_FromLong(value)); }
inline Ref new_float(double value) { return check(PyFloat_FromDouble(value)); }
inline Ref str_of(PyObject* obj) { return check(PyObject_Str(obj)); }
inline void list_append(PyObject* list, PyObject* item) { check_status(PyList_Append(list, item)); }
inline void dict_set(PyObject* dict, PyObject* key, PyObject* value) {
  check_status(PyDict_SetItem(dict, key, value));
}
// Borrowed item or null when absent; errors throw.
inline PyObject* dict_get(PyObject* dict, PyObject* key) {
  PyObject* v = PyDict_GetItemWithError(dict, key);
  if (!v && PyErr_Occurred()) throw_py();
  return v;
}
inline Ref get_item(PyObject* obj, PyObject* key) { return check(PyObject_GetItem(obj, key)); }
inline Ref get_index(PyObject* obj, Py_ssize_t i) { return check(PySequence_GetItem(obj, i)); }
inline Py_ssize_t length(PyObject* obj) {
  Py_ssize_t n = PyObject_Length(obj);
  if (n < 0) throw_py();
  return n;
}
// `a, b, ... = iterable` for exactly `n` targets, with the interpreter's messages otherwise.
void unpack(PyObject* iterable, Ref* out, Py_ssize_t n);

Ref import(const char* module);
Ref import_from(const char* module, const char* name);

// Iterates with the host's iteration protocol: `while (Ref item = it.next()) ...`.
// for item in iterable: ... An exact list is walked by index with its length read at every
// step, as its iterator does, without making the iterator object.
class Iter {
 public:
  explicit Iter(PyObject* iterable) {
    if (PyList_CheckExact(iterable)) {
      list_ = Ref::borrow(iterable);
    } else {
      it_ = check(PyObject_GetIter(iterable));
    }
  }
  Ref next() {
    if (list_) {
      if (index_ < PyList_GET_SIZE(list_.get())) return Ref::borrow(PyList_GET_ITEM(list_.get(), index_++));
      list_.reset();  // once exhausted, stays exhausted
      return Ref();
    }
    if (!it_) return Ref();
    PyObject* item = PyIter_Next(it_.get());
    if (!item && PyErr_Occurred()) throw_py();
    return Ref::steal(item);
  }
  // For the cyclic GC, when a coroutine frame keeps the iteration (fqt::HeldIter).
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(list_.get());
    Py_VISIT(it_.get());
    return 0;
  }

 private:
  Ref list_;
  Py_ssize_t index_ = 0;
  Ref it_;
};

}  // namespace fqt
