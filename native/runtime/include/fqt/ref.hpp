// Owning references and the translation between Python errors and C++ exceptions.
//
// Every Python reference that C++ code keeps is a `Ref`: move-only, released exactly once.
// A failed C API call is turned into a `PyException` right where it failed (`check`, `throw_py`);
// the exception owns the raised Python exception object, so the error survives any suspension of
// a coroutine in between. `boundary` turns it back into a Python error where Python called us.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>
#include <utility>

namespace fqt {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference (may be null).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed one (may be null).
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  // A new reference for handing out, keeping ours.
  PyObject* new_ref() const noexcept {
    Py_XINCREF(p_);
    return p_;
  }
  Ref copy() const noexcept { return borrow(p_); }
  void reset() noexcept {
    PyObject* old = p_;
    p_ = nullptr;
    Py_XDECREF(old);
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// A Python exception travelling through C++ code.
class PyException : public std::exception {
 public:
  explicit PyException(Ref exc) noexcept : exc_(std::move(exc)) {}
  PyException(PyException&&) noexcept = default;
  PyException& operator=(PyException&&) noexcept = default;

  // Takes the currently raised exception (a SystemError when, wrongly, none is set).
  static PyException fetch() noexcept;

  const char* what() const noexcept override { return "Python exception"; }
  PyObject* value() const noexcept { return exc_.get(); }
  Ref take() noexcept { return std::move(exc_); }
  bool matches(PyObject* type) const noexcept {
    return exc_ && PyErr_GivenExceptionMatches(exc_.get(), type);
  }
  // Everything an `except Exception:` clause would catch.
  bool is_ordinary() const noexcept { return matches(PyExc_Exception); }
  // Raises it in the interpreter again.
  void restore() noexcept { PyErr_SetRaisedException(exc_.release()); }

 private:
  Ref exc_;
};

// Throws the currently raised Python exception.
[[noreturn]] void throw_py();

// Raises a new Python exception of `type` with `message`, as a C++ exception.
[[noreturn]] void raise(PyObject* type, const char* message);
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);

// New reference or throw.
inline Ref check(PyObject* p) {
  if (!p) throw_py();
  return Ref::steal(p);
}
// Status code (negative means failure) or throw.
inline int check_status(int rc) {
  if (rc < 0) throw_py();
  return rc;
}

// The exception being handled (inside a `catch (...)` block) as a PyException: a C++ exception
// of another kind becomes the Python error that `boundary` would make of it. C++ forbids
// `co_await` in a handler, so coroutine bodies keep this and act on it after the handler.
PyException capture_current() noexcept;

// Sets `context` as the `__context__` of `exc`, as the interpreter does for an exception raised
// while another is handled (breaking a cycle back to `exc`; the walk stops at any other cycle).
// Both are borrowed.
void chain_context(PyObject* exc, PyObject* context) noexcept;

// Runs `body` as code inside an `except` clause handling `handled`: whatever error it raises (a
// failed call, or a PyException it throws) gets `handled` as its `__context__`, as a raise inside
// the clause does. Gives what `body` returns.
template <class Body>
decltype(auto) while_handling(const PyException& handled, Body&& body) {
  try {
    return body();
  } catch (...) {
    PyException raised = capture_current();
    chain_context(raised.value(), handled.value());
    throw std::move(raised);
  }
}

// What `raise obj` raises: obj itself, an instance of the exception class obj, or the TypeError
// for anything else.
PyException raisable(Ref obj);

// Raises what `make` returns as `raise make()` inside that clause would: it, or an error raised
// while making it, gets `handled` as its `__context__`.
template <class Make>
[[noreturn]] void raise_while_handling(const PyException& handled, Make&& make) {
  PyException raised = while_handling(handled, [&] { return raisable(make()); });
  chain_context(raised.value(), handled.value());
  throw std::move(raised);
}

// Runs `body` where Python called into C++: no C++ exception gets past this point.
template <class Body>
PyObject* boundary(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    capture_current().restore();
  }
  return nullptr;
}

// The same for slots that report failure through a status code.
template <class Body>
int boundary_status(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    capture_current().restore();
  }
  return -1;
}

}  // namespace fqt
