#include "fqt/coroutine.hpp"

#include <frameobject.h>
#include <structmember.h>

#include <cstring>

#include "fqt/call.hpp"

// Re-entrancy: any lookup or call below may run Python code that sends into, throws into, closes
// or drops the coroutine. The state says `running` during every call out that the interpreter
// makes with its frame executing (so that re-entry raises "coroutine already executing"), the
// state is checked again after the one call made while suspended (the lookup of the delegate's
// `throw`, as the interpreter does it), and a reference is dropped only when the state it leaves
// is consistent: a `__del__` that runs then finds either a running or a settled coroutine.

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
  PyObject* frame_object;  // what cr_frame gives until the coroutine finishes, made on first use
  PyObject* arg_slots[kMaxParams];
};

// What __await__ gives, as for the interpreter's coroutines: an iterator that drives the coroutine.
struct WrapperObject {
  PyObject_HEAD
  PyObject* coroutine;
};

CoroutineObject* as_coro(PyObject* self) { return reinterpret_cast<CoroutineObject*>(self); }
CoroutineObject* wrapped(PyObject* self) { return as_coro(reinterpret_cast<WrapperObject*>(self)->coroutine); }

void tp_dealloc(PyObject* self);

// A coroutine of this module's type (another module's coroutines go through their wrapper).
bool is_own_coroutine(PyObject* o) { return Py_TYPE(o)->tp_dealloc == tp_dealloc; }

// Py_EnterRecursiveCall for the scope: a chain of coroutines awaiting one another raises
// RecursionError instead of overflowing the C stack.
class RecursionGuard {
 public:
  RecursionGuard() noexcept : entered_(Py_EnterRecursiveCall("") == 0) {}
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  bool entered_;
};

PyObject* raise_state_error(CoroState state) {
  if (state == CoroState::running) {
    PyErr_SetString(PyExc_ValueError, "coroutine already executing");
  } else {
    PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
  }
  return nullptr;
}

