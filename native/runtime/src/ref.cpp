/*
 * Carries errors between Python's pending exception and C++ exceptions. The raise helpers set a
 * Python error and throw_py moves it into a PyException, leaving nothing pending while the C++
 * stack unwinds; capture_current does the reverse sorting for whatever a catch block holds.
 */
#include <cstdarg>

#include "fqt/ref.hpp"

namespace fqt {

// Takes ownership of the pending exception and clears it. If none is set, a SystemError stands in,
// so the result always holds an exception.
PyException PyException::fetch() noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
    exc = PyErr_GetRaisedException();
  }
  return PyException(Ref::steal(exc));
}

void throw_py() { throw PyException::fetch(); }

void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw_py();
}

void raise_format(PyObject* type, const char* format, ...) {
  va_list vargs;
  va_start(vargs, format);
  PyErr_FormatV(type, format, vargs);
  va_end(vargs);
  throw_py();
}

// Call it only inside a catch block: rethrowing with no active exception terminates the process. A
// caught PyException is moved from, so the handler's own object is left empty.
PyException capture_current() noexcept {
  try {
    throw;
  } catch (PyException& e) {
    return std::move(e);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
  }
  return PyException::fetch();
}

// An instance is used as it is and a class is called without arguments, as in `raise ValueError`.
// An error from that constructor propagates in its place.
PyException raisable(Ref obj) {
  if (PyExceptionInstance_Check(obj.get())) return PyException(std::move(obj));
  if (PyExceptionClass_Check(obj.get())) {
    Ref instance = Ref::steal(PyObject_CallNoArgs(obj.get()));
    if (!instance) throw_py();
    if (!PyExceptionInstance_Check(instance.get())) {
      raise_format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %R",
                   obj.get(), reinterpret_cast<PyObject*>(Py_TYPE(instance.get())));
    }
    return PyException(std::move(instance));
  }
  raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

// For example, if B already has context A and A is now raised while handling B, the link from B to
// A is cut before A gets context B, which avoids a loop.
void chain_context(PyObject* exc, PyObject* context) noexcept {
  if (!exc || !context || exc == context) return;
  // Like the interpreter: cut the chain of `context` where it leads back to `exc`, and stop at
  // a cycle that does not pass through `exc` (Floyd's algorithm: `slow` moves every other step).
  PyObject* o = context;
  PyObject* slow = context;
  bool move_slow = false;
  while (PyObject* next = PyException_GetContext(o)) {
    Py_DECREF(next);  // still owned by `o`
    if (next == exc) {
      PyException_SetContext(o, nullptr);
      break;
    }
    o = next;
    if (o == slow) break;
    if (move_slow) {
      slow = PyException_GetContext(slow);
      Py_DECREF(slow);
    }
    move_slow = !move_slow;
  }
  // PyException_SetContext steals a reference, hence the new one.
  PyException_SetContext(exc, Py_NewRef(context));
}

}  // namespace fqt
