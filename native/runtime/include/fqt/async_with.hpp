// `async with` for native coroutine bodies, following the interpreter's protocol: `__aenter__`
// and `__aexit__` are looked up on the type, `__aexit__` is awaited on every way out of the
// body, and a true result of it suppresses the body's exception.
//
//   fqt::AsyncWith ctx(manager);
//   Ref target = co_await ctx.enter();
//   std::optional<fqt::PyException> failure;
//   try { ...body... } catch (...) { failure = fqt::capture_current(); }
//   Ref exited;
//   try {
//     exited = co_await ctx.exit(failure);
//   } catch (fqt::PyException& e) {
//     fqt::AsyncWith::chain(e, failure);
//     throw;
//   }
//   ctx.finish(failure, exited);
//
// C++ forbids `co_await` inside a handler, hence the failure kept across it.
#pragma once

#include <optional>

#include "fqt/ref.hpp"

namespace fqt {

class AsyncWith {
 public:
  // Raises the interpreter's TypeError when `manager` is no asynchronous context manager.
  explicit AsyncWith(PyObject* manager);

  // The awaitable of `__aenter__()`; what it gives is the `as` target.
  Ref enter();
  // The awaitable of `__aexit__(type, value, traceback)` for the body's exception, or of
  // `__aexit__(None, None, None)` when the body ended without one.
  Ref exit(const std::optional<PyException>& failure);
  // After the exit awaitable gave `exit_result`: rethrows the body's exception unless the result is
  // true. Returns whether an exception was suppressed.
  bool finish(std::optional<PyException>& failure, const Ref& exit_result);
  // An exception raised by `__aexit__` while the body's exception is handled gets it as its context.
  static void chain(PyException& raised, const std::optional<PyException>& failure) noexcept;

 private:
  Ref enter_;
  Ref exit_;
};

}  // namespace fqt