// Like the interpreter's lookup for `await`: a native coroutine is its own iterator (and must not
// be awaited twice at once); anything else must offer __await__ returning an iterator that is
// not a coroutine.
PyObject* awaitable_iter(const RuntimeState* st, PyObject* o) {
  if (PyCoro_CheckExact(o)) {
    // Its cr_suspended, read through the descriptor's getter: an attribute lookup per await costs.
    PyGetSetDef* getset = reinterpret_cast<PyGetSetDescrObject*>(st->coro_suspended)->d_getset;
    PyObject* suspended = getset->get(o, getset->closure);
    if (!suspended) return nullptr;
    const bool busy = suspended == Py_True;
    Py_DECREF(suspended);
    if (busy) {
      PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
      return nullptr;
    }
    return Py_NewRef(o);
  }
  if (is_own_coroutine(o)) {
    if (as_coro(o)->state == CoroState::suspended) {
      PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
      return nullptr;
    }
    return Py_NewRef(o);
  }
  auto is_iterable_coroutine = [](PyObject* g) {
    if (!PyGen_CheckExact(g)) return false;
    PyCodeObject* code = PyGen_GetCode(reinterpret_cast<PyGenObject*>(g));
    const bool flagged = code->co_flags & CO_ITERABLE_COROUTINE;
    Py_DECREF(code);
    return flagged;
  };
  if (is_iterable_coroutine(o)) return Py_NewRef(o);
  PyTypeObject* ot = Py_TYPE(o);
  unaryfunc getter = ot->tp_as_async ? ot->tp_as_async->am_await : nullptr;
  if (!getter) {
    PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", ot->tp_name);
    return nullptr;
  }
  PyObject* res = getter(o);
  if (!res) return nullptr;
  if (PyCoro_CheckExact(res) || is_iterable_coroutine(res)) {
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

// Marks the coroutine finished, then destroys its frame and drops its arguments: the destructors
// of its locals may run Python code, which finds the coroutine settled.
void finish(CoroutineObject* c) {
  c->state = CoroState::finished;
  if (c->frame) {
    Coro::Handle h = c->frame;
    c->frame = {};
    h.destroy();
  }
  Py_CLEAR(c->frame_object);
  Py_CLEAR(c->args);  // the arguments go with the frame that used them, as the interpreter's do
}

// Resumes the C++ frame with what the promise holds for the pending co_await. The delegate (if
// any) is dropped first, with the coroutine running, as the interpreter pops it from its frame.
PySendResult resume_frame(CoroutineObject* c, PyObject** presult) {
  c->state = CoroState::running;
  Coro::Handle h = c->frame;
  CoroPromise& p = h.promise();
  p.delegate.reset();
  h.resume();
  if (!h.done()) {
    c->state = CoroState::suspended;
    *presult = p.yielded.release();
    return PYGEN_NEXT;
  }
  Ref result = std::move(p.result);
  Ref error = std::move(p.error);
  finish(c);
  if (error) {
    set_body_error(error.release());
    return PYGEN_ERROR;
  }
  *presult = result ? result.release() : Py_NewRef(Py_None);
  return PYGEN_RETURN;
}

// The interpreter gives up a frame that it cannot enter for lack of stack: so do we.
PySendResult too_deep(CoroutineObject* c) {
  PyObject* error = PyErr_GetRaisedException();
  finish(c);
  PyErr_SetRaisedException(error);
  return PYGEN_ERROR;
}

// A StopIteration's value, read from the exception's field as the interpreter reads it: an
// attribute lookup would let a subclass's property run Python code (which may finish the
// coroutine and free the frame being resumed) and give a value the interpreter never sees.
Ref stop_iteration_value(PyObject* stop) {
  PyObject* value = reinterpret_cast<PyStopIterationObject*>(stop)->value;
  return Ref::borrow(value ? value : Py_None);
}

// The error (or StopIteration value) raised by a delegate resumes the frame.
PySendResult resume_with_raised(CoroutineObject* c, PyObject** presult) {
  CoroPromise& p = c->frame.promise();
  if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
    Ref stop = Ref::steal(PyErr_GetRaisedException());
    p.resume_value = stop_iteration_value(stop.get());
  } else if (PyErr_Occurred()) {
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
  } else {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
  }
  return resume_frame(c, presult);
}

PySendResult coro_send(CoroutineObject* c, PyObject* arg, PyObject** presult) {
  *presult = nullptr;
  switch (c->state) {
    case CoroState::running:
    case CoroState::finished:
      raise_state_error(c->state);
      return PYGEN_ERROR;
    case CoroState::created:
      if (arg && arg != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
        return PYGEN_ERROR;
      }
      break;
    case CoroState::suspended:
      break;
  }
  RecursionGuard guard;
  if (!guard) return too_deep(c);
  if (c->state == CoroState::created) return resume_frame(c, presult);
  CoroPromise& p = c->frame.promise();
  c->state = CoroState::running;
  PyObject* out = nullptr;
  PySendResult r = PyIter_Send(p.delegate.get(), arg ? arg : Py_None, &out);
  if (r == PYGEN_NEXT) {
    c->state = CoroState::suspended;
    *presult = out;
    return PYGEN_NEXT;
  }
  if (r == PYGEN_RETURN) {
    p.resume_value = Ref::steal(out);
  } else {
    p.resume_error = Ref::steal(PyErr_GetRaisedException());
  }
  return resume_frame(c, presult);
}

// Raises `exc` (stolen) at the point where the coroutine is: at its pending await, or at its
// start (it then leaves unchanged, and the coroutine is finished).
PySendResult throw_into_frame(CoroutineObject* c, Ref exc, PyObject** presult) {
  *presult = nullptr;
  switch (c->state) {
    case CoroState::running:
    case CoroState::finished:
      raise_state_error(c->state);
      return PYGEN_ERROR;
    case CoroState::created:
      finish(c);
      PyErr_SetRaisedException(exc.release());
      return PYGEN_ERROR;
    case CoroState::suspended:
      break;
  }
  // As at the interpreter's await, a StopIteration thrown in is the await's result.
  CoroPromise& p = c->frame.promise();
  if (PyErr_GivenExceptionMatches(exc.get(), PyExc_StopIteration)) {
    p.resume_value = stop_iteration_value(exc.get());
  } else {
    p.resume_error = std::move(exc);
  }
  return resume_frame(c, presult);
}

// The exception that throw(typ[, val[, tb]]) raises in the frame, normalized as the interpreter
// does it; an error in making it (a failing constructor) is what gets raised instead. Null, with
// an error set, when the arguments cannot be raised at all.
Ref thrown_exception(PyObject* typ, PyObject* val, PyObject* tb) {
  if (tb == Py_None) tb = nullptr;
  if (tb && !PyTraceBack_Check(tb)) {
    PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
    return Ref();
  }
  if (val == Py_None) val = nullptr;
  Ref exc;
  if (PyExceptionClass_Check(typ)) {
    int is_subclass = 0;
    if (val && PyExceptionInstance_Check(val)) {
      is_subclass = PyObject_IsSubclass(reinterpret_cast<PyObject*>(Py_TYPE(val)), typ);
    }
    if (is_subclass > 0) {
      exc = Ref::borrow(val);
    } else if (is_subclass == 0) {
      if (!val) {
        exc = Ref::steal(PyObject_CallNoArgs(typ));
      } else if (PyTuple_Check(val)) {
        exc = Ref::steal(PyObject_Call(typ, val, nullptr));
      } else {
        exc = Ref::steal(PyObject_CallOneArg(typ, val));
      }
      if (exc && !PyExceptionInstance_Check(exc.get())) {
        PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s", typ,
                     Py_TYPE(exc.get())->tp_name);
        exc.reset();
      }
    }
    if (!exc) return Ref::steal(PyErr_GetRaisedException());
  } else if (PyExceptionInstance_Check(typ)) {
    if (val) {
      PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
      return Ref();
    }
    exc = Ref::borrow(typ);
  } else {
    PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(typ)->tp_name);
    return Ref();
  }
  if (tb && PyException_SetTraceback(exc.get(), tb) < 0) return Ref();
  return exc;
}

