// `async with` for native coroutine bodies, following the interpreter's protocol: `__aenter__`
// and `__aexit__` are looked up on the type, `__aexit__` is awaited on every way out of the
// body, and a true result of it suppresses the body's exception.
//
//   fqt::AsyncWith ctx(a, manager);
//   fqt::Held target(a, co_await ctx.enter());
//   try { ...body... } catch (...) { ctx.fail(); }
//   Ref exited = co_await ctx.exit();
//   ctx.finish(exited);
//
// C++ forbids `co_await` inside a handler, hence the failure kept across it. The bound exit and
// the failure belong to the coroutine's frame (the garbage collector sees them), and an error
// raised by `__aexit__` gets the body's failure as its context, as an except clause would show it.
#pragma once

#include <optional>

#include "fqt/coroutine.hpp"

namespace fqt {

class AsyncWith final : public FrameSlot {
 public:
  // Raises the interpreter's TypeError when `manager` is no asynchronous context manager.
  AsyncWith(const CallArgs& a, PyObject* manager);

  // The awaitable of `__aenter__()`; what it gives is the `as` target.
  Ref enter();
  // Inside a `catch (...)` block: keeps the exception being handled as the body's failure.
  void fail() noexcept;
  // The awaitable of `__aexit__(type, value, traceback)` for the body's failure, or of
  // `__aexit__(None, None, None)` when the body ended without one.
  AwaitInContext exit();
  // After the exit awaitable gave `exit_result`: rethrows the body's failure unless the result is
  // true. Returns whether an exception was suppressed.
  bool finish(const Ref& exit_result);

  int traverse(visitproc visit, void* arg) const override;

 private:
  Ref enter_;
  Ref exit_;
  std::optional<PyException> failure_;
};

}  // namespace fqt
