#include "fqt/async_with.hpp"

#include "fqt/call.hpp"

namespace fqt {

namespace {

// The special method `name` of `obj`'s type bound to `obj`, or null when the type has none.
Ref lookup_special(PyObject* obj, const char* name) {
  Ref key = check(PyUnicode_InternFromString(name));
  PyTypeObject* tp = Py_TYPE(obj);
  PyObject* mro = tp->tp_mro;
  const Py_ssize_t n = mro ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref dict = check(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
    PyObject* found = dict_get(dict.get(), key.get());
    if (!found) continue;
    Ref attr = Ref::borrow(found);
    if (descrgetfunc get = Py_TYPE(found)->tp_descr_get) {
      return check(get(attr.get(), obj, reinterpret_cast<PyObject*>(tp)));
    }
    return attr;
  }
  return Ref();
}

}  // namespace

AsyncWith::AsyncWith(PyObject* manager) {
  enter_ = lookup_special(manager, "__aenter__");
  if (!enter_) {
    raise_format(PyExc_TypeError, "'%.200s' object does not support the asynchronous context manager protocol",
                 Py_TYPE(manager)->tp_name);
  }
  exit_ = lookup_special(manager, "__aexit__");
  if (!exit_) {
    raise_format(PyExc_TypeError,
                 "'%.200s' object does not support the asynchronous context manager protocol "
                 "(missed __aexit__ method)",
                 Py_TYPE(manager)->tp_name);
  }
}

Ref AsyncWith::enter() { return call(enter_.get()); }

Ref AsyncWith::exit(const std::optional<PyException>& failure) {
  if (!failure) return call(exit_.get(), {Py_None, Py_None, Py_None});
  PyObject* value = failure->value();
  Ref traceback = Ref::steal(PyException_GetTraceback(value));
  return call(exit_.get(), {reinterpret_cast<PyObject*>(Py_TYPE(value)), value,
                            traceback ? traceback.get() : Py_None});
}

bool AsyncWith::finish(std::optional<PyException>& failure, const Ref& exit_result) {
  if (!failure) return false;
  if (truthy(exit_result.get())) {
    failure.reset();
    return true;
  }
  PyException pending = std::move(*failure);
  failure.reset();
  throw std::move(pending);
}

void AsyncWith::chain(PyException& raised, const std::optional<PyException>& failure) noexcept {
  if (failure) chain_context(raised.value(), failure->value());
}

}  // namespace fqt
