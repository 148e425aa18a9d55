#include "fqt/coroutine.hpp"

#include <structmember.h>

#include "fqt/call.hpp"

namespace fqt {

namespace {

enum class CoroState : int { created, suspended, running, finished };

struct CoroutineObject {
  PyObject_HEAD
  Coro::Handle frame;
  CoroState state;
  PyObject* function;  // the coroutine function, for nothing but keeping the definition alive
  PyObject* module;
  PyObject* args;      // tuple of bound arguments (plus the kwargs dict), owned for the frame
  PyObject* name;
  PyObject* qualname;
  PyObject* weakreflist;
  PyObject* arg_slots[kMaxParams];
};

CoroutineObject* as_coro(PyObject* self) { return reinterpret_cast<CoroutineObject*>(self); }

// Like the interpreter's lookup for `await`: a native coroutine is its own iterator; anything
// else must offer __await__ returning an iterator that is not a coroutine.
PyObject* awaitable_iter(PyObject* o) {
  if (PyCoro_CheckExact(o)) return Py_NewRef(o);
  if (PyGen_CheckExact(o)) {
    PyCodeObject* code = PyGen_GetCode(reinterpret_cast<PyGenObject*>(o));
    const bool iterable_coroutine = code->co_flags & CO_ITERABLE_COROUTINE;
    Py_DECREF(code);
    if (iterable_coroutine) return Py_NewRef(o);
  }
  PyTypeObject* ot = Py_TYPE(o);
  unaryfunc getter = ot->tp_as_async ? ot->tp_as_async->am_await : nullptr;
  if (!getter) {
    PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", ot->tp_name);
    return nullptr;
  }
  PyObject* res = getter(o);
  if (!res) return nullptr;
  if (PyCoro_CheckExact(res)) {
    Py_DECREF(res);
    PyErr_SetString(PyExc_TypeError, "__await__() returned a coroutine");
    return nullptr;
  }
  if (!PyIter_Check(res)) {
    PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'", Py_TYPE(res)->tp_name);
    Py_DECREF(res);
    return nullptr;
  }
  return res;
}

// Sets StopIteration carrying `value` built explicitly, so a tuple or an exception value
// travels as it is instead of being unpacked.
void set_stop_iteration(PyObject* value) {
  if (value == Py_None) {
    PyErr_SetNone(PyExc_StopIteration);
    return;
  }
  PyObject* exc = PyObject_CallOneArg(PyExc_StopIteration, value);
  if (exc) PyErr_SetRaisedException(exc);
}

// Takes the value of a raised StopIteration (the error is cleared); nullptr if it is another error.
PyObject* take_stop_iteration_value() {
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return nullptr;
  PyObject* exc = PyErr_GetRaisedException();
  PyObject* value = PyObject_GetAttrString(exc, "value");
  Py_DECREF(exc);
  return value;
}

// Raises what left the body (reference stolen). As for native coroutines, a StopIteration must
// not leak out of a coroutine: it becomes a RuntimeError caused by it.
void set_body_error(PyObject* error) {
  if (!PyErr_GivenExceptionMatches(error, PyExc_StopIteration)) {
    PyErr_SetRaisedException(error);
    return;
  }
  PyErr_SetString(PyExc_RuntimeError, "coroutine raised StopIteration");
  PyObject* escaped = PyErr_GetRaisedException();
  PyException_SetCause(escaped, Py_NewRef(error));
  PyException_SetContext(escaped, error);
  PyErr_SetRaisedException(escaped);
}

void destroy_frame(CoroutineObject* c) {
  if (c->frame) {
    Coro::Handle h = c->frame;
    c->frame = {};
    h.destroy();
  }
}

// Resumes the C++ frame with what the promise holds for the pending co_await.
PySendResult resume_frame(CoroutineObject* c, PyObject** presult) {
  c->state = CoroState::running;
  Coro::Handle h = c->frame;
  h.resume();
  CoroPromise& p = h.promise();
  if (!h.done()) {
    c->state = CoroState::suspended;
    *presult = p.yielded.release();
    return PYGEN_NEXT;
  }
  Ref result = std::move(p.result);
  Ref error = std::move(p.error);
  c->state = CoroState::finished;
  destroy_frame(c);
  if (error) {
    set_body_error(error.release());
    return PYGEN_ERROR;
  }
  *presult = result ? result.release() : Py_NewRef(Py_None);
  return PYGEN_RETURN;
}

PySendResult coro_send(CoroutineObject* c, PyObject* arg, PyObject** presult) {
  *presult = nullptr;
  switch (c->state) {
    case CoroState::running:
      PyErr_SetString(PyExc_ValueError, "coroutine already executing");
      return PYGEN_ERROR;
    case CoroState::finished:
      PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
      return PYGEN_ERROR;
    case CoroState::created:
      if (arg && arg != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
        return PYGEN_ERROR;
      }
      return resume_frame(c, presult);
    case CoroState::suspended:
      break;
  }
  CoroPromise& p = c->frame.promise();
  c->state = CoroState::running;
  PyObject* out = nullptr;
  PySendResult r = PyIter_Send(p.delegate.get(), arg ? arg : Py_None, &out);
  if (r == PYGEN_NEXT) {
    c->state = CoroState::suspended;
    *presult = out;
    return PYGEN_NEXT;
  }
  p.delegate.reset();
  if (r == PYGEN_RETURN) {
    p.resume_value = Ref::steal(out);
  } else {
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
  }
  return resume_frame(c, presult);
}

// Raises `exc` (an exception instance, reference borrowed) into a coroutine.
PySendResult coro_throw(CoroutineObject* c, PyObject* exc, bool close_delegate, PyObject** presult) {
  *presult = nullptr;
  switch (c->state) {
    case CoroState::running:
      PyErr_SetString(PyExc_ValueError, "coroutine already executing");
      return PYGEN_ERROR;
    case CoroState::finished:
      PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
      return PYGEN_ERROR;
    case CoroState::created: {
      // The body never ran: the exception leaves it at once and the coroutine is finished.
      c->state = CoroState::finished;
      destroy_frame(c);
      set_body_error(Py_NewRef(exc));
      return PYGEN_ERROR;
    }
    case CoroState::suspended:
      break;
  }
  CoroPromise& p = c->frame.promise();
  if (close_delegate && PyErr_GivenExceptionMatches(exc, PyExc_GeneratorExit)) {
    // Close what we delegate to, then raise GeneratorExit (or the error of closing) in the body.
    Ref delegate = std::move(p.delegate);
    c->state = CoroState::running;
    PyObject* close = nullptr;
    int found = lookup_attr(delegate.get(), runtime_state(c->module)->str_close, &close);
    bool failed = found < 0;
    if (close) {
      PyObject* r = PyObject_CallNoArgs(close);
      Py_DECREF(close);
      if (r) {
        Py_DECREF(r);
      } else {
        failed = true;
      }
    }
    p.resume_error = failed ? Ref::steal(PyErr_GetRaisedException()) : Ref::borrow(exc);
    return resume_frame(c, presult);
  }
  PyObject* throw_method = nullptr;
  if (lookup_attr(p.delegate.get(), runtime_state(c->module)->str_throw, &throw_method) < 0) return PYGEN_ERROR;
  if (!throw_method) {
    p.delegate.reset();
    p.resume_error = Ref::borrow(exc);
    return resume_frame(c, presult);
  }
  c->state = CoroState::running;
  PyObject* yielded = PyObject_CallOneArg(throw_method, exc);
  Py_DECREF(throw_method);
  if (yielded) {
    c->state = CoroState::suspended;
    *presult = yielded;
    return PYGEN_NEXT;
  }
  p.delegate.reset();
  if (PyObject* value = take_stop_iteration_value()) {
    p.resume_value = Ref::steal(value);
  } else if (PyErr_Occurred()) {
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
  } else {
    return PYGEN_ERROR;
  }
  return resume_frame(c, presult);
}

// send() / __next__ / throw() give a return value as StopIteration.
PyObject* result_or_stop(PySendResult r, PyObject* value) {
  if (r == PYGEN_NEXT) return value;
  if (r == PYGEN_RETURN) {
    set_stop_iteration(value);
    Py_DECREF(value);
  }
  return nullptr;
}

PySendResult am_send(PyObject* self, PyObject* arg, PyObject** presult) {
  return coro_send(as_coro(self), arg, presult);
}

PyObject* tp_iternext(PyObject* self) {
  PyObject* value = nullptr;
  PySendResult r = coro_send(as_coro(self), Py_None, &value);
  if (r == PYGEN_NEXT) return value;
  if (r == PYGEN_RETURN) {
    if (value != Py_None) set_stop_iteration(value);
    Py_DECREF(value);
  }
  return nullptr;
}

PyObject* am_await(PyObject* self) {
  if (as_coro(self)->state == CoroState::suspended) {
    PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
    return nullptr;
  }
  return Py_NewRef(self);
}

PyObject* meth_send(PyObject* self, PyObject* arg) {
  PyObject* value = nullptr;
  PySendResult r = coro_send(as_coro(self), arg, &value);
  return result_or_stop(r, value);
}

// The exception instance that throw(exc) or the deprecated throw(type[, value[, traceback]])
// names; null with an error set when the arguments are invalid.
Ref thrown_exception(PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 1 || nargs > 3) {
    if (nargs < 1) {
      PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
    } else {
      PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
    }
    return Ref();
  }
  if (nargs > 1 &&
      PyErr_WarnEx(PyExc_DeprecationWarning,
                   "the (type, exc, tb) signature of throw() is deprecated, use the single-arg signature instead.",
                   1) < 0) {
    return Ref();
  }
  PyObject* typ = args[0];
  PyObject* val = nargs > 1 ? args[1] : Py_None;
  PyObject* tb = nargs > 2 ? args[2] : Py_None;
  if (tb != Py_None && !PyTraceBack_Check(tb)) {
    PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
    return Ref();
  }
  Ref exc;
  if (PyExceptionClass_Check(typ)) {
    if (val != Py_None && PyObject_TypeCheck(val, reinterpret_cast<PyTypeObject*>(typ))) {
      exc = Ref::borrow(val);
    } else if (val == Py_None) {
      exc = Ref::steal(PyObject_CallNoArgs(typ));
    } else if (PyTuple_Check(val)) {
      exc = Ref::steal(PyObject_Call(typ, val, nullptr));
    } else {
      exc = Ref::steal(PyObject_CallOneArg(typ, val));
    }
    if (!exc) return Ref();
    if (!PyExceptionInstance_Check(exc.get())) {
      PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s", typ,
                   Py_TYPE(exc.get())->tp_name);
      return Ref();
    }
  } else if (PyExceptionInstance_Check(typ)) {
    if (val != Py_None) {
      PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
      return Ref();
    }
    exc = Ref::borrow(typ);
  } else {
    PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(typ)->tp_name);
    return Ref();
  }
  if (tb != Py_None && PyException_SetTraceback(exc.get(), tb) < 0) return Ref();
  return exc;
}

