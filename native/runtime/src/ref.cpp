#include <cstdarg>

#include "fqt/ref.hpp"

namespace fqt {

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

}  // namespace fqt
