// C++20 coroutines exposed to Python as coroutine objects.
//
// A body is a C++ coroutine returning `Coro`; inside it, `co_await x` on any Python awaitable
// behaves like `await x`: it delegates to x's __await__ iterator (am_send where available), the
// values it yields go out to whoever drives the coroutine (normally an asyncio Task), what is
// sent or thrown in goes to the iterator, its return value is the result of the `co_await`, and
// an exception it raises is thrown as `PyException` at the `co_await`. `co_return` gives the
// coroutine's result. The frame starts suspended and is destroyed as soon as the coroutine
// finishes, releasing everything it holds. A Python object that the body keeps across a
// `co_await` is declared `Held` (fqt/held.hpp) so that the garbage collector sees it.
#pragma once

#include <coroutine>

#include "fqt/function.hpp"
#include "fqt/held.hpp"

namespace fqt {

class CoroPromise;

class Coro {
 public:
  using promise_type = CoroPromise;
  using Handle = std::coroutine_handle<CoroPromise>;

  explicit Coro(Handle h) noexcept : h_(h) {}
  Coro(Coro&& other) noexcept : h_(other.h_) { other.h_ = {}; }
  Coro(const Coro&) = delete;
  Coro& operator=(const Coro&) = delete;
  ~Coro() {
    if (h_) h_.destroy();
  }
  Handle release() noexcept {
    Handle h = h_;
    h_ = {};
    return h;
  }

 private:
  Handle h_;
};

// Awaits one Python awaitable from a C++ coroutine.
class PyAwait {
 public:
  // `context` (borrowed, owned by the frame) becomes the __context__ of what the awaitable raises.
  PyAwait(CoroPromise& promise, Ref awaitable, PyObject* context = nullptr) noexcept
      : promise_(promise), awaitable_(std::move(awaitable)), context_(context) {}
  bool await_ready() noexcept;
  void await_suspend(std::coroutine_handle<>) noexcept {}
  Ref await_resume();

 private:
  CoroPromise& promise_;
  Ref awaitable_;
  PyObject* context_;
};

// An awaitable whose error, if any, is chained onto an exception being handled (AsyncWith::exit).
struct AwaitInContext {
  Ref awaitable;
  PyObject* context;  // borrowed, kept by the frame; may be null
};

class CoroPromise {
 public:
  // Gets the body's own copy of its arguments, so that Held locals can find their frame.
  explicit CoroPromise(CallArgs& a) noexcept : state(a.state) { a.frame = this; }
  CoroPromise(const CoroPromise&) = delete;
  CoroPromise& operator=(const CoroPromise&) = delete;

  Coro get_return_object() noexcept { return Coro(Coro::Handle::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_value(Ref value) noexcept { result = std::move(value); }
  void unhandled_exception() noexcept;

  PyAwait await_transform(Ref&& awaitable) noexcept { return PyAwait(*this, std::move(awaitable)); }
  PyAwait await_transform(const Ref& awaitable) noexcept { return PyAwait(*this, awaitable.copy()); }
  PyAwait await_transform(PyObject* awaitable) noexcept { return PyAwait(*this, Ref::borrow(awaitable)); }
  PyAwait await_transform(AwaitInContext&& a) noexcept {
    return PyAwait(*this, std::move(a.awaitable), a.context);
  }

  // Visits the Python objects of the frame: the pending delegation and every Held local.
  int traverse(visitproc visit, void* arg) const;

  // Frames live in the interpreter's allocator, like the objects they serve.
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept { PyMem_Free(p); }

  RuntimeState* state;
  // Outcome of the body.
  Ref result;
  Ref error;
  // The iterator being delegated to while suspended, and the value it yielded last.
  Ref delegate;
  Ref yielded;
  // What the pending `co_await` resumes with: a value or an exception.
  Ref resume_value;
  Ref resume_error;

 private:
  friend class FrameSlot;
  FrameSlot* slots_ = nullptr;  // Held locals now alive, newest first
};

// Creates the native coroutine object for `body` called with the bound arguments of `fn`.
// Used by the function type for coroutine functions.
Ref make_coroutine(PyObject* function, PyObject* module, CoroBody body, Ref args_tuple, int nargs,
                   bool has_kwargs, PyObject* name, PyObject* qualname);

// Creates the coroutine type for a module and registers it with collections.abc.Coroutine.
Ref create_coroutine_type(PyObject* module);

}  // namespace fqt
