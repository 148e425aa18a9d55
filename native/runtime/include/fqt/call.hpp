// Calls through vectorcall (PEP 590), attribute access and a few object helpers.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "fqt/ref.hpp"

namespace fqt {

// f(*args)
Ref call(PyObject* callable, std::initializer_list<PyObject*> args = {});
// obj.name(*args), without creating a bound method where the type allows it.
Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args = {});

namespace detail {
// Doubles the capacity of an array of `size` object pointers (moved off `inline_items` on first
// growth); throws MemoryError.
PyObject** grow_slots(PyObject** items, PyObject* const* inline_items, std::size_t size, std::size_t* capacity);
}  // namespace detail

// Builds one call with positional and keyword arguments on a small stack, then makes it
// with a single vectorcall. Keyword names should be interned strings.
class Call {
 public:
  static constexpr std::size_t kInline = 16;

  Call() noexcept { stack_.size = 1; }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  // The object a method call is made on (first positional argument of `method`).
  Call& self(PyObject* obj);
  Call& arg(PyObject* value);
  Call& kw(PyObject* name, PyObject* value);
  // Keywords whose names never change: `names` is a tuple of interned names kept for as long as
  // the module (in its state), with one value per name. Given before any other keyword and
  // followed by none, the tuple itself goes to the call as its keyword names, so that no tuple is
  // made per call.
  Call& kws(PyObject* names, std::initializer_list<PyObject*> values);
  // Adds every item of a dict of further keywords (nothing at all for an empty one). A name that
  // is already given fails with a TypeError worded "function() got multiple values for keyword
  // argument 'x'": the callee is not known yet, and the engine's further keywords are refused in
  // exactly these words. For the interpreter's own wording (naming the callee), check the
  // mapping with `star_star_keywords` (keywords.hpp) first. The call owns the names and values
  // it takes from the dict, as the copy that `**` makes would, so that the callee may change the
  // dict while it uses them.
  Call& kwargs(PyObject* dict);

  Ref call(PyObject* callable);
  Ref call_method(PyObject* name);

 private:
  // A growable array of object pointers whose first `Inline` live in the Call itself. Left
  // uninitialised: only the slots in use are ever read.
  template <std::size_t Inline>
  struct Slots {
    PyObject* inline_items[Inline];
    PyObject** items = inline_items;
    std::size_t size = 0;
    std::size_t capacity = Inline;

    void push(PyObject* value) {
      if (size == capacity) items = detail::grow_slots(items, inline_items, size, &capacity);
      items[size++] = value;
    }
    ~Slots() {
      if (items != inline_items) PyMem_Free(items);
    }
  };

  Ref kwnames() const;

  // slot 0 stays free so that callees may use PY_VECTORCALL_ARGUMENTS_OFFSET
  Slots<kInline + 1> stack_;  // size starts at 1
  std::size_t npos_ = 0;  // positional arguments (self included)
  Slots<kInline> names_;
  Slots<2 * kInline> owned_;       // references taken from dicts of further keywords
  PyObject* fixed_names_ = nullptr;  // the tuple of kws(), when it came first
  bool has_self_ = false;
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
// Two exact str hold the same text (what str.__eq__ answers for them; it cannot be replaced).
inline bool text_equal(PyObject* a, PyObject* b) noexcept {
  const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
  const int kind = PyUnicode_KIND(a);
  return n == PyUnicode_GET_LENGTH(b) && kind == static_cast<int>(PyUnicode_KIND(b)) &&
         std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * kind) == 0;
}
// a == b as the interpreter's containment tests decide it (PyObject_RichCompareBool: an object
// equals itself); two exact str are compared without the comparison's dispatch.
inline bool equal(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) return text_equal(a, b);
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
// A tuple of the given (borrowed) items, e.g. the fixed keyword names of Call::kws.
Ref new_tuple(std::initializer_list<PyObject*> items);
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