PySendResult throw_here(CoroutineObject* c, PyObject* typ, PyObject* val, PyObject* tb, PyObject** presult) {
  *presult = nullptr;
  Ref exc = thrown_exception(typ, val, tb);
  if (!exc) return PYGEN_ERROR;
  return throw_into_frame(c, std::move(exc), presult);
}

// Closes what a suspended coroutine delegates to: 0 when done, -1 with the error of close()
// set. A failing lookup of close is reported as unraisable, and closing goes on.
int close_delegate(CoroutineObject* c) {
  Ref delegate = c->frame.promise().delegate.copy();
  c->state = CoroState::running;
  int rc = 0;
  PyObject* close = nullptr;
  if (lookup_attr(delegate.get(), runtime_state(c->module)->str_close, &close) < 0) {
    PyErr_WriteUnraisable(delegate.get());
  }
  if (close) {
    PyObject* r = PyObject_CallNoArgs(close);
    Py_DECREF(close);
    if (r) {
      Py_DECREF(r);
    } else {
      rc = -1;
    }
  }
  c->state = CoroState::suspended;
  return rc;
}

// Whether an exact generator or coroutine is itself delegating (gi_yieldfrom / cr_await).
bool is_delegating(PyObject* gen) {
  Ref inner = Ref::steal(PyObject_GetAttrString(gen, PyGen_CheckExact(gen) ? "gi_yieldfrom" : "cr_await"));
  if (!inner) PyErr_Clear();
  return inner && inner.get() != Py_None;
}

