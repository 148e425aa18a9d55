/*
 * Carries out the steps of an `async with` statement for a native coroutine. The constructor finds
 * both special methods, enter calls the first, and exit calls the second with the details of the
 * exception that fail stored, or with three Nones. finish then uses the awaited result to swallow
 * that exception or throw it again, so failure_ must stay in place from fail until finish.
 */
#include "fqt/async_with.hpp"

#include "fqt/call.hpp"

namespace fqt {

namespace {

// The special method `name` of `obj`'s type bound to `obj`, or null when the type has none.
// The type and its MRO are owned while we look: a key's __eq__ may replace either.
Ref lookup_special(PyObject* obj, const char* name) {
  Ref key = check(PyUnicode_InternFromString(name));
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  Ref mro = Ref::borrow(tp->tp_mro);
  const Py_ssize_t n = mro ? PyTuple_GET_SIZE(mro.get()) : 0;
  // Only the classes in the MRO are searched, not the instance, and the first one that defines the
  // name wins.
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref dict = check(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.get(), i))));
    PyObject* found = dict_get(dict.get(), key.get());
    if (!found) continue;
    Ref attr = Ref::borrow(found);
    // A plain function is bound to obj here; an attribute without a getter is returned unbound, as
    // it is.
    if (descrgetfunc get = Py_TYPE(found)->tp_descr_get) {
      return check(get(attr.get(), obj, type.get()));
    }
    return attr;
  }
  return Ref();
}

}  // namespace

// Both methods are found before either is called, so a manager without __aexit__ fails before its
// __aenter__ runs.
AsyncWith::AsyncWith(const CallArgs& a, PyObject* manager) : FrameSlot(a) {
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

// Moves the method out of the slot, so this can be called only once.
Ref AsyncWith::enter() {
  Ref enter = std::move(enter_);
  return call(enter.get());
}

// Must run inside a catch handler, since capture_current takes the exception being handled.
void AsyncWith::fail() noexcept { failure_.emplace(capture_current()); }

AwaitInContext AsyncWith::exit() {
  if (!failure_) return {call(exit_.get(), {Py_None, Py_None, Py_None}), nullptr};
  Ref value = Ref::borrow(failure_->value());
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value.get())));
  Ref traceback = Ref::steal(PyException_GetTraceback(value.get()));
  Ref awaitable = call(exit_.get(), {type.get(), value.get(), traceback ? traceback.get() : Py_None});
  return {std::move(awaitable), failure_->value()};
}

// True means the exception was swallowed. After a normal body the result is ignored and its truth
// is not tested.
bool AsyncWith::finish(const Ref& exit_result) {
  if (!failure_) return false;
  if (truthy(exit_result.get())) {
    failure_.reset();
    return true;
  }
  PyException pending = std::move(*failure_);
  failure_.reset();
  throw std::move(pending);
}

int AsyncWith::traverse(visitproc visit, void* arg) const {
  Py_VISIT(enter_.get());
  Py_VISIT(exit_.get());
  if (failure_) Py_VISIT(failure_->value());
  return 0;
}

}  // namespace fqt