PyObject* meth_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  CoroutineObject* c = as_coro(self);
  PyObject* value = nullptr;
  Ref exc = thrown_exception(args, nargs);
  if (!exc) {
    if (c->state != CoroState::suspended) return nullptr;
    // A native coroutine hands invalid arguments on to what it awaits, whose error then
    // comes back into the frame; do the same.
    CoroPromise& p = c->frame.promise();
    p.delegate.reset();
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
    return result_or_stop(resume_frame(c, &value), value);
  }
  PySendResult r = coro_throw(c, exc.get(), true, &value);
  return result_or_stop(r, value);
}

PyObject* coro_close(CoroutineObject* c) {
  switch (c->state) {
    case CoroState::created:
      c->state = CoroState::finished;
      destroy_frame(c);
      Py_RETURN_NONE;
    case CoroState::finished:
      Py_RETURN_NONE;
    case CoroState::running:
      PyErr_SetString(PyExc_ValueError, "coroutine already executing");
      return nullptr;
    case CoroState::suspended:
      break;
  }
  PyObject* exc = PyObject_CallNoArgs(PyExc_GeneratorExit);
  if (!exc) return nullptr;
  PyObject* value = nullptr;
  PySendResult r = coro_throw(c, exc, true, &value);
  Py_DECREF(exc);
  if (r == PYGEN_NEXT) {
    Py_DECREF(value);
    PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
    return nullptr;
  }
  if (r == PYGEN_RETURN) {
    Py_DECREF(value);
    Py_RETURN_NONE;
  }
  if (PyErr_ExceptionMatches(PyExc_StopIteration) || PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return nullptr;
}

PyObject* meth_close(PyObject* self, PyObject*) { return coro_close(as_coro(self)); }

PyObject* meth_await(PyObject* self, PyObject*) { return am_await(self); }

void tp_finalize(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  if (c->state == CoroState::finished) return;
  PyObject* saved = PyErr_GetRaisedException();
  if (c->state == CoroState::created) {
    c->state = CoroState::finished;
    destroy_frame(c);
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited", c->qualname) < 0) {
      PyErr_WriteUnraisable(self);
    }
  } else if (c->state == CoroState::suspended) {
    PyObject* r = coro_close(c);
    if (r) {
      Py_DECREF(r);
    } else {
      PyErr_WriteUnraisable(self);
    }
  }
  PyErr_SetRaisedException(saved);
}