// Calls the delegate's `throw` with the arguments as given. An exact generator or coroutine is
// thrown into directly by the interpreter, without repeating the deprecation warning of the
// three-argument form: it gets the normalized exception instead, and arguments that cannot be
// raised fail as its throw() would, leaving it untouched.
PyObject* call_delegate_throw(PyObject* method, PyObject* delegate, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs > 1 && (PyGen_CheckExact(delegate) || PyCoro_CheckExact(delegate))) {
    Ref exc = thrown_exception(args[0], args[1], nargs > 2 ? args[2] : Py_None);
    if (exc) return PyObject_CallOneArg(method, exc.get());
    Ref error = Ref::steal(PyErr_GetRaisedException());
    if (!is_delegating(delegate)) {
      PyErr_SetRaisedException(error.release());
      return nullptr;
    }
    // Deeper down, its own throw() tells where they fail (repeating the warning).
  }
  return PyObject_Vectorcall(method, args, static_cast<std::size_t>(nargs), nullptr);
}

// throw(typ[, val[, tb]]) with 1 to 3 arguments, as the interpreter's coroutines do it.
PySendResult coro_throw(CoroutineObject* c, PyObject* const* args, Py_ssize_t nargs, PyObject** presult) {
  *presult = nullptr;
  PyObject* typ = args[0];
  PyObject* val = nargs > 1 ? args[1] : Py_None;
  PyObject* tb = nargs > 2 ? args[2] : Py_None;
  if (c->state != CoroState::suspended) return throw_here(c, typ, val, tb, presult);
  RecursionGuard guard;
  if (!guard) return too_deep(c);
  if (PyErr_GivenExceptionMatches(typ, PyExc_GeneratorExit)) {
    // Close what we delegate to, then raise GeneratorExit (or the error of closing) in the body.
    if (close_delegate(c) < 0) return throw_into_frame(c, Ref::steal(PyErr_GetRaisedException()), presult);
    return throw_here(c, typ, val, tb, presult);
  }
  // Our references to the delegate go before the frame is resumed, which drops the last one
  // with the coroutine running.
  Ref delegate = c->frame.promise().delegate.copy();
  PyObject* found = nullptr;
  if (lookup_attr(delegate.get(), runtime_state(c->module)->str_throw, &found) < 0) return PYGEN_ERROR;
  Ref method = Ref::steal(found);
  // The lookup ran Python code: the coroutine may have been resumed, finished or closed.
  if (!method || c->state != CoroState::suspended) {
    method.reset();
    delegate.reset();
    return throw_here(c, typ, val, tb, presult);
  }
  c->state = CoroState::running;
  PyObject* yielded = call_delegate_throw(method.get(), delegate.get(), args, nargs);
  if (yielded) {
    c->state = CoroState::suspended;
    *presult = yielded;
    return PYGEN_NEXT;
  }
  method.reset();
  delegate.reset();
  return resume_with_raised(c, presult);
}

PySendResult coro_close(CoroutineObject* c, PyObject** presult) {
  *presult = nullptr;
  switch (c->state) {
    case CoroState::created:
      // Only marked finished: like the interpreter, the frame that never ran and the arguments
      // stay until the coroutine goes.
      c->state = CoroState::finished;
      return PYGEN_RETURN;
    case CoroState::finished:
      return PYGEN_RETURN;
    case CoroState::running:
      raise_state_error(c->state);
      return PYGEN_ERROR;
    case CoroState::suspended:
      break;
  }
  RecursionGuard guard;
  if (!guard) return too_deep(c);
  Ref exc;
  if (close_delegate(c) < 0) {
    exc = Ref::steal(PyErr_GetRaisedException());
  } else {
    exc = Ref::steal(PyObject_CallNoArgs(PyExc_GeneratorExit));
    if (!exc) return PYGEN_ERROR;
  }
  return throw_into_frame(c, std::move(exc), presult);
}

// ---- what Python calls ----------------------------------------------------------------------

// send() and throw() give a return value as StopIteration.
PyObject* result_or_stop(PySendResult r, PyObject* value) {
  if (r == PYGEN_NEXT) return value;
  if (r == PYGEN_RETURN) {
    set_stop_iteration(value);
    Py_DECREF(value);
  }
  return nullptr;
}

// __next__ gives a None return value as a bare exhaustion.
PyObject* next_or_stop(PySendResult r, PyObject* value) {
  if (r == PYGEN_NEXT) return value;
  if (r == PYGEN_RETURN) {
    if (value != Py_None) set_stop_iteration(value);
    Py_DECREF(value);
  }
  return nullptr;
}

PyObject* do_throw(CoroutineObject* c, PyObject* const* args, Py_ssize_t nargs) {
  // Bad arguments fail before anything touches the coroutine.
  if (nargs < 1) {
    PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
    return nullptr;
  }
  if (nargs > 3) {
    PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
    return nullptr;
  }
  if (nargs > 1 &&
      PyErr_WarnEx(PyExc_DeprecationWarning,
                   "the (type, exc, tb) signature of throw() is deprecated, use the single-arg signature instead.",
                   1) < 0) {
    return nullptr;
  }
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(c));
  PyObject* value = nullptr;
  const PySendResult r = coro_throw(c, args, nargs, &value);
  return result_or_stop(r, value);
}

PyObject* do_send(CoroutineObject* c, PyObject* arg) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(c));
  PyObject* value = nullptr;
  const PySendResult r = coro_send(c, arg, &value);
  return result_or_stop(r, value);
}

PyObject* do_close(CoroutineObject* c) {
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(c));
  PyObject* value = nullptr;
  PySendResult r = coro_close(c, &value);
  if (r == PYGEN_NEXT) {
    Py_DECREF(value);
    PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
    return nullptr;
  }
  if (r == PYGEN_RETURN) {
    Py_XDECREF(value);
    Py_RETURN_NONE;
  }
  if (PyErr_ExceptionMatches(PyExc_StopIteration) || PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return nullptr;
}

PyObject* make_wrapper(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  auto* tp = reinterpret_cast<PyTypeObject*>(runtime_state(c->module)->coroutine_wrapper_type);
  auto* w = PyObject_GC_New(WrapperObject, tp);
  if (!w) return nullptr;
  w->coroutine = Py_NewRef(self);
  PyObject_GC_Track(w);
  return reinterpret_cast<PyObject*>(w);
}

PySendResult am_send(PyObject* self, PyObject* arg, PyObject** presult) {
  return coro_send(as_coro(self), arg, presult);
}

// `await coro` in Python code comes here; as the interpreter does, it refuses a coroutine that
// is already being awaited. coro.__await__() itself always gives a wrapper.
PyObject* am_await(PyObject* self) {
  if (as_coro(self)->state == CoroState::suspended) {
    PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
    return nullptr;
  }
  return make_wrapper(self);
}

PyObject* meth_send(PyObject* self, PyObject* arg) { return do_send(as_coro(self), arg); }
PyObject* meth_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return do_throw(as_coro(self), args, nargs);
}
PyObject* meth_close(PyObject* self, PyObject*) { return do_close(as_coro(self)); }
PyObject* meth_await(PyObject* self, PyObject*) { return make_wrapper(self); }

void tp_finalize(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  if (c->state == CoroState::finished || c->state == CoroState::running) return;
  PyObject* saved = PyErr_GetRaisedException();
  if (c->state == CoroState::created) {
    Ref qualname = Ref::borrow(c->qualname);
    finish(c);
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited", qualname.get()) < 0) {
      PyErr_WriteUnraisable(self);
    }
  } else {
    PyObject* r = do_close(c);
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
  Py_VISIT(c->frame_object);
  if (c->frame) return c->frame.promise().traverse(visit, arg);
  return 0;
}