int tp_traverse(PyObject* self, visitproc visit, void* arg) {
  CoroutineObject* c = as_coro(self);
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(c->function);
  Py_VISIT(c->module);
  Py_VISIT(c->args);
  Py_VISIT(c->name);
  Py_VISIT(c->qualname);
  if (c->frame) {
    CoroPromise& p = c->frame.promise();
    Py_VISIT(p.delegate.get());
    Py_VISIT(p.yielded.get());
    Py_VISIT(p.resume_value.get());
    Py_VISIT(p.resume_error.get());
  }
  return 0;
}

int tp_clear(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  if (c->frame && c->state != CoroState::running) {
    c->state = CoroState::finished;
    destroy_frame(c);
  }
  Py_CLEAR(c->args);
  Py_CLEAR(c->function);
  Py_CLEAR(c->module);
  return 0;
}

void tp_dealloc(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (c->weakreflist) PyObject_ClearWeakRefs(self);
  PyObject_GC_Track(self);
  if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  PyObject_GC_UnTrack(self);
  destroy_frame(c);
  Py_CLEAR(c->args);
  Py_CLEAR(c->function);
  Py_CLEAR(c->module);
  Py_CLEAR(c->name);
  Py_CLEAR(c->qualname);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* tp_repr(PyObject* self) {
  return PyUnicode_FromFormat("<coroutine object %U at %p>", as_coro(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_coro(self)->name); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_coro(self)->qualname); }

int set_text(PyObject** field, PyObject* value, const char* what) {
  if (!value || !PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
    return -1;
  }
  Py_XSETREF(*field, Py_NewRef(value));
  return 0;
}
int set_name(PyObject* self, PyObject* value, void*) { return set_text(&as_coro(self)->name, value, "__name__"); }
int set_qualname(PyObject* self, PyObject* value, void*) {
  return set_text(&as_coro(self)->qualname, value, "__qualname__");
}
PyObject* get_running(PyObject* self, void*) { return PyBool_FromLong(as_coro(self)->state == CoroState::running); }
PyObject* get_suspended(PyObject* self, void*) {
  return PyBool_FromLong(as_coro(self)->state == CoroState::suspended);
}
PyObject* get_await(PyObject* self, void*) {
  CoroutineObject* c = as_coro(self);
  if (c->frame && c->frame.promise().delegate) return c->frame.promise().delegate.new_ref();
  Py_RETURN_NONE;
}
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyMethodDef coro_methods[] = {
    {"send", meth_send, METH_O, "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value or raise StopIteration."},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(meth_throw)), METH_FASTCALL,
     "throw(value)\nthrow(type[,value[,traceback]])\n\nRaise exception in coroutine, return next iterated value or raise\nStopIteration."},
    {"close", meth_close, METH_NOARGS, "close() -> raise GeneratorExit inside coroutine."},
    {"__await__", meth_await, METH_NOARGS, "Return an iterator to be used in await expression."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef coro_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"cr_await", get_await, nullptr, nullptr, nullptr},
    {"cr_frame", get_none, nullptr, nullptr, nullptr},
    {"cr_code", get_none, nullptr, nullptr, nullptr},
    {"cr_origin", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef coro_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CoroutineObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot coro_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(tp_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(tp_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(tp_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(tp_clear)},
    {Py_tp_finalize, reinterpret_cast<void*>(tp_finalize)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(tp_iternext)},
    {Py_am_await, reinterpret_cast<void*>(am_await)},
    {Py_am_send, reinterpret_cast<void*>(am_send)},
    {Py_tp_methods, coro_methods},
    {Py_tp_getset, coro_getset},
    {Py_tp_members, coro_members},
    {0, nullptr},
};

PyType_Spec coro_spec = {
    "builtins.coroutine",
    sizeof(CoroutineObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    coro_slots,
};

}  // namespace

void* CoroPromise::operator new(std::size_t size) {
  void* p = PyMem_Malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void CoroPromise::unhandled_exception() noexcept { error = capture_current().take(); }

bool PyAwait::await_ready() noexcept {
  // Only the iterator is kept (and traversed) while suspended, as `await` keeps only it.
  Ref awaitable = std::move(awaitable_);
  PyObject* iter = awaitable_iter(awaitable.get());
  if (!iter) {
    promise_.resume_error = Ref::steal(PyErr_GetRaisedException());
    return true;
  }
  PyObject* out = nullptr;
  PySendResult r = PyIter_Send(iter, Py_None, &out);
  if (r == PYGEN_NEXT) {
    // Suspend: the value goes out to the driver, the iterator stays for what comes back.
    promise_.delegate = Ref::steal(iter);
    promise_.yielded = Ref::steal(out);
    return false;
  }
  Py_DECREF(iter);
  if (r == PYGEN_RETURN) {
    promise_.resume_value = Ref::steal(out);
  } else {
    promise_.resume_error = Ref::steal(PyErr_GetRaisedException());
  }
  return true;
}

Ref PyAwait::await_resume() {
  if (promise_.resume_error) throw PyException(std::move(promise_.resume_error));
  return std::move(promise_.resume_value);
}

Ref make_coroutine(PyObject* function, PyObject* module, CoroBody body, Ref args_tuple, int nargs, bool has_kwargs,
                   PyObject* name, PyObject* qualname) {
  RuntimeState* st = runtime_state(module);
  auto* tp = reinterpret_cast<PyTypeObject*>(st->coroutine_type);
  auto* c = PyObject_GC_New(CoroutineObject, tp);
  if (!c) throw_py();
  c->frame = {};
  c->state = CoroState::finished;
  c->function = Py_NewRef(function);
  c->module = Py_NewRef(module);
  c->args = args_tuple.release();
  c->name = Py_NewRef(name);
  c->qualname = Py_NewRef(qualname);
  c->weakreflist = nullptr;
  Ref self = Ref::steal(reinterpret_cast<PyObject*>(c));
  for (int i = 0; i < nargs; ++i) c->arg_slots[i] = PyTuple_GET_ITEM(c->args, i);
  CallArgs call{function, module, st, c->arg_slots, has_kwargs ? PyTuple_GET_ITEM(c->args, nargs) : nullptr};
  c->frame = body(call).release();
  c->state = CoroState::created;
  PyObject_GC_Track(self.get());
  return self;
}

Ref create_coroutine_type(PyObject* module) {
  Ref type = check(PyType_FromModuleAndSpec(module, &coro_spec, nullptr));
  Ref abc = import_from("collections.abc", "Coroutine");
  Ref reg = getattr(abc.get(), "register");
  call(reg.get(), {type.get()});
  return type;
}

}  // namespace fqt