// The module stays: what is left of a cleared coroutine (its wrapper, its errors) still needs the
// module's state, and clearing the rest breaks every cycle through it.
int tp_clear(PyObject* self) {
  CoroutineObject* c = as_coro(self);
  if (c->state != CoroState::running) finish(c);
  Py_CLEAR(c->args);
  Py_CLEAR(c->function);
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
  finish(c);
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

// A frame object stands for the C++ frame until the coroutine finishes, so that inspect tells a
// coroutine not yet started (CORO_CREATED) from a finished one, and asyncio can walk a task's
// stack. It has an empty code object named after the coroutine.
PyObject* get_frame(PyObject* self, void*) {
  CoroutineObject* c = as_coro(self);
  if (c->state == CoroState::finished) Py_RETURN_NONE;
  if (!c->frame_object) {
    return boundary([&]() -> PyObject* {
      Ref file = Ref::steal(PyModule_GetFilenameObject(c->module));
      if (!file) PyErr_Clear();
      const char* filename = file ? PyUnicode_AsUTF8(file.get()) : "<native>";
      if (!filename) throw_py();
      Ref qualname = Ref::borrow(c->qualname);
      const char* funcname = PyUnicode_AsUTF8(qualname.get());
      if (!funcname) throw_py();
      Ref code = check(reinterpret_cast<PyObject*>(PyCode_NewEmpty(filename, funcname, 0)));
      PyObject* globals = runtime_state(c->module)->globals;
      Ref frame = check(reinterpret_cast<PyObject*>(
          PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
      if (!c->frame_object && c->state != CoroState::finished) c->frame_object = frame.new_ref();
      return frame.release();
    });
  }
  return Py_NewRef(c->frame_object);
}
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

constexpr const char kSendDoc[] =
    "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value or raise StopIteration.";
constexpr const char kThrowDoc[] =
    "throw(value)\nthrow(type[,value[,traceback]])\n\nRaise exception in coroutine, return next iterated value or "
    "raise\nStopIteration.";
constexpr const char kCloseDoc[] = "close() -> raise GeneratorExit inside coroutine.";

PyMethodDef coro_methods[] = {
    {"send", meth_send, METH_O, kSendDoc},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(meth_throw)), METH_FASTCALL, kThrowDoc},
    {"close", meth_close, METH_NOARGS, kCloseDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Replaces the slot wrapper of am_await in the type's namespace (see create_coroutine_type).
PyMethodDef await_method = {"__await__", meth_await, METH_NOARGS, "Return an iterator to be used in await expression."};

PyGetSetDef coro_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_suspended", get_suspended, nullptr, nullptr, nullptr},
    {"cr_await", get_await, nullptr, nullptr, nullptr},
    {"cr_frame", get_frame, nullptr, nullptr, nullptr},
    {"cr_code", get_none, nullptr, nullptr, nullptr},
    {"cr_origin", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef coro_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CoroutineObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// No tp_iter/tp_iternext: like the interpreter's, the coroutine is no iterator; its wrapper is.
PyType_Slot coro_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(tp_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(tp_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(tp_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(tp_clear)},
    {Py_tp_finalize, reinterpret_cast<void*>(tp_finalize)},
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

// ---- the wrapper ----------------------------------------------------------------------------

PyObject* wrapper_iternext(PyObject* self) {
  CoroutineObject* c = wrapped(self);
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(c));
  PyObject* value = nullptr;
  const PySendResult r = coro_send(c, Py_None, &value);
  return next_or_stop(r, value);
}
// The interpreter's SEND uses __next__ and send(); am_send serves C callers (other modules'
// coroutines awaiting this one).
PySendResult wrapper_am_send(PyObject* self, PyObject* arg, PyObject** presult) {
  return coro_send(wrapped(self), arg, presult);
}
PyObject* wrapper_send(PyObject* self, PyObject* arg) { return do_send(wrapped(self), arg); }
PyObject* wrapper_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return do_throw(wrapped(self), args, nargs);
}
PyObject* wrapper_close(PyObject* self, PyObject*) { return do_close(wrapped(self)); }

int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(reinterpret_cast<WrapperObject*>(self)->coroutine);
  return 0;
}

int wrapper_clear(PyObject* self) {
  Py_CLEAR(reinterpret_cast<WrapperObject*>(self)->coroutine);
  return 0;
}

void wrapper_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  wrapper_clear(self);
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyMethodDef wrapper_methods[] = {
    {"send", wrapper_send, METH_O, kSendDoc},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrapper_throw)), METH_FASTCALL, kThrowDoc},
    {"close", wrapper_close, METH_NOARGS, kCloseDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot wrapper_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(wrapper_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(wrapper_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(wrapper_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(wrapper_iternext)},
    {Py_am_send, reinterpret_cast<void*>(wrapper_am_send)},
    {Py_tp_methods, wrapper_methods},
    {0, nullptr},
};

PyType_Spec wrapper_spec = {
    "builtins.coroutine_wrapper",
    sizeof(WrapperObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    wrapper_slots,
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
  PyObject* iter = awaitable_iter(promise_.state, awaitable.get());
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
  if (r == PYGEN_RETURN) {
    promise_.resume_value = Ref::steal(out);
  } else {
    promise_.resume_error = Ref::steal(PyErr_GetRaisedException());
  }
  Py_DECREF(iter);
  return true;
}

Ref PyAwait::await_resume() {
  if (promise_.resume_error) {
    if (context_) chain_context(promise_.resume_error.get(), context_);
    throw PyException(std::move(promise_.resume_error));
  }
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
  c->frame_object = nullptr;
  Ref self = Ref::steal(reinterpret_cast<PyObject*>(c));
  for (int i = 0; i < nargs; ++i) c->arg_slots[i] = PyTuple_GET_ITEM(c->args, i);
  CallArgs call{function, module, st, c->arg_slots, has_kwargs ? PyTuple_GET_ITEM(c->args, nargs) : nullptr};
  c->frame = body(call).release();
  c->state = CoroState::created;
  PyObject_GC_Track(self.get());
  return self;
}

// A type of builtins whose tp_name has no module part, as the interpreter's own types have (its
// messages say "'coroutine' object ..."; the spec's name sets `__module__`). `await_def` (if
// given) replaces what the namespace holds for __await__.
namespace {

Ref builtins_type(PyObject* module, PyType_Spec* spec, PyMethodDef* await_def = nullptr) {
  Ref type = check(PyType_FromModuleAndSpec(module, spec, nullptr));
  auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
  tp->tp_name = std::strrchr(spec->name, '.') + 1;  // static, like the spec
  Ref dict = check(PyType_GetDict(tp));
  if (await_def) {
    Ref descr = check(PyDescr_NewMethod(tp, await_def));
    check_status(PyDict_SetItemString(dict.get(), "__await__", descr.get()));
  }
  PyType_Modified(tp);
  return type;
}

}  // namespace

Ref create_coroutine_type(PyObject* module) {
  RuntimeState* st = runtime_state(module);
  Ref suspended = getattr(reinterpret_cast<PyObject*>(&PyCoro_Type), "cr_suspended");
  if (!Py_IS_TYPE(suspended.get(), &PyGetSetDescr_Type)) raise(PyExc_SystemError, "coroutine.cr_suspended");
  st->coro_suspended = suspended.release();
  st->coroutine_wrapper_type = builtins_type(module, &wrapper_spec).release();
  // `await coro` reaches am_await, which refuses a coroutine already awaited; coro.__await__()
  // must not refuse (the interpreter's does not), so it is a method of its own.
  Ref type = builtins_type(module, &coro_spec, &await_method);
  Ref abc = import_from("collections.abc", "Coroutine");
  Ref reg = getattr(abc.get(), "register");
  call(reg.get(), {type.get()});
  return type;
}

}  // namespace fqt
